/* The reference node: answers requests the way `kivo node` does. Portable C over the library's
 * exports; the board supplies the line. */
#ifndef KIVO_FIRMWARE_NODE_H
#define KIVO_FIRMWARE_NODE_H

#include <kivo/kivo.h>

#include <stdint.h>

/* Writes bytes to the line, all of them, before it returns. */
typedef void (*NodeWriteFn)(const uint8_t* bytes, int count);

/* The byte sent before each packet, as every KIVO host sends it; receivers take it as junk. */
#define NODE_PREAMBLE 0x4D

/* Makes this node the node of `address` (1..0xFFFFFF) with the value 0. */
void NodeStart(int32_t address);

/* Feeds one received byte to the library. When it completes a request for this node, the answer
 * is built and written through `write` (preamble, then the packet) before this returns. A node
 * answers a good packet addressed to exactly its own address (not broadcast 0, not one without a
 * destination, not one without a source to answer to), back to the source, with the same EDM,
 * ACK and CMD: CMD 0 sets the value to DB1 and echoes the data bytes, CMD 1 answers the value. */
void NodeReceive(uint8_t byte, NodeWriteFn write);

/* The node's value. */
uint8_t NodeValue(void);

#endif
