#include "answer.h"

namespace kivo::tools {

std::string WhyNoAnswer(const SendRequest& request) {
    if (request.To == KIVO_BROADCAST_ADDRESS) return "--to 0 is a broadcast, which no node answers";
    if (request.To == NoAddress) return "--to -1 names no destination, so no node answers";
    if (request.From == NoAddress) return "--from -1 names no source to answer to";
    return "";
}

bool IsAnswer(const SendRequest& request, int64_t sentNs, const RXDataRecord& packet,
              int64_t completedNs) {
    return packet.SourceAddress == request.To && packet.DestinationAddress == request.From &&
           packet.EDM == request.Edm && packet.ACK == request.Ack && packet.CMD == request.Cmd &&
           completedNs >= sentNs;
}

} // namespace kivo::tools
