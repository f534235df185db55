/*
 * Turns script text into a list of rules and looks up the one that applies to a request. Load
 * reads the file and hands it to Parse, which splits the text into lines and words, and ParseRule
 * checks the words of one line. Rules stay in the order of the text, and Find relies on that
 * order.
 */
#include "node_script.h"

#include "cli.h"
#include "engine.h"
#include "read_all.h"

#include <sstream>

namespace kivo::tools {

namespace {

ScriptRule ParseRule(const std::vector<std::string>& words) {
    if (words.size() < 3) throw UsageError("expected ADDRESSES CMD ACTION");
    ScriptRule rule;
    // A `*` leaves the field at its default; Find takes an empty address list as every address and
    // a negative Cmd as every CMD.
    if (words[0] != "*")
        rule.Addresses = ParseAddressRanges(words[0], 1, HighestAddress, "address");
    if (words[1] != "*") rule.Cmd = static_cast<int>(ParseInteger(words[1], 0, 1, "CMD"));
    ScriptAction& a = rule.Action;
    for (size_t i = 2; i < words.size();) {
        const std::string& w = words[i++];
        if (w == "silent") {
            a.Silent = true;
        } else if (w == "bad-check") {
            a.BadCheck = true;
        } else if (w == "delay") {
            if (i >= words.size()) throw UsageError("delay needs a number of milliseconds");
            if (a.DelayMs) throw UsageError("delay given twice");
            a.DelayMs = static_cast<int>(ParseInteger(words[i++], 0, MaxWaitMs, "delay"));
        } else if (w == "data") {
            if (a.Data) throw UsageError("data given twice");
            // Set even when no bytes follow: a bare `data` asks for an answer without data, while
            // leaving the word out keeps the usual bytes.
            a.Data.emplace();
            // Data bytes run to the next action word or the end of the line.
            for (; i < words.size() && words[i] != "delay" && words[i] != "silent" &&
                   words[i] != "bad-check" && words[i] != "data";
                 ++i) {
                // Tested before the byte is added, so a list of exactly MaxDataBytes passes.
                if (a.Data->size() == static_cast<size_t>(MaxDataBytes))
                    throw UsageError("more than 512 data bytes");
                a.Data->push_back(static_cast<uint8_t>(ParseInteger(
                    words[i], 0, 255, "data byte " + std::to_string(a.Data->size() + 1))));
            }
        } else {
            throw UsageError("unknown action '" + w + "' (data, delay, silent, bad-check)");
        }
    }
    // Checked after the loop, so the order of the action words does not matter.
    if (a.Silent && (a.BadCheck || a.DelayMs || a.Data))
        throw UsageError("silent cannot be combined with another action");
    return rule;
}

} // namespace

NodeScript NodeScript::Parse(const std::string& text, const std::string& name) {
    NodeScript script;
    std::istringstream in(text);
    std::string line;
    // Blank and comment lines count too, so that the number in an error matches the text.
    for (int number = 1; std::getline(in, line); ++number) {
        if (const size_t hash = line.find('#'); hash != std::string::npos) line.resize(hash);
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string word; words >> word;)
            w.push_back(word);
        if (w.empty()) continue;
        try {
            script.rules_.push_back(ParseRule(w));
        } catch (const UsageError& e) {
            throw UsageError(name + ":" + std::to_string(number) + ": " + e.what());
        }
        script.rules_.back().Line = number;
    }
    return script;
}

NodeScript NodeScript::Load(const std::string& path) {
    return Parse(ReadRegularFile(path, MaxScriptBytes, "a script"), path);
}

// The first matching rule wins, so narrow rules belong above wide ones: with `4 1 silent` before
// `* * delay 50`, node 4 is silent on CMD 1 but answers CMD 0 after 50 ms. The pointer leads into
// rules_ and must not outlive the script.
const ScriptAction* NodeScript::Find(int32_t address, int cmd) const {
    for (const ScriptRule& r : rules_) {
        if (r.Cmd >= 0 && r.Cmd != cmd) continue;
        if (r.Addresses.empty() || AnyContains(r.Addresses, address)) return &r.Action;
    }
    return nullptr;
}

} // namespace kivo::tools
