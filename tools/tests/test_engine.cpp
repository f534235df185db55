// The library as the tool drives it. The library's state is global to the process, so every
// test here leaves its receiver between packets.
#include "engine.h"
#include "hex.h"

#include <gtest/gtest.h>

using namespace kivo::tools;

namespace {

// A typing error in a test's hex text is recorded as a failure with the parser's message, and the
// test goes on with no bytes instead of reading an empty optional.
std::vector<uint8_t> Hex(const char* text) {
    std::string error;
    auto bytes = ParseHex(text, &error);
    EXPECT_TRUE(bytes) << error;
    return bytes.value_or(std::vector<uint8_t>{});
}

SendRequest Request(int32_t to, int32_t from, uint8_t edm, uint8_t ack, uint8_t cmd,
                    std::vector<uint8_t> data) {
    SendRequest r;
    r.To = to;
    r.From = from;
    r.Edm = edm;
    r.Ack = ack;
    r.Cmd = cmd;
    r.Data = std::move(data);
    return r;
}

// Address 300 is 0x012C and takes two bytes, "01 2C", ahead of the source "05"; with EDM 0 the
// packet ends at its data byte "07". An address of -1 is left out altogether, so the last row is
// three bytes long.
TEST(BuildPackets, KnownPackets) {
    struct Case {
        SendRequest Request;
        const char* Bytes;
    };
    const Case cases[] = {
        {Request(4, 1, 4, 1, 0, {0}), "54 51 41 04 01 00 48 BA"},
        {Request(4, 1, 2, 1, 0, {0}), "54 51 21 04 01 00 77"},
        {Request(4, 1, 3, 1, 0, {0}), "54 51 31 04 01 00 2E"},
        {Request(300, 5, 0, 0, 0, {7}), "54 90 01 01 2C 05 07"},
        {Request(-1, -1, 0, 0, 0, {}), "54 00 00"},
    };
    for (const Case& c : cases) {
        const auto built = BuildPackets(c.Request);
        // Stops the test when the count is wrong, since built[0] is read next.
        ASSERT_EQ(built.size(), 1u) << c.Bytes;
        EXPECT_EQ(ToHex(built[0].Bytes), c.Bytes);
        EXPECT_EQ(built[0].Record.DestinationAddress, c.Request.To) << c.Bytes;
        EXPECT_EQ(built[0].Record.SourceAddress, c.Request.From) << c.Bytes;
    }
}

// Ten data bytes have to go out as 16: the given ones stay in front, with the value 10 at index 9,
// and indexes 10 to 15 are zero.
TEST(BuildPackets, EdmOneGoesOutThreeTimesAndCountsArePadded) {
    EXPECT_EQ(BuildPackets(Request(4, 1, 1, 1, 0, {9})).size(), 3u);
    const auto padded = BuildPackets(Request(4, 1, 4, 1, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    ASSERT_EQ(padded.size(), 1u);
    ASSERT_EQ(padded[0].Record.NumOfDataBytes, 16);
    EXPECT_EQ(padded[0].Record.DataBytes[9], 10);
    for (int i = 10; i < 16; ++i)
        EXPECT_EQ(padded[0].Record.DataBytes[i], 0) << i;
}

// The 25 bytes divide into packets of 8, 8 and 7 bytes and the two 4D preambles, which are the
// junk counted. The second packet differs from the first just in its last byte, BB for BA, and
// must still be handed over, marked as not good.
TEST(StreamDecoder, SplitsAStreamIntoPacketsJunkAndRejects) {
    // Preamble, a good packet, preamble, a packet with a broken CRC, a packet for another node.
    const auto stream = Hex("4D 54 51 41 04 01 00 48 BA  4D 54 51 41 04 01 00 48 BB"
                            "  54 90 01 01 2C 05 07");
    StreamDecoder d;
    std::vector<StreamDecoder::Packet> packets;
    int junk = 0;
    for (uint8_t b : stream) {
        auto r = d.Feed(b);
        junk += r.Junk;
        if (r.Completed) packets.push_back(*r.Completed);
    }
    EXPECT_EQ(junk, 2);
    // With nothing pending, the process-wide receiver is between packets again for the next test.
    EXPECT_TRUE(d.Pending().empty());
    ASSERT_EQ(packets.size(), 3u);
    EXPECT_TRUE(packets[0].Good);
    EXPECT_EQ(ToHex(packets[0].Raw), "54 51 41 04 01 00 48 BA");
    EXPECT_EQ(packets[0].Record.SourceAddress, 1);
    EXPECT_EQ(packets[0].Record.DestinationAddress, 4);
    EXPECT_FALSE(packets[1].Good);
    EXPECT_EQ(ToHex(packets[1].Raw), "54 51 41 04 01 00 48 BB");
    EXPECT_TRUE(packets[2].Good);
    EXPECT_EQ(packets[2].Record.DestinationAddress, 300);
    EXPECT_EQ(packets[2].Record.DataBytes[0], 7);
}

// The loop stops one byte short, so the pending bytes grow from 1 to 7 and the eighth completes
// the packet and empties them.
TEST(StreamDecoder, HoldsAPacketThatHasBegunUntilItCompletes) {
    const auto packet = Hex("54 51 41 04 01 00 48 BA");
    StreamDecoder d;
    for (size_t i = 0; i + 1 < packet.size(); ++i) {
        EXPECT_FALSE(d.Feed(packet[i]).Completed) << i;
        EXPECT_EQ(d.Pending().size(), i + 1);
    }
    const auto last = d.Feed(packet.back());
    ASSERT_TRUE(last.Completed);
    EXPECT_TRUE(last.Completed->Good);
    EXPECT_TRUE(d.Pending().empty());
}

// Source and destination are both 4. Sixty packets are more than the queue's 49 slots, so a
// decoder that left them there would run into the limit before the end.
TEST(StreamDecoder, KeepsTheRxQueueEmpty) {
    // 60 good packets for the library's own address would fill the 49-slot Rx queue.
    const auto built = BuildPackets(Request(4, 4, 4, 1, 0, {1}));
    ASSERT_EQ(built.size(), 1u);
    StreamDecoder d;
    int good = 0;
    for (int i = 0; i < 60; ++i)
        for (uint8_t b : built[0].Bytes) {
            auto r = d.Feed(b);
            // The first operand guards the second, as most bytes complete no packet.
            good += r.Completed && r.Completed->Good;
        }
    EXPECT_EQ(good, 60);
    RXDataRecord r;
    // A result of 0 shows that no record was left for a later caller to fetch.
    EXPECT_EQ(GetRXData(&r), 0);
}

} // namespace
