// Instances: storage the caller provides, state kept apart per instance, and the trace file left
// to the default instance.
#include "support.h"

#include <memory>

namespace kivo::test {
namespace {

class InstanceTest : public LibraryTest {};

// The packet node `from` sends to `to`, built on a scratch instance.
Bytes PacketBetween(int32_t from, int32_t to, const Bytes& data, uint8_t edm = 4) {
    static KivoInstanceStorage scratch;
    KivoInstance* k = KivoInit(&scratch, sizeof scratch);
    KivoSetMyAddress(k, from);
    TXDataRecord tx = MakeTX(to, data, edm, 1, 0);
    EXPECT_EQ(KivoSendData(k, &tx), -1);
    PacketRecord p;
    EXPECT_EQ(KivoGetTXPacket(k, &p), -1);
    return BytesOf(p);
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& b : parts)
        out.insert(out.end(), b.begin(), b.end());
    return out;
}

StatisticsRecord StatsOf(KivoInstance* k) {
    StatisticsRecord s;
    KivoGetStatistics(k, &s);
    return s;
}

// Every received packet of one Rx queue, as (source, first data byte).
std::vector<std::pair<int32_t, int>> Received(KivoInstance* k) {
    std::vector<std::pair<int32_t, int>> out;
    RXDataRecord r;
    while (KivoGetRXData(k, &r) != 0)
        out.emplace_back(r.SourceAddress, r.NumOfDataBytes > 0 ? r.DataBytes[0] : -1);
    return out;
}

TEST_F(InstanceTest, InitTakesAlignedStorageOfTheSizeAndRefusesOtherwise) {
    EXPECT_LE(KivoInstanceSize(), static_cast<std::size_t>(KIVO_INSTANCE_BYTES));
    EXPECT_GE(sizeof(KivoInstanceStorage), KivoInstanceSize());
    const std::size_t size = KivoInstanceSize();
    auto storage = std::make_unique<KivoInstanceStorage[]>(2);
    uint8_t* bytes = storage[0].Bytes;
    std::memset(bytes, 0xA5, 2 * sizeof(KivoInstanceStorage));
    EXPECT_EQ(KivoInit(nullptr, size), nullptr);
    EXPECT_EQ(KivoInit(bytes, size - 1), nullptr);
    EXPECT_EQ(KivoInit(bytes + 1, size), nullptr);
    EXPECT_EQ(bytes[0], 0xA5); // refused: untouched

    KivoInstance* k = KivoInit(bytes, size);
    ASSERT_EQ(static_cast<void*>(k), static_cast<void*>(bytes));
    EXPECT_NE(k, KivoDefaultInstance());
    EXPECT_EQ(bytes[size], 0xA5); // nothing past the instance is written
    // Started as the default instance is at load, whatever the storage held.
    EXPECT_EQ(KivoMyAddress(k), 0);
    const StatisticsRecord s = StatsOf(k);
    EXPECT_EQ(s.TotalBytes, 0);
    EXPECT_EQ(s.RejectedPackets, 0);
    EXPECT_GT(s.StatisticsSince, 40000.0);
    PacketRecord p;
    RXDataRecord r;
    EXPECT_EQ(KivoGetTXPacket(k, &p), 0);
    EXPECT_EQ(KivoGetRXData(k, &r), 0);
    EXPECT_EQ(KivoGetSPYData(k, &r), 0);
}

// Two instances and the default, fed interleaved byte streams a byte at a time: each keeps its
// own receiver (a packet half in on one while another completes), queues, counters and address.
TEST_F(InstanceTest, InterleavedStreamsStayApart) {
    auto storage = std::make_unique<KivoInstanceStorage[]>(2);
    KivoInstance* a = KivoInit(&storage[0], sizeof storage[0]);
    KivoInstance* b = KivoInit(&storage[1], sizeof storage[1]);
    KivoInstance* d = KivoDefaultInstance();
    ASSERT_TRUE(a && b);
    KivoSetMyAddress(a, 4);
    KivoSetMyAddress(b, 5);
    SetMyAddress(6);

    const Bytes toA = PacketBetween(1, 4, {0xA1, 2, 3}); // 10 bytes
    const Bytes toB = PacketBetween(2, 5, Bytes(40, 0xB1));
    const Bytes all = PacketBetween(3, 0, {0x0C}, 5);
    const Bytes toD = PacketBetween(1, 6, {0xD1});
    const Bytes bad = [&] {
        Bytes p = PacketBetween(1, 4, {0xEE});
        p.back() ^= 1;
        return p;
    }();
    const Bytes streams[3] = {
        Concat({Hex("4D"), toA, all, bad, Hex("00 11")}),
        Concat({toB, Hex("4D"), all, toB}),
        Concat({all, toD, Hex("4D 4D")}),
    };
    KivoInstance* const instances[3] = {a, b, d};
    for (std::size_t i = 0;; ++i) {
        bool any = false;
        for (int n = 0; n < 3; ++n) {
            if (i >= streams[n].size()) continue;
            any = true;
            EXPECT_EQ(KivoRXByteIn(instances[n], streams[n][i]), -1);
        }
        if (!any) break;
    }
    // What A sends stays in A's TX and monitor queues.
    TXDataRecord tx = MakeTX(9, {0x77}, 4, 0, 0);
    ASSERT_EQ(KivoSendData(a, &tx), -1);
    PacketRecord p;
    EXPECT_EQ(KivoGetTXPacket(b, &p), 0);
    EXPECT_EQ(GetTXPacket(&p), 0);
    ASSERT_EQ(KivoGetTXPacket(a, &p), -1);
    EXPECT_EQ(p.PacketBytes[4], 4); // source address: A's own

    using Got = std::vector<std::pair<int32_t, int>>;
    EXPECT_EQ(Received(a), (Got{{1, 0xA1}, {3, 0x0C}}));
    EXPECT_EQ(Received(b), (Got{{2, 0xB1}, {3, 0x0C}, {2, 0xB1}}));
    EXPECT_EQ(Received(d), (Got{{3, 0x0C}, {1, 0xD1}}));

    const struct {
        KivoInstance* k;
        int32_t address, received, rejected, transmitted, rejectedBytes;
        std::size_t bytes, receivedBytes;
    } expected[] = {
        {a, 4, 2, 1, 1, 3, streams[0].size() + p.NumOfBytes, toA.size() + all.size()},
        {b, 5, 3, 0, 0, 1, streams[1].size(), 2 * toB.size() + all.size()},
        {d, 6, 2, 0, 0, 2, streams[2].size(), all.size() + toD.size()},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(testing::Message() << "instance of node " << e.address);
        EXPECT_EQ(KivoMyAddress(e.k), e.address);
        const StatisticsRecord s = StatsOf(e.k);
        EXPECT_EQ(s.ReceivedPackets, e.received);
        EXPECT_EQ(s.RejectedPackets, e.rejected);
        EXPECT_EQ(s.TransmittedPackets, e.transmitted);
        EXPECT_EQ(s.TotalPackets, e.received + e.rejected + e.transmitted);
        EXPECT_EQ(s.RejectedBytes, e.rejectedBytes);
        EXPECT_EQ(s.TotalBytes, static_cast<int32_t>(e.bytes));
        EXPECT_EQ(s.ReceivedBytes, static_cast<int32_t>(e.receivedBytes));
    }
    // Clearing one instance's counters clears no other's.
    KivoClearStatistics(b);
    EXPECT_EQ(StatsOf(b).TotalBytes, 0);
    EXPECT_EQ(StatsOf(a).TotalBytes, static_cast<int32_t>(expected[0].bytes));
    EXPECT_EQ(Stats().TotalBytes, static_cast<int32_t>(expected[2].bytes));
}

// A quiet line on one instance drops only that instance's partial packet.
TEST_F(InstanceTest, QuietLineDropsOnlyItsOwnPartialPacket) {
    KivoInstanceStorage storage;
    KivoInstance* a = KivoInit(&storage, sizeof storage);
    KivoSetMyAddress(a, 4);
    SetMyAddress(4);
    const Bytes p = PacketBetween(1, 4, {1, 2, 3, 4});
    const Bytes head(p.begin(), p.begin() + 5), tail(p.begin() + 5, p.end());
    for (uint8_t x : head) {
        KivoRXByteIn(a, x);
        RXByteIn(x);
    }
    KivoRXLineQuiet(a);
    for (uint8_t x : tail) {
        KivoRXByteIn(a, x);
        RXByteIn(x);
    }
    EXPECT_EQ(Received(a).size(), 0u);
    EXPECT_EQ(StatsOf(a).RejectedBytes, static_cast<int32_t>(tail.size()));
    RXDataRecord r;
    EXPECT_EQ(GetRXData(&r), -1);
}

// The trace file belongs to the default instance: with its tracing on, another instance's work
// writes nothing, and the default instance through the instance API traces as the eleven do.
TEST_F(InstanceTest, OnlyTheDefaultInstanceTraces) {
    KivoInstanceStorage storage;
    KivoInstance* a = KivoInit(&storage, sizeof storage);
    const Bytes p = PacketBetween(1, 4, {7});
    auto roundTrip = [&](KivoInstance* k) {
        KivoSetMyAddress(k, 4);
        (void)KivoMyAddress(k);
        TXDataRecord tx = MakeTX(4, {1}, 4, 1, 0);
        KivoSendData(k, &tx);
        PacketRecord out;
        KivoGetTXPacket(k, &out);
        for (uint8_t x : p)
            KivoRXByteIn(k, x);
        KivoRXByteIn(k, 0x54);
        KivoRXLineQuiet(k);
        RXDataRecord r;
        KivoGetRXData(k, &r);
        KivoGetSPYData(k, &r);
        StatisticsRecord s;
        KivoGetStatistics(k, &s);
        KivoClearStatistics(k);
    };
    SetDebugMode(1);
    roundTrip(a);
    SetDebugMode(0);
    EXPECT_EQ(TraceLines(), (std::vector<std::string>{"Section:SetDebugMode ON 0",
                                                      "Section:SetDebugMode OFF 0"}));
    EXPECT_EQ(StatsOf(a).TotalBytes, 0);

    // The same calls on the default instance write its lines, those the eleven write.
    unlink("Debug.log");
    SetDebugMode(1);
    roundTrip(KivoDefaultInstance());
    SetDebugMode(0);
    std::vector<std::string> viaInstanceApi = TraceLines();
    EXPECT_GT(viaInstanceApi.size(), 100u);
    unlink("Debug.log");
    ResetLibrary();
    SetDebugMode(1);
    SetMyAddress(4);
    (void)MyAddress();
    TXDataRecord tx = MakeTX(4, {1}, 4, 1, 0);
    SendData(&tx);
    PacketRecord out;
    GetTXPacket(&out);
    Feed(p);
    RXByteIn(0x54);
    RXLineQuiet();
    RXDataRecord r;
    GetRXData(&r);
    GetSPYData(&r);
    StatisticsRecord s;
    GetStatistics(&s);
    ClearStatistics();
    SetDebugMode(0);
    std::vector<std::string> viaExports = TraceLines();
    // Check-out lines carry the time of day, which may have moved on between the two runs.
    for (auto* lines : {&viaExports, &viaInstanceApi})
        for (std::string& line : *lines)
            if (line.rfind("Section:CheckOutPacket,Packet.Time= ", 0) == 0)
                line.replace(36, 8, "hh:mm:ss");
    EXPECT_EQ(viaInstanceApi, viaExports);
}

} // namespace
} // namespace kivo::test
