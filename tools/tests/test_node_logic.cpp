/*
 * Checks how a set of nodes answers one packet: CMD 0 stores the first data byte and echoes all of
 * them, CMD 1 returns the stored byte. The stored values live in the node set passed to each call,
 * so the order of calls within a test matters. Packets that must not be answered give an empty
 * result.
 */
#include "node_logic.h"

#include "packet_record.h"

#include <gtest/gtest.h>

using namespace kivo::tools;
using kivo::tools::tests::Packet;

namespace {

TEST(NodeLogic, WriteThenReadGivesTheValueBack) {
    NodeSet nodes;
    nodes.Values[4] = 0;
    auto a = AnswerFor(Packet(1, 4, 0, {7}), nodes);
    ASSERT_TRUE(a);
    // The answer goes back to the sender, so the request's two addresses change places.
    EXPECT_EQ(a->To, 1);
    EXPECT_EQ(a->From, 4);
    EXPECT_EQ(a->Cmd, 0);
    EXPECT_EQ(a->Edm, 4);
    EXPECT_EQ(a->Ack, 1);
    EXPECT_EQ(a->Data, (std::vector<uint8_t>{7}));
    // EDM and ACK differ from the first request, which shows that both are copied from the
    // request. The 128 sent with the read is neither stored nor returned.
    a = AnswerFor(Packet(1, 4, 1, {128}, 2, 3), nodes);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->Cmd, 1);
    EXPECT_EQ(a->Edm, 2);
    EXPECT_EQ(a->Ack, 3);
    EXPECT_EQ(a->Data, (std::vector<uint8_t>{7}));
}

TEST(NodeLogic, AWriteEchoesEveryDataByte) {
    NodeSet nodes;
    // Starts at 9 so that the stored 1, the first of the sixteen bytes, shows as a change.
    nodes.Values[300] = 9;
    auto a =
        AnswerFor(Packet(70000, 300, 0, {1, 2, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), nodes);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->To, 70000);
    EXPECT_EQ(a->Data.size(), 16u);
    EXPECT_EQ(nodes.Values[300], 1);
    a = AnswerFor(Packet(1, 300, 0, {}), nodes); // no data: value stays, empty echo
    ASSERT_TRUE(a);
    EXPECT_TRUE(a->Data.empty());
    EXPECT_EQ(nodes.Values[300], 1);
}

TEST(NodeLogic, AnswersOnlyPacketsForOneOfItsAddresses) {
    NodeSet nodes;
    nodes.Values[4] = 0;
    nodes.Values[5] = 0;
    const RXDataRecord silent[] = {
        Packet(1, 0, 0, {1}),  // broadcast
        Packet(1, -1, 0, {1}), // no destination
        Packet(1, 6, 0, {1}),  // another node
        Packet(-1, 4, 1, {}),  // no source to answer to
        Packet(5, 4, 0, {1}),  // from a node of this process: answering would start a storm
        Packet(4, 4, 0, {1}),  // from the node itself
    };
    for (const RXDataRecord& p : silent)
        EXPECT_FALSE(AnswerFor(p, nodes)) << p.DestinationAddress;
    // Two of the refused packets were writes of 1 to this node, so the 0 shows that a refused
    // write stores nothing.
    EXPECT_EQ(nodes.Values[4], 0);

    ASSERT_TRUE(AnswerFor(Packet(1, 5, 0, {55}), nodes));
    auto four = AnswerFor(Packet(2, 4, 1, {}), nodes);
    auto five = AnswerFor(Packet(2, 5, 1, {}), nodes);
    ASSERT_TRUE(four && five);
    EXPECT_EQ(four->Data, (std::vector<uint8_t>{0})); // each node keeps its own value
    EXPECT_EQ(five->Data, (std::vector<uint8_t>{55}));
    EXPECT_EQ(five->From, 5);
}

TEST(NodeLogic, MastersRestrictTheSourcesAnswered) {
    NodeSet nodes;
    nodes.Values[4] = 0;
    // Each pair is a range that includes both ends, so {1, 1} allows a single address. The other
    // tests leave the list alone, and there no source is refused by it.
    nodes.Masters = {{1, 1}, {100, 199}};
    const struct {
        int32_t source;
        // The cases sit on the edges: 100 and 199 are answered, 200 just past the end is not.
        bool answered;
    } cases[] = {{1, true}, {100, true}, {199, true}, {2, false}, {200, false}, {0, false}};
    for (const auto& c : cases)
        EXPECT_EQ(AnswerFor(Packet(c.source, 4, 1, {}), nodes).has_value(), c.answered) << c.source;
}

} // namespace
