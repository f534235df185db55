/*
 * Passes a packet through a series of refusals, then builds the reply with source and destination
 * swapped and, on a write, updates the node's stored value in place.
 */
#include "node_logic.h"

namespace kivo::tools {

std::optional<SendRequest> AnswerFor(const RXDataRecord& packet, NodeSet& nodes) {
    auto node = nodes.Values.find(packet.DestinationAddress);
    // Address 0 and negative ones are refused even if the map holds them.
    if (node == nodes.Values.end() || packet.DestinationAddress <= 0) return std::nullopt;
    if (packet.SourceAddress == NoAddress) return std::nullopt; // nowhere to send an answer
    if (nodes.Values.count(packet.SourceAddress) != 0) return std::nullopt; // one of our own
    if (!nodes.Masters.empty() && !AnyContains(nodes.Masters, packet.SourceAddress))
        return std::nullopt;

    SendRequest answer;
    answer.To = packet.SourceAddress;
    answer.From = packet.DestinationAddress;
    answer.Edm = packet.EDM;
    answer.Ack = packet.ACK;
    answer.Cmd = packet.CMD;
    if (packet.CMD == 0) {
        answer.Data = DataOf(packet);
        // Only the first byte is kept: data 7, 8, 9 stores 7 and echoes all three.
        if (!answer.Data.empty()) node->second = answer.Data[0];
    } else {
        answer.Data = {node->second};
    }
    return answer;
}

} // namespace kivo::tools
