#include "capture.h"
#include "event_format.h"
#include "pcapng.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using namespace kivo::tools;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes SampleCapture() {
    Bytes file = PcapngHeader("/dev/ttyUSB0", 9600);
    for (const auto& [t, bytes, comment] : std::vector<std::tuple<int64_t, Bytes, std::string>>{
             {1766534400123456, {0x4D}, "junk"},
             {1766534400124000, {0x54, 0x51, 0x41, 0x04, 0x01, 0x00, 0x48, 0xBA}, "good"},
             {1766534401000001, {0x54, 0x00, 0x00}, ""}}) {
        const Bytes block = PcapngPacketBlock(t, bytes, comment);
        file.insert(file.end(), block.begin(), block.end());
    }
    return file;
}

} // namespace

TEST(Pcapng, WrittenCaptureReadsBack) {
    const Bytes file = SampleCapture();
    Capture c;
    std::string error;
    ASSERT_TRUE(ReadPcapng(file, &c, &error)) << error;
    EXPECT_EQ(c.Device, "/dev/ttyUSB0");
    EXPECT_EQ(c.Description, "KIVO serial line /dev/ttyUSB0 at 9600 baud 8N1");
    ASSERT_EQ(c.Records.size(), 3u);
    EXPECT_EQ(c.Records[0].TimeUs, 1766534400123456);
    EXPECT_EQ(c.Records[0].Bytes, Bytes{0x4D});
    EXPECT_EQ(c.Records[0].Comment, "junk");
    EXPECT_EQ(c.Records[1].Bytes.size(), 8u);
    EXPECT_EQ(c.Records[1].Comment, "good");
    EXPECT_EQ(c.Records[2].TimeUs, 1766534401000001);
    EXPECT_EQ(c.Records[2].Comment, "");
}

// The block layout as Wireshark reads it: type, total length before and after, 32-bit
// alignment, the link type and the time-stamp resolution option.
// The outage mark: a second comment on a record, read back apart from its status, also by a
// reader that takes the first comment as the status whichever order they come in.
TEST(Pcapng, GapCommentReadsBackBesideTheStatus) {
    const std::string gap = std::string(GapPrefix) + "the device was away from x for 2.000 s";
    Bytes file = PcapngHeader("/dev/ttyUSB0", 9600);
    for (const Bytes& block : {PcapngPacketBlock(1, {0x4D}, "preamble", gap),
                               PcapngPacketBlock(2, {0x4D}, "preamble")}) {
        file.insert(file.end(), block.begin(), block.end());
    }
    Capture c;
    std::string error;
    ASSERT_TRUE(ReadPcapng(file, &c, &error)) << error;
    ASSERT_EQ(c.Records.size(), 2u);
    EXPECT_EQ(c.Records[0].Comment, "preamble");
    EXPECT_EQ(c.Records[0].Gap, gap);
    EXPECT_EQ(c.Records[1].Comment, "preamble");
    EXPECT_EQ(c.Records[1].Gap, "");
}

TEST(Pcapng, BlockLayout) {
    const Bytes h = PcapngHeader("d", 9600);
    ASSERT_GE(h.size(), 28u);
    EXPECT_EQ(Bytes(h.begin(), h.begin() + 4), (Bytes{0x0A, 0x0D, 0x0D, 0x0A}));
    const size_t shb = h[4] | h[5] << 8;
    EXPECT_EQ(shb % 4, 0u);
    EXPECT_EQ(Bytes(h.begin() + 8, h.begin() + 12), (Bytes{0x4D, 0x3C, 0x2B, 0x1A}));
    EXPECT_EQ(h[shb], 1) << "interface description follows";
    EXPECT_EQ(h[shb + 8] | h[shb + 9] << 8, 147) << "LINKTYPE_USER0";
    const Bytes epb = PcapngPacketBlock(1, {1, 2, 3, 4, 5}, "good");
    EXPECT_EQ(epb.size() % 4, 0u);
    EXPECT_EQ(epb.size(), static_cast<size_t>(epb[4]));
    EXPECT_EQ(epb[epb.size() - 4], epb[4]);
}

// A damaged or foreign file is an error with a reason, never a crash or a wrong packet: cut at
// every length, a foreign link type, big-endian and nanosecond files read right.
TEST(Pcapng, DamagedAndForeignFiles) {
    const Bytes file = SampleCapture();
    for (size_t n = 0; n < file.size(); ++n) {
        Capture c;
        std::string error;
        const Bytes cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(n));
        const bool ok = ReadPcapng(cut, &c, &error);
        // Cut between blocks it reads the blocks before the cut; inside a block it fails.
        if (ok)
            EXPECT_LE(c.Records.size(), 3u);
        else
            EXPECT_FALSE(error.empty()) << n;
    }

    Bytes foreign = file;
    const size_t shb = foreign[4];
    foreign[shb + 8] = 1; // Ethernet
    Capture c;
    std::string error;
    EXPECT_FALSE(ReadPcapng(foreign, &c, &error));
    EXPECT_NE(error.find("link type 1"), std::string::npos) << error;

    // Big-endian section, nanosecond resolution, one packet 54 00 00 at 1.5 s.
    const Bytes be = {0x0A, 0x0D, 0x0D, 0x0A, 0,    0,    0,    28,   0x1A, 0x2B, 0x3C, 0x4D,
                      0,    1,    0,    0,                                                  // SHB
                      0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0,    0,    0,    28, //
                      0,    0,    0,    1,    0,    0,    0,    32,   0,    147,  0,    0,
                      0,    0,    0,    0, // IDB
                      0,    9,    0,    1,    9,    0,    0,    0,    0,    0,    0,    0,
                      0,    0,    0,    32, // tsresol 9
                      0,    0,    0,    6,    0,    0,    0,    36,   0,    0,    0,    0,
                      0,    0,    0,    0, // EPB
                      0x59, 0x68, 0x2F, 0x00, 0,    0,    0,    3,    0,    0,    0,    3,
                      0x54, 0,    0,    0,    0,    0,    0,    36};
    ASSERT_TRUE(ReadPcapng(be, &c, &error)) << error;
    ASSERT_EQ(c.Records.size(), 1u);
    EXPECT_EQ(c.Records[0].TimeUs, 1500000);
    EXPECT_EQ(c.Records[0].Bytes, (Bytes{0x54, 0, 0}));
}

TEST(Replay, OffsetsKeepTheSpacingScaledBySpeed) {
    auto records = [](std::vector<int64_t> times) {
        std::vector<CaptureRecord> r;
        for (int64_t t : times)
            r.push_back({t, {0x54}, ""});
        return r;
    };
    struct Case {
        std::vector<int64_t> times;
        double speed;
        std::vector<int64_t> offsets;
    } cases[] = {
        {{1000, 1000, 251000, 351000}, 1, {0, 0, 250000, 350000}},
        {{1000, 251000, 351000}, 2, {0, 125000, 175000}},
        {{1000, 251000}, 0.5, {0, 500000}},
        // A record stamped before the one ahead of it goes out right after it.
        {{5000, 4000, 9000}, 1, {0, 0, 4000}},
        {{}, 1, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ReplayOffsets(records(c.times), c.speed), c.offsets);
}

TEST(Replay, ByteTimesSpreadAReadOverCharacterTimes) {
    // 9600 baud: 10 bits a character, 1041 us.
    EXPECT_EQ(ByteTimes(3, 10000, 9600, 0), (std::vector<int64_t>{7918, 8959, 10000}));
    // Never before the previous read's last byte.
    EXPECT_EQ(ByteTimes(3, 10000, 9600, 9500), (std::vector<int64_t>{9500, 9500, 10000}));
    // Baud 0 (a pseudo-terminal): every byte at the read's time.
    EXPECT_EQ(ByteTimes(2, 10000, 0, 0), (std::vector<int64_t>{10000, 10000}));
}

// Time stamps at the ends of their range, as a damaged or hostile file may hold them, read,
// analyze, schedule and print without overflow (the sanitizer build checks the arithmetic).
TEST(Pcapng, ExtremeTimeStamps) {
    Bytes file = PcapngHeader("d", 9600);
    const std::vector<uint8_t> packet = {0x54, 0x51, 0x41, 0x04, 0x01, 0x00, 0x48, 0xBA};
    for (int64_t t : {INT64_MAX, INT64_MIN, int64_t{0}, INT64_MAX - 3}) {
        const Bytes b = PcapngPacketBlock(t, packet, "");
        file.insert(file.end(), b.begin(), b.end());
    }
    Capture c;
    std::string error;
    ASSERT_TRUE(ReadPcapng(file, &c, &error)) << error;
    ASSERT_EQ(c.Records.size(), 4u);
    EXPECT_EQ(c.Records[0].TimeUs, INT64_MAX);
    EXPECT_EQ(c.Records[1].TimeUs, INT64_MIN);
    std::vector<Event> events;
    AnalyzeCapture(c, Framing{}, 9600, &events);
    ASSERT_EQ(events.size(), 4u);
    for (size_t i = 1; i < events.size(); ++i) {
        EXPECT_FALSE(EventLine(events[i], {TimeMode::Delta, true}, events[i - 1].TimeUs).empty());
        EXPECT_FALSE(EventJson(events[i]).empty());
    }
    const std::vector<int64_t> at = ReplayOffsets(c.Records, 0.001);
    for (size_t i = 1; i < at.size(); ++i)
        EXPECT_GE(at[i], at[i - 1]);
}
