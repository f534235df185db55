// What answers a request. One rule for every program that asks a node (send, session, gateway;
// the Python package keeps the same rule): an answer is a good packet
//   - from the request's destination to its source (source = request.To, destination =
//     request.From),
//   - with the request's EDM, ACK and CMD, which a node keeps in its answer,
//   - completed after the request's last byte left: a node answers only a whole request.
// Which of several requests that fit the same packet it answers is the bus master's part
// (bus_master.h): nodes answer in the order they were asked.
#ifndef KIVO_TOOLS_ANSWER_H
#define KIVO_TOOLS_ANSWER_H

#include "engine.h"

#include <cstdint>
#include <string>

namespace kivo::tools {

// Why a request gets no answer at all, or empty when a node may answer it. A node answers only
// a packet addressed to exactly its address that names a source to answer to, so a broadcast
// (to 0) or a packet without a destination or without a source is never answered.
std::string WhyNoAnswer(const SendRequest& request);

// The rule above. `sentNs` is when the request's last byte left, `completedNs` when the packet's
// last byte was read, both on one monotonic clock.
bool IsAnswer(const SendRequest& request, int64_t sentNs, const RXDataRecord& packet,
              int64_t completedNs);

} // namespace kivo::tools

#endif
