/*
 * Feeds request packets to simulated nodes and checks the planned answer: whether there is one,
 * its data, its delay and whether its check is to be spoiled. Random silence and jitter come from
 * a seed, so two runs with equal options have to agree. Script rules override the options per
 * address and CMD, and the counters at the end have to add up to what was sent.
 */
#include "node_behaviour.h"

#include "packet_record.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace kivo::tools;
using kivo::tools::tests::Packet;

namespace {

// Gives each listed node a stored value of 0.
NodeSet Nodes(std::initializer_list<int32_t> addresses) {
    NodeSet n;
    for (int32_t a : addresses)
        n.Values[a] = 0;
    return n;
}

// Which of `count` reads to node 4 go unanswered, and the delays of the rest.
std::pair<std::vector<bool>, std::vector<int>> ReadMany(const NodeBehaviourOptions& o, int count) {
    // A new object for each call starts the random sequence over, which makes two calls with the
    // same options comparable.
    NodeBehaviour b(Nodes({4}), o);
    std::vector<bool> silent;
    std::vector<int> delays;
    for (int i = 0; i < count; ++i) {
        const auto planned = b.Handle(Packet(1, 4, 1, {128}));
        // An empty result means the node stays silent. The first list gets an entry for each
        // request, the second only for answered ones, so their indexes do not correspond.
        silent.push_back(!planned);
        if (planned) delays.push_back(planned->DelayMs);
    }
    return {silent, delays};
}

TEST(NodeBehaviour, SilencesAndJitterFollowTheSeed) {
    NodeBehaviourOptions o;
    o.NoAnswer = 0.25;
    o.DelayMs = 10;
    o.JitterMs = 5;
    o.Seed = 99;
    const auto [silent, delays] = ReadMany(o, 2000);
    const auto again = ReadMany(o, 2000);
    EXPECT_EQ(silent, again.first);
    EXPECT_EQ(delays, again.second);
    o.Seed = 100;
    EXPECT_NE(silent, ReadMany(o, 2000).first);

    const auto quiet = std::count(silent.begin(), silent.end(), true);
    // With 2000 requests at 0.25 the standard deviation is about 19, so the bounds lie about five
    // of them away from 500.
    EXPECT_GT(quiet, 400); // 500 expected
    EXPECT_LT(quiet, 600);
    bool sawLow = false, sawHigh = false;
    // Jitter is added to the base delay and both ends are included: 10 + 0 to 10 + 5. With about
    // 1500 answers over six values, each end has to turn up.
    for (int d : delays) {
        EXPECT_GE(d, 10);
        EXPECT_LE(d, 15);
        sawLow |= d == 10;
        sawHigh |= d == 15;
    }
    EXPECT_TRUE(sawLow && sawHigh);

    NodeBehaviourOptions never;
    // Rates of 0 and 1 have to hold exactly, not just nearly, so these counts have no tolerance.
    // Jitter is not set here, and each delay is the plain 3.
    never.NoAnswer = 0;
    never.DelayMs = 3;
    const auto [none, fixed] = ReadMany(never, 100);
    EXPECT_EQ(std::count(none.begin(), none.end(), true), 0);
    EXPECT_EQ(fixed, std::vector<int>(100, 3));
    NodeBehaviourOptions always;
    always.NoAnswer = 1;
    EXPECT_EQ(ReadMany(always, 100).second.size(), 0u);
}

TEST(NodeBehaviour, TheScriptOverridesTheAnswerPerAddressAndCmd) {
    NodeBehaviourOptions o;
    o.DelayMs = 7;
    o.Script = NodeScript::Parse("4 1 data 9 8\n"
                                 "5 1 silent\n"
                                 "6 * delay 40 bad-check\n",
                                 "s");
    NodeBehaviour b(Nodes({4, 5, 6, 7}), o);

    auto p = b.Handle(Packet(1, 4, 1, {128}));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->Answer.Data, (std::vector<uint8_t>{9, 8}));
    // This rule scripts only the data, so the delay still comes from the options.
    EXPECT_EQ(p->DelayMs, 7);
    EXPECT_FALSE(p->BadCheck);
    EXPECT_FALSE(b.Handle(Packet(1, 5, 1, {128})));
    p = b.Handle(Packet(1, 5, 0, {3})); // the script silences only CMD 1
    ASSERT_TRUE(p);
    EXPECT_EQ(p->Answer.Data, (std::vector<uint8_t>{3}));
    p = b.Handle(Packet(1, 6, 0, {77}));
    ASSERT_TRUE(p);
    // A scripted delay replaces the 7 ms of the options; it is not added to them.
    EXPECT_EQ(p->DelayMs, 40);
    EXPECT_TRUE(p->BadCheck);
    EXPECT_EQ(p->Answer.Data, (std::vector<uint8_t>{77}));
    // The scripted write still set the value that a later read returns.
    p = b.Handle(Packet(1, 6, 1, {0}));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->Answer.Data, (std::vector<uint8_t>{77}));
    EXPECT_FALSE(b.Handle(Packet(1, 8, 1, {0}))); // no such node: not counted anywhere

    // An answer with a spoiled check counts as answered and as a bad check, as node 6 shows. Node
    // 7 was never addressed but still gets its line.
    EXPECT_EQ(NodeCountsText(b.Counts()),
              "node 4: 1 requests, 1 answered, 0 silent, 0 bad checks\n"
              "node 5: 2 requests, 1 answered, 1 silent, 0 bad checks\n"
              "node 6: 2 requests, 2 answered, 0 silent, 2 bad checks\n"
              "node 7: 0 requests, 0 answered, 0 silent, 0 bad checks\n");
}

TEST(NodeBehaviour, SpoilCheckInvertsTheLastByte) {
    std::vector<uint8_t> p = {0x54, 0x51, 0x41, 0x04, 0x01, 0x00, 0x48, 0xBA};
    // Inverting all bits turns the last byte 0xBA into 0x45 and leaves the others alone.
    SpoilCheck(p);
    EXPECT_EQ(p, (std::vector<uint8_t>{0x54, 0x51, 0x41, 0x04, 0x01, 0x00, 0x48, 0x45}));
    std::vector<uint8_t> empty;
    // Without bytes there is no last one to invert, so an empty packet has to stay empty.
    SpoilCheck(empty);
    EXPECT_TRUE(empty.empty());
}

} // namespace
