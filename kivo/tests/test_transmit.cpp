// The transmit path: packet bytes from data records, write-back, queueing and counting.
#include "support.h"

#include "queue.h"

#include <climits>

namespace kivo::test {
namespace {

// Follows records through SendData into TxQueue and out again through GetTXPacket, comparing
// packet bytes, written-back fields, queue lengths and counters. GetTXPacket also stamps the time,
// counts the packet and puts a copy into SpyQueue, which GetSPYData reads. Own address, queues and
// counters are library-wide state, so the address is set before sending and loops over cases reset
// the library first. The calls report success as -1, and a refusal or an empty queue as 0.
class TransmitTest : public LibraryTest {
  protected:
    // Sends one record and returns the bytes of the single packet it queued.
    std::string SendOne(TXDataRecord& tx) {
        // Takes back one packet, so the record must not select method 1 (EDM & 7 == 1): that
        // queues three copies and would leave two behind.
        EXPECT_EQ(SendData(&tx), -1);
        PacketRecord p;
        EXPECT_EQ(GetTXPacket(&p), -1);
        return ToHex(BytesOf(p));
    }
};

TEST_F(TransmitTest, PacketBytesAndWrittenBackFields) {
    Bytes many(512);
    for (int i = 0; i < 512; ++i)
        many[i] = static_cast<uint8_t>(i);
    // The first byte after the sync byte 54 holds, from the top, two bits of destination length,
    // two of source length and two low bits of ACK; the next holds CMD, three bits of EDM and the
    // data count code. Addresses go high byte first: 300 is 01 2C, and with the one-byte source 05
    // the first header byte is 90. In the masking case EDM F2 becomes 2, ACK FD becomes 1 and CMD
    // FE becomes 0, giving 51 21.
    const struct {
        const char* name;
        int32_t me;
        int32_t destination;
        Bytes data;
        int16_t count; // NumOfDataBytes given
        uint8_t edm, ack, cmd;
        const char* wire; // expected packet bytes; empty: only the write-back is checked
        int32_t writtenDestination;
        int16_t writtenCount;
    } cases[] = {
        {"Send button packet", 1, 4, {0}, 1, 4, 1, 0, "54 51 41 04 01 00 48 BA", 4, 1},
        {"two-byte destination", 5, 300, {7}, 1, 0, 0, 0, "54 90 01 01 2C 05 07", 300, 1},
        {"DBn first", 5, 1, {0x11, 0x22, 0x33}, 3, 0, 0, 0, "54 50 03 01 05 33 22 11", 1, 3},
        {"no source address", -1, 2, {9}, 1, 0, 3, 1, "54 43 81 02 09", 2, 1},
        {"default source 0, broadcast", 0, 0, {}, 0, 0, 0, 0, "54 50 00 00 00", 0, 0},
        {"negative destination clamped", 1, -7, {}, 0, 0, 0, 0, "54 10 00 01", -1, 0},
        {"big destination clamped",
         1,
         0x1234567,
         {},
         0,
         0,
         0,
         0,
         "54 D0 00 FF FF FF 01",
         0xFFFFFF,
         0},
        {"three-byte addresses",
         65536,
         16777215,
         {},
         0,
         0,
         0,
         0,
         "54 F0 00 FF FF FF 01 00 00",
         16777215,
         0},
        {"option bits masked", 1, 4, {5}, 1, 0xF2, 0xFD, 0xFE, "54 51 21 04 01 05 7C", 4, 1},
        {"count rounded to 16", 1, 4, many, 10, 0, 0, 0, "", 4, 16},
        {"count capped at 512", 1, 4, many, 600, 0, 0, 0, "", 4, 512},
        {"negative count is none", 1, 4, many, -5, 0, 0, 0, "54 50 00 04 01", 4, 0},
        {"most negative count", 1, 4, many, INT16_MIN, 0, 0, 0, "54 50 00 04 01", 4, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ResetLibrary();
        SetMyAddress(c.me);
        TXDataRecord tx = MakeTX(c.destination, c.data, c.edm, c.ack, c.cmd);
        // Set after MakeTX so that the count can disagree with the data, as with 600 or -5.
        tx.NumOfDataBytes = c.count;
        const std::string wire = SendOne(tx);
        if (*c.wire) {
            EXPECT_EQ(wire, c.wire);
        }
        // The caller gets back what was really sent: -7 comes back as -1 (no address), and a count
        // of 10 as 16.
        EXPECT_EQ(tx.DestinationAddress, c.writtenDestination);
        EXPECT_EQ(tx.NumOfDataBytes, c.writtenCount);
        EXPECT_EQ(tx.EDM, c.edm); // options are read, never written
        EXPECT_EQ(tx.ACK, c.ack);
        EXPECT_EQ(tx.CMD, c.cmd);
    }
}

TEST_F(TransmitTest, RoundedCountsSendTheRecordsBytesHighestFirst) {
    // Counts up to 8 are their own code; above that the count rounds up to a power of two, 8 <<
    // (ndb - 8). So 17 gives code 10 and 32 bytes.
    const struct {
        int16_t given, sent;
        uint8_t ndb;
    } cases[] = {{8, 8, 8},      {9, 16, 9},     {16, 16, 9},     {17, 32, 10},
                 {33, 64, 11},   {65, 128, 12},  {129, 256, 13},  {257, 512, 14},
                 {512, 512, 14}, {600, 512, 14}, {32767, 512, 14}};
    for (const auto& c : cases) {
        ResetLibrary();
        // With both addresses at -1 and no error detection, the packet is three bytes plus data,
        // so data starts at index 3.
        SetMyAddress(-1);
        Bytes data(512);
        for (int i = 0; i < 512; ++i)
            data[i] = static_cast<uint8_t>(i * 7 + 1);
        TXDataRecord tx = MakeTX(-1, data, 0, 0, 0);
        tx.NumOfDataBytes = c.given;
        ASSERT_EQ(SendData(&tx), -1);
        PacketRecord p;
        ASSERT_EQ(GetTXPacket(&p), -1);
        ASSERT_EQ(p.NumOfBytes, 3 + c.sent) << c.given;
        EXPECT_EQ(p.PacketBytes[2], c.ndb);
        // For a given count of 9, DB16 is at index 3 and DB1 at index 18; DB10 to DB16 come from
        // the record beyond the given count.
        for (int k = 1; k <= c.sent; ++k)
            ASSERT_EQ(p.PacketBytes[3 + c.sent - k], data[k - 1]) << "DB" << k << " of " << c.given;
    }
}

TEST_F(TransmitTest, RecordBytesOutsideTheFieldsAreNeverWritten) {
    unsigned char record[sizeof(TXDataRecord) + 8];
    std::memset(record, 0xC3, sizeof record);
    TXDataRecord* tx = reinterpret_cast<TXDataRecord*>(record);
    tx->DestinationAddress = 4;
    tx->NumOfDataBytes = 1;
    tx->EDM = 4;
    SendData(tx);
    // The fields end at 4 + 512 + 2 + 3 = 521 bytes; the rest is alignment padding and the 8 guard
    // bytes after the record.
    for (std::size_t i = 521; i < sizeof record; ++i)
        EXPECT_EQ(record[i], 0xC3) << i;
}

TEST_F(TransmitTest, MethodOneQueuesThreeCopiesDifferingOnlyInTime) {
    TXDataRecord tx = MakeTX(4, {42}, 9, 0, 0); // 9 & 7 = 1
    ASSERT_EQ(SendData(&tx), -1);
    EXPECT_EQ(PacketsInQueue(detail::TxQueue), 3);
    PacketRecord first, p;
    ASSERT_EQ(GetTXPacket(&first), -1);
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(GetTXPacket(&p), -1);
        EXPECT_EQ(ToHex(BytesOf(p)), ToHex(BytesOf(first)));
        EXPECT_GE(double(p.Time), double(first.Time));
    }
    EXPECT_EQ(GetTXPacket(&p), 0);
}

TEST_F(TransmitTest, MethodOneResultFollowsTheSecondAndThirdCheckIn) {
    const struct {
        int queued; // packets already queued
        int32_t result;
        int32_t after;
    } cases[] = {{46, -1, 49}, {47, -1, 49}, {48, 0, 49}, {49, 0, 49}};
    for (const auto& c : cases) {
        ResetLibrary();
        TXDataRecord tx = MakeTX(4, {1}, 0, 0, 0);
        for (int i = 0; i < c.queued; ++i)
            ASSERT_EQ(SendData(&tx), -1);
        tx.EDM = 1;
        EXPECT_EQ(SendData(&tx), c.result) << c.queued;
        EXPECT_EQ(PacketsInQueue(detail::TxQueue), c.after);
    }
}

TEST_F(TransmitTest, FullQueueRefusesAndKeepsItsPackets) {
    TXDataRecord tx = MakeTX(4, {1}, 4, 0, 0);
    for (int i = 0; i < 49; ++i)
        ASSERT_EQ(SendData(&tx), -1);
    tx.DataBytes[0] = 2;
    EXPECT_EQ(SendData(&tx), 0);
    EXPECT_EQ(PacketsInQueue(detail::TxQueue), 49);
    PacketRecord p;
    int handed = 0;
    while (GetTXPacket(&p)) {
        EXPECT_EQ(p.PacketBytes[5], 1);
        ++handed;
    }
    EXPECT_EQ(handed, 49);
}

TEST_F(TransmitTest, HandingOutStampsCountsAndCopiesToTheMonitor) {
    SetMyAddress(5);
    TXDataRecord tx = MakeTX(300, {7}, 0, 0, 0);
    ASSERT_EQ(SendData(&tx), -1);
    StatisticsRecord s = Stats();
    EXPECT_EQ(s.TotalPackets, 0); // queueing counts nothing

    PacketRecord p;
    // A non-zero fill proves that the zeros after the packet's 7 bytes are written by GetTXPacket.
    std::memset(&p, 0xEE, sizeof p);
    ASSERT_EQ(GetTXPacket(&p), -1);
    EXPECT_EQ(p.NumOfBytes, 7);
    for (std::size_t i = 7; i < sizeof p.PacketBytes; ++i)
        ASSERT_EQ(p.PacketBytes[i], 0) << i;
    // Time counts days from 1899-12-30, so 40000 lies in 2009 and an unset or zero time fails.
    EXPECT_GT(double(p.Time), 40000.0);

    s = Stats();
    EXPECT_EQ(s.TransmittedPackets, 1);
    EXPECT_EQ(s.TotalPackets, 1);
    EXPECT_EQ(s.TransmittedBytes, 7);
    EXPECT_EQ(s.TotalBytes, 7);
    EXPECT_EQ(s.ReceivedPackets, 0);

    RXDataRecord spy;
    ASSERT_EQ(GetSPYData(&spy), -1);
    EXPECT_EQ(spy.Time, double(p.Time));
    EXPECT_EQ(spy.SourceAddress, 5);
    EXPECT_EQ(spy.DestinationAddress, 300);

    // An empty queue must leave the caller's record and the counters as they were.
    PacketRecord untouched;
    std::memset(&untouched, 0x77, sizeof untouched);
    EXPECT_EQ(GetTXPacket(&untouched), 0);
    EXPECT_EQ(untouched.NumOfBytes, 0x7777);
    EXPECT_EQ(Stats().TotalPackets, 1);
}

TEST_F(TransmitTest, FullMonitorQueueLosesOnlyTheCopy) {
    TXDataRecord tx = MakeTX(4, {1}, 0, 0, 0);
    PacketRecord p;
    for (int i = 0; i < 49; ++i) {
        SendData(&tx);
        GetTXPacket(&p);
    }
    ASSERT_EQ(PacketsInQueue(detail::SpyQueue), 49);
    SendData(&tx);
    EXPECT_EQ(GetTXPacket(&p), -1);
    EXPECT_EQ(Stats().TransmittedPackets, 50);
    EXPECT_EQ(PacketsInQueue(detail::SpyQueue), 49);
}

} // namespace
} // namespace kivo::test
