/*
 * Parses scripts that change how simulated nodes answer, then checks which rule applies to an
 * address and CMD and what it asks for. Rules are tried in the order written, so specific lines
 * have to stand before general ones. Text that cannot be read gives a UsageError that starts with
 * the script's name and line.
 */
#include "node_script.h"

#include "cli.h"

#include "error_of.h"

#include <gtest/gtest.h>

using namespace kivo::tools;
using kivo::tools::tests::ErrorOf;

namespace {

// The catch-all rule stands last on purpose: put first, it would take each CMD 0 request away from
// the rules above it.
const char* const Example = "# how the bench's nodes misbehave\n"
                            "4        1   data 1 2 3\n"
                            "5-8,12   *   delay 200   # slow ones\n"
                            "\n"
                            "9        1   bad-check\n"
                            "10       1   delay 50 data 0x10 bad-check\n"
                            "11       1   data\n"
                            "*        0   silent\n";

TEST(NodeScript, TheFirstMatchingRuleDecides) {
    const NodeScript s = NodeScript::Parse(Example, "bench.script");
    ASSERT_EQ(s.Rules().size(), 6u);
    EXPECT_EQ(s.Rules()[2].Line, 5);
    struct Case {
        int32_t Address;
        int Cmd;
        bool Found, Silent, BadCheck;
        std::optional<int> Delay;
        // An unset value means the rule says nothing about the data. That differs from an empty
        // list, which node 11 gets from a bare data word and which means an answer without bytes.
        std::optional<std::vector<uint8_t>> Data;
    } cases[] = {
        {4, 1, true, false, false, {}, std::vector<uint8_t>{1, 2, 3}},
        {4, 0, true, true, false, {}, {}}, // only "* 0 silent" matches
        {6, 0, true, false, false, 200, {}},
        {12, 1, true, false, false, 200, {}},
        {9, 1, true, false, true, {}, {}},
        {10, 1, true, false, true, 50, std::vector<uint8_t>{0x10}},
        {11, 1, true, false, false, {}, std::vector<uint8_t>{}},
        {13, 1, false, false, false, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.Address) + " CMD " + std::to_string(c.Cmd));
        // Node 6 with CMD 0 fits both its range and the catch-all, and the range wins because it
        // comes first. Node 13 with CMD 1 fits no rule and gives null.
        const ScriptAction* a = s.Find(c.Address, c.Cmd);
        ASSERT_EQ(a != nullptr, c.Found);
        // Ends the case that expects no rule, before the null pointer is used.
        if (!a) continue;
        EXPECT_EQ(a->Silent, c.Silent);
        EXPECT_EQ(a->BadCheck, c.BadCheck);
        EXPECT_EQ(a->DelayMs, c.Delay);
        EXPECT_EQ(a->Data, c.Data);
    }
}

TEST(NodeScript, NamesTheFileAndLineOfWhatItCannotRead) {
    struct Case {
        const char* Text;
        const char* Message;
    } cases[] = {
        {"4 1\n", "s:1: expected ADDRESSES CMD ACTION"},
        {"\n\n4 2 silent\n", "s:3: CMD: 2 is out of range (0..1)"},
        {"0 1 silent\n", "s:1: address: 0 is out of range (1..16777215)"},
        {"4 1 shout\n", "s:1: unknown action 'shout' (data, delay, silent, bad-check)"},
        {"4 1 delay\n", "s:1: delay needs a number of milliseconds"},
        {"4 1 delay 600001\n", "s:1: delay: 600001 is out of range (0..600000)"},
        {"4 1 delay 5 delay 6\n", "s:1: delay given twice"},
        {"4 1 data 256\n", "s:1: data byte 1: 256 is out of range (0..255)"},
        {"4 1 silent delay 5\n", "s:1: silent cannot be combined with another action"},
        {"4 1 data 1 data 2\n", "s:1: data given twice"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ErrorOf<UsageError>([&] { NodeScript::Parse(c.Text, "s"); }), c.Message)
            << c.Text;
    std::string many = "4 1 data";
    // 513 data bytes are more than one rule may hold.
    for (int i = 0; i < 513; ++i)
        many += " 1";
    EXPECT_THROW(NodeScript::Parse(many, "s"), UsageError);
}

} // namespace
