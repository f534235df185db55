// What makes simulated nodes behave like real ones: a turnaround before answering (with optional
// jitter), answers that never come (seeded), and a script that overrides the answer per address
// and CMD. The answer itself is AnswerFor's; this decides whether, when and how it goes out, and
// counts per node. Pure: no I/O, no clock.
#ifndef KIVO_TOOLS_NODE_BEHAVIOUR_H
#define KIVO_TOOLS_NODE_BEHAVIOUR_H

#include "faults.h"
#include "node_logic.h"
#include "node_script.h"

#include <kivo/kivo.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace kivo::tools {

struct NodeBehaviourOptions {
    int DelayMs = 0;     // turnaround between a request's last byte and the answer
    int JitterMs = 0;    // plus 0..JitterMs, uniformly drawn
    double NoAnswer = 0; // probability that a node stays silent
    uint64_t Seed = 1;   // for the jitter and the silences
    NodeScript Script;
};

struct NodeCounts {
    uint64_t Requests = 0;  // packets the node would answer
    uint64_t Answered = 0;  // answers sent
    uint64_t Silent = 0;    // requests left unanswered (--no-answer or the script)
    uint64_t BadChecks = 0; // answers sent with a wrong check
};

struct PlannedAnswer {
    SendRequest Answer;
    int DelayMs = 0;
    bool BadCheck = false;
};

class NodeBehaviour {
  public:
    NodeBehaviour(NodeSet nodes, NodeBehaviourOptions options);

    // The answer to a good packet and how it goes out, or nullopt when no node answers (not
    // addressed to one, or silent this time). Updates the node's value and its counts. Draws
    // from the generator only for requests a node would answer, so the same seed and the same
    // requests give the same silences and delays.
    std::optional<PlannedAnswer> Handle(const RXDataRecord& packet);

    const NodeSet& Nodes() const { return nodes_; }
    const std::map<int32_t, NodeCounts>& Counts() const { return counts_; }

  private:
    NodeSet nodes_;
    NodeBehaviourOptions options_;
    Prng prng_;
    std::map<int32_t, NodeCounts> counts_;
};

// Inverts the last byte of a packet: its check byte where the packet has one.
void SpoilCheck(std::vector<uint8_t>& packet);

// One line per node, in address order, each after `prefix`:
// "node 4: 10 requests, 9 answered, 1 silent, 0 bad checks".
std::string NodeCountsText(const std::map<int32_t, NodeCounts>& counts,
                           const std::string& prefix = "");

} // namespace kivo::tools

#endif
