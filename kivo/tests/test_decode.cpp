// Read-out: decoding packets into data records, and what is left untouched.
#include "support.h"

namespace kivo::test {
namespace {

class DecodeTest : public LibraryTest {
  protected:
    // Receives one packet (EDM 0, or a correct check) as node `me` and reads it from the Rx queue
    // into a record prefilled with 0xCC.
    RXDataRecord Receive(const char* packet, int32_t me) {
        // The address is set before any byte arrives, because a packet for another node does not
        // reach the Rx queue.
        SetMyAddress(me);
        Feed(Hex(packet));
        RXDataRecord r;
        std::memset(&r, 0xCC, sizeof r);
        EXPECT_EQ(GetRXData(&r), -1) << packet;
        return r;
    }
};

// In "54 50 03 00 FF 0A 14 1E", 50 announces one destination and one source byte, and 03 means EDM
// 0 with three data bytes. The packet carries the highest data byte first, so 1E is DB1 and the
// record holds 30, 20, 10. An address with no bytes in the packet is reported as -1, which keeps
// it apart from a transmitted 0.
TEST_F(DecodeTest, FieldsOfDecodedPackets) {
    const struct {
        const char* packet;
        int32_t me;
        int32_t destination, source;
        Bytes data; // DB1 first
        uint8_t edm, ack, cmd;
    } cases[] = {
        {"54 51 41 04 01 00 48 BA", 4, 4, 1, {0}, 4, 1, 0},
        {"54 00 00", -1, -1, -1, {}, 0, 0, 0},
        {"54 03 F0", -1, -1, -1, {}, 7, 3, 1},
        {"54 C0 00 01 02 03", 66051, 66051, -1, {}, 0, 0, 0},
        {"54 40 0F 00", 9, 0, -1, {}, 0, 0, 0}, // NDB 15: no data bytes
        {"54 50 03 00 FF 0A 14 1E", 3, 0, 255, {30, 20, 10}, 0, 0, 0},
        {"54 70 61 00 12 34 56 99", 1, 0, 0x123456, {0x99}, 6, 0, 0}, // EDM 6: no check bytes
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.packet);
        // Each row starts from zeroed state, so no packet or address of the previous row can
        // affect it.
        ResetLibrary();
        const RXDataRecord r = Receive(c.packet, c.me);
        EXPECT_EQ(r.DestinationAddress, c.destination);
        EXPECT_EQ(r.SourceAddress, c.source);
        EXPECT_EQ(r.NumOfDataBytes, static_cast<int16_t>(c.data.size()));
        for (std::size_t i = 0; i < c.data.size(); ++i)
            EXPECT_EQ(r.DataBytes[i], c.data[i]) << i;
        // Elements past the data count must keep the prefill: the read-out writes only the bytes
        // that the packet carried.
        for (std::size_t i = c.data.size(); i < 512; ++i)
            ASSERT_EQ(r.DataBytes[i], 0xCC) << i;
        const auto* raw = reinterpret_cast<const unsigned char*>(&r);
        // Two 4-byte addresses, 512 data bytes, a 2-byte count and three single bytes end at 525;
        // the next multiple of 8 is 528. The gap must keep its prefill too.
        for (int i = 525; i < 528; ++i)
            EXPECT_EQ(raw[i], 0xCC) << "alignment byte " << i;
        EXPECT_EQ(r.EDM, c.edm);
        EXPECT_EQ(r.ACK, c.ack);
        EXPECT_EQ(r.CMD, c.cmd);
        EXPECT_GT(r.Time, 40000.0);
    }
}

TEST_F(DecodeTest, EmptyQueuesLeaveTheRecordAndSayWhy) {
    RXDataRecord r;
    std::memset(&r, 0x3C, sizeof r);
    SetDebugMode(1);
    EXPECT_EQ(GetRXData(&r), 0);
    EXPECT_EQ(GetSPYData(&r), 0);
    SetDebugMode(0);
    // Compared as raw bytes, so that a write to any field or alignment byte shows up.
    for (std::size_t i = 0; i < sizeof r; ++i)
        ASSERT_EQ(reinterpret_cast<unsigned char*>(&r)[i], 0x3C) << i;
    // The text "1=Rx, 2=TX, 3=SPY" is a fixed key; the number at the end tells which queue was
    // empty. Each failed read gives two lines, first from the queue and then from the export.
    const std::vector<std::string> expected = {
        "Section:SetDebugMode ON 0",
        Line("CheckOutPacket,Buffer is empty", "1=Rx, 2=TX, 3=SPY", 1),
        Line("GetRXData", "GetRXData:=False (No packets in buffert)", 0),
        Line("CheckOutPacket,Buffer is empty", "1=Rx, 2=TX, 3=SPY", 3),
        Line("GetSPYData", "GetRXData:=False (No packets in buffert)", 0),
        "Section:SetDebugMode OFF 0"};
    EXPECT_EQ(TraceLines(), expected);
}

TEST_F(DecodeTest, ReadOutTracesEveryDataByteWithItsPosition) {
    SetMyAddress(3);
    Feed(Hex("54 50 03 00 FF 0A 14 1E"));
    // Tracing starts only after the packet is in, which keeps the lines of the reception out of
    // the count below.
    SetDebugMode(1);
    RXDataRecord r;
    ASSERT_EQ(GetRXData(&r), -1);
    SetDebugMode(0);
    auto lines = TraceLines();
    // ON, CheckOutPacket x2, Packet.NumOfBytes, DecodeHeader x7, then PacketToData's own lines.
    ASSERT_EQ(lines.size(), 1 + 2 + 1 + 7 + 2 + 9 + 2 + 1u);
    EXPECT_EQ(lines[3], Line("GetRXData", "Packet.NumOfBytes=", 8));
    // Skips the 1 + 2 + 1 + 7 lines before PacketToData and the OFF line at the end. NextByte
    // counts from 1: position 6 is the byte 0A at index 5. DataLoop runs down from 3 because the
    // highest data byte comes first.
    const std::vector<std::string> own(lines.begin() + 11, lines.end() - 1);
    const std::vector<std::string> expected = {
        Line("PacketToData", "Header.DAB=", 1),
        Line("PacketToData", "Header.SAB=", 1),
        Line("PacketToData", "DataLoop=", 3),
        Line("PacketToData", "NextByte=", 6),
        Line("PacketToData", "Packet.PacketBytes[NextByte]=", 10),
        Line("PacketToData", "DataLoop=", 2),
        Line("PacketToData", "NextByte=", 7),
        Line("PacketToData", "Packet.PacketBytes[NextByte]=", 20),
        Line("PacketToData", "DataLoop=", 1),
        Line("PacketToData", "NextByte=", 8),
        Line("PacketToData", "Packet.PacketBytes[NextByte]=", 30),
        Line("PacketToData", "Data.NumOfDataBytes=", 3),
        Line("PacketToData", "Header.EDM=", 0)};
    EXPECT_EQ(own, expected);
}

TEST_F(DecodeTest, MonitorMixesSentAndReceivedInArrivalOrder) {
    SetMyAddress(1);
    TXDataRecord tx = MakeTX(4, {11}, 4, 0, 0);
    SendData(&tx);
    PacketRecord p;
    GetTXPacket(&p);
    Feed(Hex("54 40 00 09")); // for node 9: monitor only
    Feed(Hex("54 40 00 01")); // for this node
    tx.DataBytes[0] = 22;
    SendData(&tx);
    GetTXPacket(&p);

    // The two packets fed in have header byte 40, one destination byte and no source, hence the -1
    // in the middle. The sent ones carry this node's address 1.
    const int32_t sources[] = {1, -1, -1, 1};
    const int32_t destinations[] = {4, 9, 1, 4};
    RXDataRecord r;
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(GetSPYData(&r), -1) << i;
        EXPECT_EQ(r.SourceAddress, sources[i]) << i;
        EXPECT_EQ(r.DestinationAddress, destinations[i]) << i;
    }
    EXPECT_EQ(GetSPYData(&r), 0);
    // Of the four packets only the one for node 1 was also put in the Rx queue, so a second read
    // finds it empty.
    ASSERT_EQ(GetRXData(&r), -1);
    EXPECT_EQ(r.DestinationAddress, 1);
    EXPECT_EQ(GetRXData(&r), 0);
}

TEST_F(DecodeTest, FullDataBlockFillsEveryElement) {
    SetMyAddress(1);
    Bytes data(512);
    for (int i = 0; i < 512; ++i)
        data[i] = static_cast<uint8_t>(255 - i % 256);
    // The node sends to its own address, so the packet it feeds back is accepted into the Rx
    // queue.
    TXDataRecord tx = MakeTX(1, data, 5, 0, 0);
    SendData(&tx);
    PacketRecord p;
    GetTXPacket(&p);
    Feed(BytesOf(p));
    RXDataRecord r;
    ASSERT_EQ(GetRXData(&r), -1);
    ASSERT_EQ(r.NumOfDataBytes, 512);
    EXPECT_EQ(0, std::memcmp(r.DataBytes, data.data(), 512));
    // The monitor holds the sent copy before the received one, so the second read overwrites the
    // first and its stamp is the one compared.
    EXPECT_EQ(r.Time, [&] {
        RXDataRecord spy;
        GetSPYData(&spy); // the sent copy
        GetSPYData(&spy); // the received copy carries the same stamp as the Rx one
        return spy.Time;
    }());
}

} // namespace
} // namespace kivo::test
