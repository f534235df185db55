// Error detection: check values, known packets, detection of changed bytes, and the agreement
// of the table-driven and the traced bitwise registers.
#include "support.h"

#include "checks.h"
#include "header.h"

#include <cstdio>
#include <random>
#include <set>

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

// What the two 8-bit checks miss, measured by brute force over every error of each kind: one
// bit, one byte (all 255 masks) at every position, two bits, two bytes (all masks). Positions
// are offsets 1 to the check byte, the bytes the check covers and the check itself, with the
// packet's length held (an error in the header also changes the length or method a receiver
// reads, which is another matter). The figures stand in docs/reliability.md.
struct Missed {
    long Bits = 0, BitErrors = 0;   // one bit
    long Bytes = 0, ByteErrors = 0; // one byte, any mask
    std::set<int> Masks;            // the masks missed at a covered position
    long AtCheckByte = 0;           // one-byte errors of the check byte itself that were missed
    long BitPairs = 0, BitPairErrors = 0;
    std::set<int> PairDistances;            // how many bits apart the missed pairs' bits are
    long BytePairs = 0, BytePairErrors = 0; // two bytes ahead of the check byte
    long WithCheckPairs = 0, WithCheckPairErrors = 0; // one of them the check byte
};

Missed Measure(const Bytes& packet, bool crc) {
    const int n = static_cast<int>(packet.size());
    const auto passes = [&](const Bytes& q) {
        const uint8_t check = crc ? CRC8Of(&q[1], n - 2) : Sum8Of(&q[1], n - 2);
        return check == q[n - 1];
    };
    EXPECT_TRUE(passes(packet));
    Missed m;
    Bytes q = packet;
    for (int pos = 1; pos < n; ++pos) {
        for (int mask = 1; mask < 256; ++mask) {
            q[pos] ^= static_cast<uint8_t>(mask);
            const bool missed = passes(q);
            q[pos] = packet[pos];
            ++m.ByteErrors;
            m.Bytes += missed;
            if (missed && pos < n - 1) m.Masks.insert(mask);
            if (missed && pos == n - 1) ++m.AtCheckByte;
            if ((mask & (mask - 1)) == 0) {
                ++m.BitErrors;
                m.Bits += missed;
            }
        }
    }
    if (n > 40) return m; // two-bit and two-byte errors on the shorter packets only
    // Bits numbered as the line sends them, least significant first.
    const int bits = (n - 1) * 8;
    for (int i = 0; i < bits; ++i) {
        for (int j = i + 1; j < bits; ++j) {
            q[1 + i / 8] ^= static_cast<uint8_t>(1 << (i % 8));
            q[1 + j / 8] ^= static_cast<uint8_t>(1 << (j % 8));
            const bool missed = passes(q);
            q[1 + i / 8] = packet[1 + i / 8];
            q[1 + j / 8] = packet[1 + j / 8];
            ++m.BitPairErrors;
            if (missed) {
                ++m.BitPairs;
                m.PairDistances.insert(j - i);
            }
        }
    }
    if (n > 12) return m; // two-byte errors: 65,025 per pair
    for (int a = 1; a < n; ++a) {
        for (int b = a + 1; b < n; ++b) {
            for (int x = 1; x < 256; ++x) {
                for (int y = 1; y < 256; ++y) {
                    q[a] ^= static_cast<uint8_t>(x);
                    q[b] ^= static_cast<uint8_t>(y);
                    const bool missed = passes(q);
                    q[a] = packet[a];
                    q[b] = packet[b];
                    if (b == n - 1) {
                        ++m.WithCheckPairErrors;
                        m.WithCheckPairs += missed;
                    } else {
                        ++m.BytePairErrors;
                        m.BytePairs += missed;
                    }
                }
            }
        }
    }
    return m;
}

TEST_F(ChecksTest, WhatTheEightBitChecksMiss) {
    // Each packet in EDM 2 and EDM 3: header only; addresses and one data byte; two-byte
    // addresses and 16 data bytes; three-byte addresses and 512 data bytes.
    struct Shape {
        Bytes Before; // sync, header, addresses and data; the check byte follows
    };
    std::mt19937 rng(4242);
    std::vector<Shape> shapes = {{Hex("54 00 00")}, {Hex("54 51 01 04 01 00")}};
    Bytes mid = Hex("54 A0 09 12 34 56 78");
    for (int i = 0; i < 16; ++i)
        mid.push_back(static_cast<uint8_t>(rng()));
    Bytes big = Hex("54 F0 0E 12 34 56 65 43 21");
    for (int i = 0; i < 512; ++i)
        big.push_back(static_cast<uint8_t>(rng()));
    shapes.push_back({mid});
    shapes.push_back({big});
    for (const bool crc : {false, true}) {
        for (const Shape& shape : shapes) {
            Bytes bytes = shape.Before;
            bytes[2] = static_cast<uint8_t>((bytes[2] & 0x8F) | (crc ? 3 : 2) << 4);
            bytes.push_back(0);
            PacketRecord p = MakePacket(bytes);
            WriteErrorBytes(p);
            ASSERT_TRUE(NoErrors(p));
            const Bytes packet = BytesOf(p);
            const long covered = static_cast<long>(packet.size()) - 2;
            SCOPED_TRACE((crc ? "CRC-8, " : "sum, ") + std::to_string(packet.size()) + " bytes");
            const Missed m = Measure(packet, crc);

            EXPECT_EQ(m.BitErrors, (covered + 1) * 8);
            EXPECT_EQ(m.Bits, 0) << "every one-bit error is caught";
            EXPECT_EQ(m.ByteErrors, (covered + 1) * 255);
            EXPECT_EQ(m.AtCheckByte, 0);
            if (crc) {
                // Three masks at every covered position, whatever the data.
                EXPECT_EQ(m.Bytes, covered * 3);
                EXPECT_EQ(m.Masks, (std::set<int>{0x63, 0xA5, 0xC6}));
                // Two bits are missed exactly when they lie a multiple of 10 bits apart and
                // neither is one of the last two bits the line sends.
                if (m.BitPairErrors > 0) {
                    const long ahead = (covered + 1) * 8 - 2;
                    long expected = 0;
                    for (long d = 10; d < ahead; d += 10)
                        expected += ahead - d;
                    EXPECT_EQ(m.BitPairs, expected);
                }
                for (int d : m.PairDistances)
                    EXPECT_EQ(d % 10, 0) << d;
                // Two bytes: 1,017 of each pair's 65,025 errors ahead of the check byte (1 in
                // 64), 252 of them when one of the two is the check byte.
                if (m.BytePairErrors + m.WithCheckPairErrors > 0) {
                    EXPECT_EQ(m.BytePairs, 1017 * covered * (covered - 1) / 2);
                    EXPECT_EQ(m.WithCheckPairs, 252 * covered);
                }
            } else {
                EXPECT_EQ(m.Bytes, 0) << "every one-byte error is caught";
                // Two bytes: exactly 1 in 255, wherever they are.
                if (m.BytePairErrors + m.WithCheckPairErrors > 0) {
                    EXPECT_EQ(m.BytePairs * 255, m.BytePairErrors);
                    EXPECT_EQ(m.WithCheckPairs * 255, m.WithCheckPairErrors);
                }
            }
            std::string line =
                std::string(crc ? "CRC-8" : "sum") + ", " + std::to_string(packet.size()) +
                " bytes: 1 bit " + std::to_string(m.Bits) + "/" + std::to_string(m.BitErrors) +
                ", 1 byte " + std::to_string(m.Bytes) + "/" + std::to_string(m.ByteErrors);
            if (m.BitPairErrors > 0)
                line += ", 2 bits " + std::to_string(m.BitPairs) + "/" +
                        std::to_string(m.BitPairErrors);
            if (m.BytePairErrors > 0)
                line += ", 2 bytes " + std::to_string(m.BytePairs) + "/" +
                        std::to_string(m.BytePairErrors) + ", with the check byte " +
                        std::to_string(m.WithCheckPairs) + "/" +
                        std::to_string(m.WithCheckPairErrors);
            std::printf("%s\n", line.c_str());
        }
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
