/*
 * Takes the answer that AnswerFor builds and settles its silence, delay, data and check, counting
 * per node as it goes. AnswerFor runs first and stores a written value at once, so a write that is
 * then left unanswered has still changed the node.
 */
#include "node_behaviour.h"

#include <utility>

namespace kivo::tools {

NodeBehaviour::NodeBehaviour(NodeSet nodes, NodeBehaviourOptions options)
    : nodes_(std::move(nodes)), options_(std::move(options)), prng_(options_.Seed) {
    // Indexing the map creates a zero entry, so a node that gets no request still appears in the
    // counts.
    for (const auto& [address, value] : nodes_.Values)
        counts_[address];
}

std::optional<PlannedAnswer> NodeBehaviour::Handle(const RXDataRecord& packet) {
    std::optional<SendRequest> answer = AnswerFor(packet, nodes_);
    if (!answer) return std::nullopt;
    NodeCounts& c = counts_[answer->From];
    ++c.Requests;

    const ScriptAction* scripted = options_.Script.Find(answer->From, packet.CMD);
    // With a rate of 0 nothing is drawn; otherwise a number is used up even if the script has
    // already settled on silence.
    const bool drawnSilent = options_.NoAnswer > 0 && prng_.Uniform() < options_.NoAnswer;
    if ((scripted && scripted->Silent) || drawnSilent) {
        ++c.Silent;
        return std::nullopt;
    }
    PlannedAnswer planned;
    planned.Answer = std::move(*answer);
    planned.DelayMs = options_.DelayMs;
    // The + 1 makes the limit itself reachable: DelayMs 5 and JitterMs 20 give 5 to 25 ms.
    if (options_.JitterMs > 0)
        planned.DelayMs +=
            static_cast<int>(prng_.Next() % (static_cast<uint64_t>(options_.JitterMs) + 1));
    if (scripted) {
        // Replaces turnaround and jitter together; the jitter has been drawn all the same.
        if (scripted->DelayMs) planned.DelayMs = *scripted->DelayMs;
        if (scripted->Data) planned.Answer.Data = *scripted->Data;
        planned.BadCheck = scripted->BadCheck;
    }
    ++c.Answered;
    if (planned.BadCheck) ++c.BadChecks;
    return planned;
}

// For example 0x3C becomes 0xC3, so the byte always differs; an empty packet stays as it is.
void SpoilCheck(std::vector<uint8_t>& packet) {
    if (!packet.empty()) packet.back() = static_cast<uint8_t>(~packet.back());
}

std::string NodeCountsText(const std::map<int32_t, NodeCounts>& counts, const std::string& prefix) {
    std::string text;
    for (const auto& [address, c] : counts)
        text += prefix + "node " + std::to_string(address) + ": " + std::to_string(c.Requests) +
                " requests, " + std::to_string(c.Answered) + " answered, " +
                std::to_string(c.Silent) + " silent, " + std::to_string(c.BadChecks) +
                " bad checks\n";
    return text;
}

} // namespace kivo::tools
