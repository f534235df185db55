#include "answer.h"

#include "cli.h"
#include "listen.h"

namespace kivo::tools {

std::string WhyNoAnswer(const SendRequest& request) {
    if (request.To == 0) return "--to 0 is a broadcast, which no node answers";
    if (request.To == NoAddress) return "--to -1 names no destination, so no node answers";
    if (request.From == NoAddress) return "--from -1 names no source to answer to";
    return "";
}

bool IsAnswer(const SendRequest& request, const RXDataRecord& packet) {
    return packet.SourceAddress == request.To && packet.DestinationAddress == request.From;
}

std::optional<StreamDecoder::Packet> WaitForAnswer(SerialPort& port, const SendRequest& request,
                                                   int waitMs, EdmFilter accept) {
    std::optional<StreamDecoder::Packet> answer;
    const ListenEnd end = Listen(port, waitMs, [&](const StreamDecoder::Packet& p) {
        if (!p.Good || !accept.Accepts(p.Record.EDM) || !IsAnswer(request, p.Record)) return true;
        answer = p;
        return false;
    });
    if (end == ListenEnd::Stopped) throw Failure("interrupted while waiting for the answer");
    return answer;
}

} // namespace kivo::tools
