// Send and wait for the answer: what counts as the answer to a request, and the wait for it.
#ifndef KIVO_TOOLS_ANSWER_H
#define KIVO_TOOLS_ANSWER_H

#include "edm_filter.h"
#include "engine.h"
#include "listen.h"

#include <functional>
#include <optional>
#include <string>

namespace kivo::tools {

class SerialPort;

// Why a request gets no answer at all, or empty when a node may answer it. A node answers only
// a packet addressed to exactly its address that names a source to answer to, so a broadcast
// (to 0) or a packet without a destination or without a source is never answered.
std::string WhyNoAnswer(const SendRequest& request);

// A good packet is the answer to a request when it comes from the addressed node (source =
// request.To) and is addressed to the requester (destination = request.From).
bool IsAnswer(const SendRequest& request, const RXDataRecord& packet);

// Waits up to waitMs ms for the answer to a request that has just been sent and returns it;
// nullopt when none came in time. Other packets, and answers whose method `accept` refuses, are
// passed over. Throws Failure when a stop signal ends the wait or the device goes away.
std::optional<StreamDecoder::Packet> WaitForAnswer(SerialPort& port, const SendRequest& request,
                                                   int waitMs, EdmFilter accept = {});

// The same for a caller that goes on listening afterwards (kivo session): the wait goes on where
// `state` stands and leaves the bytes after the answer in it, and every other good packet that
// arrives meanwhile goes to onOther.
std::optional<StreamDecoder::Packet>
WaitForAnswer(SerialPort& port, ListenState& state, const SendRequest& request, int waitMs,
              EdmFilter accept, const std::function<void(const StreamDecoder::Packet&)>& onOther);

} // namespace kivo::tools

#endif
