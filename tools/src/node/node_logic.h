// How a simulated node answers a packet. Pure: no library call, no I/O.
#ifndef KIVO_TOOLS_NODE_LOGIC_H
#define KIVO_TOOLS_NODE_LOGIC_H

#include "address_list.h"
#include "engine.h"

#include <kivo/kivo.h>

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace kivo::tools {

// The nodes one `kivo node` process simulates: address -> current value, and the sources they
// answer (empty: any source that is not one of them).
struct NodeSet {
    std::map<int32_t, uint8_t> Values;
    std::vector<AddressRange> Masters;
};

// The answer to a good packet, or nullopt when none of the nodes answers it. A node answers a
// packet addressed to exactly its own address (never broadcast 0, never a packet without a
// destination) that has a source address to answer to. A packet from one of the process's own
// addresses is never answered, so that two simulated nodes cannot keep answering each other; with
// Masters, only packets from those sources are. The answer goes back to the source, from
// the node's address, with the same EDM, ACK and CMD:
//  - CMD 0 (write): the value becomes DB1 and the answer echoes the data bytes, DB1..DBn (a packet
//    without data bytes leaves the value as it is and is echoed without data);
//  - CMD 1 (read): the answer carries the current value as its one data byte.
std::optional<SendRequest> AnswerFor(const RXDataRecord& packet, NodeSet& nodes);

} // namespace kivo::tools

#endif
