#include "answer.h"

#include "cli.h"
#include "listen.h"
#include "monotonic.h"

#include <algorithm>

namespace kivo::tools {

std::string WhyNoAnswer(const SendRequest& request) {
    if (request.To == KIVO_BROADCAST_ADDRESS) return "--to 0 is a broadcast, which no node answers";
    if (request.To == NoAddress) return "--to -1 names no destination, so no node answers";
    if (request.From == NoAddress) return "--from -1 names no source to answer to";
    return "";
}

bool IsAnswer(const SendRequest& request, const RXDataRecord& packet) {
    return packet.SourceAddress == request.To && packet.DestinationAddress == request.From;
}

std::optional<StreamDecoder::Packet> WaitForAnswer(SerialPort& port, const SendRequest& request,
                                                   int waitMs, EdmFilter accept) {
    ListenState state;
    return WaitForAnswer(port, state, request, waitMs, accept, {});
}

std::optional<StreamDecoder::Packet>
WaitForAnswer(SerialPort& port, ListenState& state, const SendRequest& request, int waitMs,
              EdmFilter accept, const std::function<void(const StreamDecoder::Packet&)>& onOther) {
    std::optional<StreamDecoder::Packet> answer;
    const int64_t deadline = NowMs() + waitMs;
    for (;;) {
        const ListenEnd end =
            Listen(port, state, static_cast<int>(std::max<int64_t>(0, deadline - NowMs())),
                   [&](const StreamDecoder::Packet& p) {
                       if (!p.Good || !accept.Accepts(p.Record.EDM)) return true;
                       if (!IsAnswer(request, p.Record)) {
                           if (onOther) onOther(p);
                           return true;
                       }
                       answer = p;
                       return false;
                   });
        if (end == ListenEnd::Stopped) throw Interrupted("interrupted while waiting for the answer");
        // A statistics request (SIGUSR1) only interrupts the wait; it goes on to its deadline.
        if (end != ListenEnd::Report) return answer;
    }
}

} // namespace kivo::tools
