// Error detection: check values, known packets, detection of changed bytes, and the agreement
// of the table-driven and the traced bitwise registers.
#include "support.h"

#include "checks.h"
#include "header.h"

#include <random>

namespace kivo::test {
namespace {

using namespace kivo::detail;

class ChecksTest : public LibraryTest {};

TEST_F(ChecksTest, PublishedCheckValues) {
    const Bytes digits = Hex("31 32 33 34 35 36 37 38 39"), abc = Hex("61 62 63");
    EXPECT_EQ(CRC16Of(digits.data(), 9), 0x31C3);
    EXPECT_EQ(CRC16Of(abc.data(), 3), 0x9DD6);
    EXPECT_EQ(CRC8Of(digits.data(), 9), 0x07);
    EXPECT_EQ(CRC8Of(abc.data(), 3), 0x35);
    EXPECT_EQ(Sum8Of(abc.data(), 3), 0x26);
    EXPECT_EQ(CRC32Of(digits.data(), 9), 0x89A1897Fu);
}

TEST_F(ChecksTest, TablesGiveTheBitwiseRegisterForAnyData) {
    std::mt19937 rng(12345);
    for (int round = 0; round < 200; ++round) {
        Bytes data(rng() % 600);
        for (auto& b : data)
            b = static_cast<uint8_t>(rng());
        uint8_t r8 = 0;
        uint16_t r16 = 0;
        uint32_t r32 = 0;
        for (uint8_t b : data) {
            CRC8(r8, b);
            CRC16(r16, b);
            CRC32(r32, b);
        }
        const int n = static_cast<int>(data.size());
        ASSERT_EQ(CRC8Of(data.data(), n), r8) << "seed 12345 round " << round;
        ASSERT_EQ(CRC16Of(data.data(), n), r16) << "seed 12345 round " << round;
        ASSERT_EQ(CRC16OfTables(data.data(), n), r16) << "seed 12345 round " << round;
        ASSERT_EQ(CRC32Of(data.data(), n), r32) << "seed 12345 round " << round;
    }
}

// CRC-16 over every length up to a long packet's, and from every alignment: the sixteen-byte
// folding where the processor has it, its hand-over to the tables for the last bytes, and the
// tables alone.
TEST_F(ChecksTest, CRC16OfEveryLengthAndAlignmentIsTheBitwiseRegister) {
    std::mt19937 rng(777);
    Bytes data(600);
    for (auto& b : data)
        b = static_cast<uint8_t>(rng());
    for (int start = 0; start < 16; ++start) {
        uint16_t r16 = 0;
        for (int n = 0; start + n <= static_cast<int>(data.size()); ++n) {
            ASSERT_EQ(CRC16Of(data.data() + start, n), r16)
                << "seed 777 start " << start << " n " << n;
            ASSERT_EQ(CRC16OfTables(data.data() + start, n), r16)
                << "start " << start << " n " << n;
            if (start + n < static_cast<int>(data.size())) CRC16(r16, data[start + n]);
        }
    }
}

// Known packets of several methods, completed by WriteErrorBytes from their bytes before the check.
TEST_F(ChecksTest, WriteErrorBytesCompletesKnownPackets) {
    const char* packets[] = {
        "54 51 41 04 01 00 48 BA", // EDM 4, CRC16 0x48BA
        "54 51 21 04 01 00 77",    // EDM 2, sum
        "54 51 31 04 01 00 2E",    // EDM 3, CRC8
        "54 51 41 01 04 00 5C BF", // address bytes swapped: the CRC16 notices
        "54 51 21 01 04 00 77",    // ... the sum does not
        "54 00 20 20",             // EDM 2, header only: the sum of 00 20
        "54 90 01 01 2C 05 07",    // EDM 0: no check bytes
    };
    for (const char* text : packets) {
        const Bytes want = Hex(text);
        PacketRecord p = MakePacket(want);
        const int k = EDMSize[(want[2] >> 4) & 7];
        for (int i = 1; i <= k; ++i)
            p.PacketBytes[want.size() - i] = 0xEE;
        WriteErrorBytes(p);
        EXPECT_EQ(ToHex(BytesOf(p)), ToHex(want));
        EXPECT_TRUE(NoErrors(p)) << text;
    }
}

TEST_F(ChecksTest, EveryChangedBitIsCaughtByTheSumAndTheCrcs) {
    for (uint8_t edm : {2, 3, 4, 5}) {
        // Destination 0x1234, source 0x56, three data bytes.
        PacketRecord p = MakePacket(Hex("54 90 00 12 34 56 0A 14 1E"));
        p.PacketBytes[2] = static_cast<uint8_t>(edm << 4 | 3);
        p.NumOfBytes = static_cast<int16_t>(9 + EDMSize[edm]);
        WriteErrorBytes(p);
        ASSERT_TRUE(NoErrors(p));
        // Every bit after the header: addresses, data and check bytes.
        for (int pos = 3; pos < p.NumOfBytes; ++pos) {
            for (int bit = 0; bit < 8; ++bit) {
                PacketRecord q = p;
                q.PacketBytes[pos] ^= static_cast<uint8_t>(1 << bit);
                EXPECT_FALSE(NoErrors(q))
                    << "EDM " << int(edm) << " offset " << pos << " bit " << bit;
            }
        }
        PacketRecord q = p;
        q.PacketBytes[0] = 0x00; // the sync byte is not covered
        EXPECT_TRUE(NoErrors(q));
    }
}

TEST_F(ChecksTest, MethodsWithoutCheckBytesAlwaysPass) {
    for (uint8_t edm : {0, 1, 6, 7}) {
        PacketRecord p = MakePacket(Hex("54 00 01 FF"));
        p.PacketBytes[2] = static_cast<uint8_t>(edm << 4 | 1);
        for (int v = 0; v < 256; v += 51) {
            p.PacketBytes[3] = static_cast<uint8_t>(v);
            EXPECT_TRUE(NoErrors(p)) << int(edm);
        }
    }
}

TEST_F(ChecksTest, ReceiveCheckTracesTheRecomputedBytes) {
    const struct {
        const char* packet;
        std::vector<std::string> tail;
    } cases[] = {
        {"54 51 21 04 01 00 77",
         {Line("CalcSum8", "SumByte=", 0x77), Line("NoErrors,Sum8Test", "ErrB1=", 0x77)}},
        {"54 51 31 04 01 00 2E",
         {Line("CalcCRC8", "CRC=", 0x2E), Line("NoErrors,CRC8Test", "ErrB1=", 0x2E)}},
        {"54 51 41 04 01 00 48 BA",
         {Line("NoErrors,CRC16Test", "ErrB1=", 0xBA), Line("NoErrors,CRC16Test", "ErrB2=", 0x48)}},
        {"54 51 51 04 01 00 00 00 00 00",
         {}}, // EDM 5: recomputed low bytes under the CRC16 section
    };
    for (const auto& c : cases) {
        unlink("Debug.log");
        SetDebugMode(1);
        const bool ok = NoErrors(MakePacket(Hex(c.packet)));
        SetDebugMode(0);
        auto lines = TraceLines();
        lines.pop_back(); // the OFF line
        ASSERT_GE(lines.size(), c.tail.size());
        EXPECT_EQ(std::vector<std::string>(lines.end() - c.tail.size(), lines.end()), c.tail)
            << c.packet;
        if (c.tail.empty()) {
            // 51 41 04 01 00 -> CRC32 register, printed signed per byte; the last two lines name
            // its two low bytes.
            PacketRecord p = MakePacket(Hex(c.packet));
            const uint32_t crc = CRC32Of(&p.PacketBytes[1], 5);
            EXPECT_FALSE(ok);
            EXPECT_EQ(lines[lines.size() - 3], Line("CRC32", "CRC32=", static_cast<int32_t>(crc)));
            EXPECT_EQ(lines[lines.size() - 2], Line("NoErrors,CRC16Test", "ErrB1=", crc & 0xFF));
            EXPECT_EQ(lines[lines.size() - 1],
                      Line("NoErrors,CRC16Test", "ErrB2=", (crc >> 8) & 0xFF));
        } else {
            EXPECT_TRUE(ok);
        }
    }
}

} // namespace
} // namespace kivo::test
