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

/* NODE_TRIPLES 0 builds a node without the EDM 1 rule below, which answers every copy (the
 * smallest image; a master that sends EDM 1 then sees nine answers to a triple). */
#ifndef NODE_TRIPLES
#define NODE_TRIPLES 1
#endif

/* One node on one line. */
typedef struct Node {
    KivoInstance* Kivo; /* the library instance of the node's line */
    uint8_t Value;
#if NODE_TRIPLES
    /* The EDM 1 triple in progress: copies taken so far (0 when none), the value before its
     * first copy was answered, and the digests of its first two copies. */
    uint8_t Copies;
    uint8_t ValueBefore;
    uint16_t Digest[2];
#endif
} Node;

/* Makes `node` the node of `address` (1..0xFFFFFF) with the value 0, on instance `kivo`. */
void NodeOpen(Node* node, KivoInstance* kivo, int32_t address);

/* Feeds one byte received on the node's line to its instance. When it completes a request for
 * this node, the answer is built and written through `write` (preamble, then the packet) before
 * this returns. A node answers a good packet addressed to exactly its own address (not
 * broadcast 0, not one without a destination, not one without a source to answer to), back to
 * the source, with the same EDM, ACK and CMD: CMD 0 sets the value to DB1 and echoes the data
 * bytes, CMD 1 answers the value. */
void NodeFeed(Node* node, uint8_t byte, NodeWriteFn write);

/* EDM 1 sends each packet three times back to back, without a check. A node takes the three
 * copies of a request as one request: it answers once (three answer packets), after the triple
 * has ended (its third copy, a quiet line, or a packet of another method), from the copy that two
 * copies agree on, or from the only one that came; copies that all differ, or two that differ,
 * get no answer. The answer is held in the TX queue until then, so it never goes out into the
 * copies still coming. */

/* Tells the node that its line has been quiet for a gap (3.5 character times after the last
 * byte): the receiver drops a partial packet and hunts again, and a triple in progress ends. */
void NodeQuiet(Node* node, NodeWriteFn write);

/* The one node of a board with one line, on the default instance: NodeOpen, NodeFeed and the
 * node's value. */
void NodeStart(int32_t address);
void NodeReceive(uint8_t byte, NodeWriteFn write);
void NodeLineQuiet(NodeWriteFn write);
uint8_t NodeValue(void);

#endif
