/* The reference node: answers requests the way `kivo node` does. Portable C over the library;
 * the board supplies the line. A node keeps its state in a Node and works on one library
 * instance, so a board with two UARTs runs two nodes, one on each line, each on its own
 * instance (the default instance for one of them, an instance in a KivoInstanceStorage of the
 * firmware's own for the other). */
#ifndef KIVO_FIRMWARE_NODE_H
#define KIVO_FIRMWARE_NODE_H

#include <kivo/kivo.h>

#include <stdint.h>

/* Writes bytes to the line, all of them, before it returns. */
typedef void (*NodeWriteFn)(const uint8_t* bytes, int count);

/* The byte sent before each packet, as every KIVO host sends it; receivers take it as junk. */
#define NODE_PREAMBLE 0x4D

/* One node on one line. */
typedef struct Node {
    KivoInstance* Kivo; /* the library instance of the node's line */
    uint8_t Value;
    /* The copies of an EDM 1 request taken so far (0 to 2): the first one and the digest of
     * each, which is all the vote of three needs. */
    uint8_t Copies;
    uint32_t Digests[2];
    RXDataRecord First;
} Node;

/* Makes `node` the node of `address` (1..0xFFFFFF) with the value 0, on instance `kivo`. */
void NodeOpen(Node* node, KivoInstance* kivo, int32_t address);

/* Feeds one byte received on the node's line to its instance. When it completes a request for
 * this node, the answer is built and written through `write` (preamble, then the packet) before
 * this returns. A node answers a good packet addressed to exactly its own address (not
 * broadcast 0, not one without a destination, not one without a source to answer to), back to
 * the source, with the same EDM, ACK and CMD: CMD 0 sets the value to DB1 and echoes the data
 * bytes, CMD 1 answers the value.
 *
 * The three back-to-back copies of an EDM 1 request are one request: the node answers once,
 * when the third copy is in (or the line goes quiet, or a packet of another method comes), from
 * the copy at least two copies agree on, or from the only one that came; copies that all differ
 * get no answer. */
void NodeFeed(Node* node, uint8_t byte, NodeWriteFn write);

/* The line has been quiet for a gap since its last byte (3.5 character times, at least 1 ms; the
 * board's timer says so): a packet the receiver was collecting is dropped and it hunts for the
 * next sync byte, and an EDM 1 request that lost a copy is answered now. */
void NodeQuiet(Node* node, NodeWriteFn write);

/* The one node of a board with one line, on the default instance: NodeOpen, NodeFeed and the
 * node's value. */
void NodeStart(int32_t address);
void NodeReceive(uint8_t byte, NodeWriteFn write);
void NodeLineQuiet(NodeWriteFn write);
uint8_t NodeValue(void);

#endif
