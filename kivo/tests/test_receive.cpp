// The receive path: framing by sync byte and header length, the check, the address filter, the
// queues it fills and the counters it keeps.
#include "support.h"

#include "checks.h"
#include "queue.h"

#include <unistd.h>

namespace kivo::test {
namespace {

// Builds a packet with the library's own transmit path, from `from` to `to`.
Bytes Packet(int32_t from, int32_t to, const Bytes& data, uint8_t edm = 4) {
    const int32_t me = MyAddress();
    SetMyAddress(from);
    TXDataRecord tx = MakeTX(to, data, edm, 1, 0);
    EXPECT_EQ(SendData(&tx), -1);
    PacketRecord p;
    while (GetTXPacket(&p)) {
    }
    RXDataRecord spy;
    while (GetSPYData(&spy)) {
    }
    SetMyAddress(me);
    ClearStatistics();
    return BytesOf(p);
}

class ReceiveTest : public LibraryTest {};

TEST_F(ReceiveTest, JunkIsCountedAndTracedAndLeavesTheReceiverHunting) {
    SetDebugMode(1);
    EXPECT_EQ(Feed(Hex("00 FF D4 14 55")), -1);
    SetDebugMode(0);
    const StatisticsRecord s = Stats();
    EXPECT_EQ(s.TotalBytes, 5);
    EXPECT_EQ(s.RejectedBytes, 5);
    EXPECT_EQ(s.TotalPackets, 0);
    EXPECT_FALSE(detail::g.RX.SyncFound);
    const auto lines = TraceLines();
    ASSERT_EQ(lines.size(), 12u);
    EXPECT_EQ(lines[1], Line("RXByteIn", "InByte=", 0));
    EXPECT_EQ(lines[2], Line("RXByteIn", "********* JUNK BYTE TOSSED **********", 0));
    EXPECT_EQ(lines[9], Line("RXByteIn", "InByte=", 0x55));
}

TEST_F(ReceiveTest, OnlyTheLowEightBitsOfTheArgumentCount) {
    SetMyAddress(-1);
    for (int32_t b : {0x154, 0x7FFFFF00, 0xFFFF00})
        RXByteIn(b); // 54 00 00: a 3-byte packet
    EXPECT_EQ(Stats().ReceivedPackets, 1);
    EXPECT_EQ(Stats().RejectedBytes, 0);
}

TEST_F(ReceiveTest, HeaderOnlyPacketCompletesWithItsThirdByte) {
    SetMyAddress(-1); // no destination address: accepted only by a node without address
    EXPECT_EQ(Feed(Hex("54 00 00")), -1);
    EXPECT_FALSE(detail::g.RX.SyncFound);
    RXDataRecord r;
    ASSERT_EQ(GetRXData(&r), -1);
    EXPECT_EQ(r.DestinationAddress, -1);
    EXPECT_EQ(r.SourceAddress, -1);
    Feed(Hex("54")); // the next byte is hunted for again
    EXPECT_TRUE(detail::g.RX.SyncFound);
}

TEST_F(ReceiveTest, SyncValueInsidePacketsAndBackToBackPackets) {
    SetMyAddress(0x54);
    Bytes stream = Hex("13 37");                      // junk first
    Bytes a = Packet(0x54, 0x54, {0x54, 0x54, 0x54}); // 0x54 in addresses and data
    Bytes b = Packet(0x5454, 0x54, {0x54}, 5);
    stream.insert(stream.end(), a.begin(), a.end());
    stream.insert(stream.end(), b.begin(), b.end());
    EXPECT_EQ(Feed(stream), -1);
    const StatisticsRecord s = Stats();
    EXPECT_EQ(s.ReceivedPackets, 2);
    EXPECT_EQ(s.RejectedBytes, 2);
    EXPECT_EQ(s.ReceivedBytes, static_cast<int32_t>(a.size() + b.size()));
    EXPECT_EQ(s.TotalBytes, static_cast<int32_t>(stream.size()));
    RXDataRecord r;
    ASSERT_EQ(GetRXData(&r), -1);
    EXPECT_EQ(r.NumOfDataBytes, 3);
    ASSERT_EQ(GetRXData(&r), -1);
    EXPECT_EQ(r.SourceAddress, 0x5454);
}

TEST_F(ReceiveTest, AddressFilterComparesValuesNotWidths) {
    const struct {
        const char* packet; // EDM 0, so no check bytes are needed
        int32_t me;
        bool forMe;
    } cases[] = {
        {"54 40 00 05", 5, true},       // destination 5 in one byte
        {"54 80 00 00 05", 5, true},    // ... in two
        {"54 C0 00 00 00 05", 5, true}, // ... in three
        {"54 40 00 00", 5, true},       // broadcast
        {"54 40 00 00", -1, true},      // broadcast reaches a node without address too
        {"54 40 00 06", 5, false},      // another node
        {"54 00 00", 5, false},         // no destination
        {"54 00 00", 0, false},
        {"54 00 00", -1, true}, // no destination, node without address
        {"54 C0 00 FF FF FF", 0xFFFFFF, true},
    };
    for (const auto& c : cases) {
        ResetLibrary();
        SetMyAddress(c.me);
        EXPECT_EQ(Feed(Hex(c.packet)), -1);
        const StatisticsRecord s = Stats();
        EXPECT_EQ(PacketsInQueue(detail::RxQueue), c.forMe ? 1 : 0) << c.packet << " at " << c.me;
        EXPECT_EQ(PacketsInQueue(detail::SpyQueue), 1) << c.packet;
        EXPECT_EQ(s.ReceivedPackets, c.forMe ? 1 : 0);
        EXPECT_EQ(s.TotalPackets, 1);
    }
}

TEST_F(ReceiveTest, NotMyAddressIsTracedAndKeptForTheMonitorOnly) {
    SetMyAddress(5);
    SetDebugMode(1);
    Feed(Hex("54 40 00 06"));
    SetDebugMode(0);
    auto lines = TraceLines();
    EXPECT_EQ(lines[lines.size() - 2], Line("SaveRXPacket", "*Not my address", 0));
    EXPECT_EQ(Stats().ReceivedBytes, 0);
}

TEST_F(ReceiveTest, FailedCheckDropsThePacketEverywhere) {
    SetMyAddress(4);
    Bytes p = Packet(1, 4, {1, 2, 3});
    p[4] ^= 0x01;
    SetDebugMode(1);
    EXPECT_EQ(Feed(p), -1);
    SetDebugMode(0);
    const StatisticsRecord s = Stats();
    EXPECT_EQ(s.RejectedPackets, 1);
    EXPECT_EQ(s.TotalPackets, 1);
    EXPECT_EQ(s.ReceivedPackets, 0);
    EXPECT_EQ(s.ReceivedBytes, 0);
    EXPECT_EQ(s.RejectedBytes, 0);
    EXPECT_EQ(s.TotalBytes, static_cast<int32_t>(p.size()));
    EXPECT_EQ(PacketsInQueue(detail::RxQueue), 0);
    EXPECT_EQ(PacketsInQueue(detail::SpyQueue), 0);
    auto lines = TraceLines();
    EXPECT_EQ(lines[lines.size() - 2],
              Line("SaveRXpacket", "********* PACKET DID NOT PASS ERRORCHECK (CRC) **********", 0));
}

TEST_F(ReceiveTest, FullRxQueueLosesThePacketButCountsIt) {
    SetMyAddress(4);
    const Bytes p = Packet(1, 4, {9});
    for (int i = 0; i < 49; ++i)
        ASSERT_EQ(Feed(p), -1);
    RXDataRecord spy;
    while (GetSPYData(&spy)) {
    }
    ClearStatistics();
    EXPECT_EQ(Feed(p), 0); // false for the completing byte only
    const StatisticsRecord s = Stats();
    EXPECT_EQ(s.ReceivedPackets, 1);
    EXPECT_EQ(s.TotalPackets, 1);
    EXPECT_EQ(s.ReceivedBytes, static_cast<int32_t>(p.size()));
    EXPECT_EQ(PacketsInQueue(detail::RxQueue), 49);
    EXPECT_EQ(PacketsInQueue(detail::SpyQueue), 1);
    EXPECT_EQ(RXByteIn(0x00), -1); // junk afterwards is true again
}

// A good packet for this node goes to both queues. Here each is read from the Rx queue at once
// and the monitor copies wait, so the receiver comes round to the Rx slots they were received in
// two times over; packets for another node and broken ones are received in between.
TEST_F(ReceiveTest, MonitorCopiesOutliveTheRxSlotsTheyWereReceivedIn) {
    SetMyAddress(4);
    const auto mine = [](int i) { return i % 3 != 1; };
    const auto lost = [](int i) { return i % 10 == 9; }; // swallowed by a cut packet before it
    std::vector<Bytes> packets;
    for (int i = 0; i < 120; ++i)
        packets.push_back(Packet(1, mine(i) ? 4 : 5, {0x5A, static_cast<uint8_t>(i)}));
    std::vector<DateTime> times(120, 0);
    for (int i = 0; i < 120; ++i) {
        if (lost(i)) Feed(Hex("54 41 40 04 01"));
        Feed(packets[i]);
        RXDataRecord rx;
        ASSERT_EQ(GetRXData(&rx) != 0, mine(i) && !lost(i)) << i;
        if (mine(i) && !lost(i)) {
            EXPECT_EQ(rx.DataBytes[1], i) << i;
            times[i] = rx.Time;
        }
    }
    // The monitor queue took the first 49 good packets and lost the rest.
    int taken = 0;
    for (int i = 0; i < 120 && taken < 49; ++i) {
        if (lost(i)) continue;
        RXDataRecord spy;
        ASSERT_TRUE(GetSPYData(&spy)) << i;
        EXPECT_EQ(spy.DestinationAddress, mine(i) ? 4 : 5) << i;
        EXPECT_EQ(spy.NumOfDataBytes, 2) << i;
        EXPECT_EQ(spy.DataBytes[0], 0x5A) << i;
        EXPECT_EQ(spy.DataBytes[1], i) << i;
        if (mine(i)) {
            EXPECT_EQ(spy.Time, times[i]) << i;
        }
        ++taken;
    }
    RXDataRecord spy;
    EXPECT_FALSE(GetSPYData(&spy));
    EXPECT_EQ(Stats().RejectedPackets, 12);
}

TEST_F(ReceiveTest, LongestPacketIsCollectedWhole) {
    // DAB, SAB, PFB 3, EDM 5, NDB 14: 528 bytes. Flag bytes are counted in the length only.
    Bytes p(528, 0xA5);
    p[0] = 0x54;
    p[1] = 0xFC;
    p[2] = 0xDE;
    p[3] = 0x00, p[4] = 0x00, p[5] = 0x07; // destination 7
    PacketRecord rec = MakePacket(p);
    WriteErrorBytes(rec);
    SetMyAddress(7);
    EXPECT_EQ(Feed(BytesOf(rec)), -1);
    EXPECT_EQ(Stats().ReceivedBytes, 528);
    RXDataRecord r;
    ASSERT_EQ(GetRXData(&r), -1);
    EXPECT_EQ(r.DestinationAddress, 7);
    EXPECT_EQ(r.NumOfDataBytes, 512);
}

// The middle of a packet is stored without being counted at once; the counters must still show
// every byte whenever they are read, cleared or tracing changes, at every position of a packet.
TEST_F(ReceiveTest, CountersSeeEveryByteWhateverHappensMidPacket) {
    SetMyAddress(4);
    const Bytes junk = Hex("00 13");
    const Bytes p = Packet(1, 4, Bytes(16, 0x5A)); // 23 bytes
    const Bytes stream = [&] {
        Bytes s = junk;
        s.insert(s.end(), p.begin(), p.end());
        return s;
    }();
    enum Event { Read, Clear, TraceOn, TraceOff };
    for (Event e : {Read, Clear, TraceOn, TraceOff}) {
        for (std::size_t at = 0; at <= stream.size(); ++at) {
            SCOPED_TRACE(testing::Message() << "event " << e << " after byte " << at);
            ResetLibrary();
            SetMyAddress(4);
            if (e == TraceOff) SetDebugMode(1);
            uint32_t counted = 0; // bytes the counters should show
            for (std::size_t i = 0; i <= stream.size(); ++i) {
                if (i == at) {
                    if (e == Clear) {
                        ClearStatistics();
                        counted = 0;
                    }
                    if (e == TraceOn) SetDebugMode(1);
                    if (e == TraceOff) SetDebugMode(0);
                    ASSERT_EQ(Stats().TotalBytes, static_cast<int32_t>(counted));
                }
                if (i == stream.size()) break;
                RXByteIn(stream[i]);
                ++counted;
                if (e == Read) {
                    ASSERT_EQ(Stats().TotalBytes, static_cast<int32_t>(counted));
                }
            }
            SetDebugMode(0);
            const StatisticsRecord s = Stats();
            EXPECT_EQ(s.TotalBytes, static_cast<int32_t>(counted));
            const std::size_t junkAfter = e == Clear && at < junk.size() ? junk.size() - at : 0;
            EXPECT_EQ(s.RejectedBytes, static_cast<int32_t>(e == Clear ? junkAfter : junk.size()));
            const bool packetCounted = !(e == Clear && at == stream.size());
            EXPECT_EQ(s.ReceivedPackets, packetCounted ? 1 : 0);
            EXPECT_EQ(s.ReceivedBytes, packetCounted ? static_cast<int32_t>(p.size()) : 0);
            RXDataRecord r;
            ASSERT_EQ(GetRXData(&r), -1);
            EXPECT_EQ(r.NumOfDataBytes, 16);
            EXPECT_EQ(r.DataBytes[15], 0x5A);
            EXPECT_EQ(RXCounter(), 1);
            unlink("Debug.log");
        }
    }
}

TEST_F(ReceiveTest, CutPacketSwallowsTheNextBytesUpToItsLength) {
    SetMyAddress(4);
    const Bytes p = Packet(1, 4, {1, 2, 3, 4}); // 11 bytes
    Bytes cut(p.begin(), p.begin() + 5);
    Feed(cut);
    EXPECT_TRUE(detail::g.RX.SyncFound);
    EXPECT_EQ(RXCounter(), 6);
    // The next packet's first six bytes complete the cut one, which fails its check; the other
    // five bytes of the second packet are then hunted through as junk.
    Feed(p);
    const StatisticsRecord s = Stats();
    EXPECT_EQ(s.RejectedPackets, 1);
    EXPECT_EQ(s.ReceivedPackets, 0);
    EXPECT_EQ(s.TotalBytes, 16);
    EXPECT_EQ(s.RejectedBytes, 5);
}

// A quiet line drops whatever the receiver was collecting, so that the packet after a stray sync
// byte or a cut packet is framed from its own sync byte; without the call it is swallowed. The
// dropped bytes stay in TotalBytes alone.
TEST_F(ReceiveTest, QuietLineDropsAPartialPacketAndTheNextIsReceived) {
    SetMyAddress(4);
    const Bytes p = Packet(1, 4, {1, 2, 3, 4}); // 11 bytes
    const Bytes big = Packet(1, 4, Bytes(64, 0x54));
    const struct {
        const char* name;
        Bytes before; // bytes of a packet never finished
    } cases[] = {
        {"stray sync byte", Hex("54")},
        {"sync and HDB2", Hex("54 51")},
        {"cut after the header", Bytes(p.begin(), p.begin() + 3)},
        {"cut in the middle", Bytes(p.begin(), p.begin() + 7)},
        {"cut one byte short", Bytes(p.begin(), p.end() - 1)},
        {"cut long packet, shortcut bytes", Bytes(big.begin(), big.begin() + 40)},
    };
    for (const auto& c : cases) {
        for (bool quiet : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.name << (quiet ? ", quiet" : ", not quiet"));
            ResetLibrary();
            SetMyAddress(4);
            Feed(c.before);
            EXPECT_TRUE(detail::g.RX.SyncFound);
            if (quiet) {
                RXLineQuiet();
                EXPECT_FALSE(detail::g.RX.SyncFound);
                EXPECT_EQ(RXCounter(), 1);
            }
            Feed(p);
            const StatisticsRecord s = Stats();
            EXPECT_EQ(s.TotalBytes, static_cast<int32_t>(c.before.size() + p.size()));
            RXDataRecord r{};
            if (quiet) {
                EXPECT_EQ(s.ReceivedPackets, 1);
                EXPECT_EQ(s.ReceivedBytes, static_cast<int32_t>(p.size()));
                EXPECT_EQ(s.TotalPackets, 1);
                EXPECT_EQ(s.RejectedPackets, 0);
                EXPECT_EQ(s.RejectedBytes, 0);
                ASSERT_EQ(GetRXData(&r), -1);
                EXPECT_EQ(r.NumOfDataBytes, 4);
                EXPECT_EQ(r.DataBytes[3], 4);
                EXPECT_FALSE(detail::g.RX.SyncFound);
            } else {
                EXPECT_EQ(s.ReceivedPackets, 0);
                EXPECT_EQ(GetRXData(&r), 0);
            }
        }
    }
}

// Hunting already, a quiet line changes nothing; a drop writes one trace line, hunting none, and
// the statistics only ever count bytes received.
TEST_F(ReceiveTest, QuietLineWhileHuntingDoesNothingAndDropsAreTraced) {
    SetMyAddress(4);
    RXLineQuiet();
    Feed(Hex("00 13"));
    RXLineQuiet();
    EXPECT_EQ(RXCounter(), 1);
    StatisticsRecord s = Stats();
    EXPECT_EQ(s.TotalBytes, 2);
    EXPECT_EQ(s.RejectedBytes, 2);

    SetDebugMode(1);
    Feed(Hex("54 51 41 04"));
    RXLineQuiet();
    RXLineQuiet();
    SetDebugMode(0);
    const auto lines = TraceLines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[lines.size() - 2], Line("RXLineQuiet", "Dropped=", 4));
    EXPECT_EQ(lines.back(), Line("SetDebugMode", "OFF", 0));
    s = Stats();
    EXPECT_EQ(s.TotalBytes, 6);
    EXPECT_EQ(s.RejectedBytes, 2);
    EXPECT_EQ(s.TotalPackets, 0);
    EXPECT_EQ(s.RejectedPackets, 0);
}

TEST_F(ReceiveTest, PacketWithoutCheckBytesPassesEvenWhenFalse) {
    SetMyAddress(-1);
    Feed(Hex("54 03 70")); // a false sync byte announcing EDM 7, nothing else
    EXPECT_EQ(Stats().ReceivedPackets, 1);
}

} // namespace
} // namespace kivo::test
