// A script of how simulated nodes answer, one rule per line:
//
//     # ADDRESSES  CMD  ACTION...
//     4            1    data 1 2 3      answer with these data bytes (DB1 first) instead
//     5-8,12       *    delay 200       wait 200 ms before answering
//     *            0    silent          never answer
//     9            1    bad-check       answer with the last byte of the packet inverted
//     10           1    delay 50 data 0x10
//
// ADDRESSES is an address list ("4", "5-8,12") or "*" for every node; CMD is 0, 1 or "*". The
// first rule that matches a packet's destination and CMD decides; a packet no rule matches is
// answered as usual. "silent" stands alone; "data", "delay" and "bad-check" combine. Blank lines
// and text after "#" are ignored.
#ifndef KIVO_TOOLS_NODE_SCRIPT_H
#define KIVO_TOOLS_NODE_SCRIPT_H

#include "address_list.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kivo::tools {

// A script is a few lines per address; a file beyond this is no script.
constexpr size_t MaxScriptBytes = 1024 * 1024;

struct ScriptAction {
    bool Silent = false;
    bool BadCheck = false;
    std::optional<int> DelayMs;
    std::optional<std::vector<uint8_t>> Data;
};

struct ScriptRule {
    std::vector<AddressRange> Addresses; // empty: every address
    int Cmd = -1;                        // -1: either
    ScriptAction Action;
    int Line = 0; // where the rule was written, for messages
};

class NodeScript {
  public:
    // Throws UsageError "NAME:LINE: reason" for the first line it cannot read.
    static NodeScript Parse(const std::string& text, const std::string& name);

    // Reads and parses the file; throws Failure when it cannot be read, is no regular file (a
    // directory, a FIFO) or holds more than MaxScriptBytes.
    static NodeScript Load(const std::string& path);

    // The action of the first rule matching the destination and CMD, or nullptr.
    const ScriptAction* Find(int32_t address, int cmd) const;

    const std::vector<ScriptRule>& Rules() const { return rules_; }

  private:
    std::vector<ScriptRule> rules_;
};

} // namespace kivo::tools

#endif
