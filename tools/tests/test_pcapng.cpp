#include "capture.h"
#include "event_format.h"
#include "pcapng.h"

#include "cli.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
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

namespace {

void WriteBytes(int fd, const Bytes& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

// Everything a CaptureFile gives: "refused: MESSAGE" when opening fails, otherwise the count it
// knew ahead ("3 known" or "stream"), the records read, and the message that ended the reading.
std::string ReadThrough(const std::string& path) {
    try {
        CaptureFile file(path);
        std::string out = file.Count() ? std::to_string(*file.Count()) + " known" : "stream";
        CaptureRecord rec;
        size_t records = 0;
        try {
            while (file.Next(&rec))
                ++records;
        } catch (const Failure& e) {
            return out + ", " + std::to_string(records) + " records, then: " + e.what();
        }
        return out + ", " + std::to_string(records) + " records";
    } catch (const Failure& e) {
        return std::string("refused: ") + e.what();
    }
}

} // namespace

// The capture reader on what a user may hand it instead of a capture file. Memory stays bounded
// by one block: /dev/zero and a 1 GB sparse file end at their first bad block, a block that
// announces more than the bound is refused before it is read. A regular file is checked whole
// before a record is used; a stream (a FIFO, standard input) gives its records up to the damage.
TEST(CaptureFile, OddInputs) {
    char dir[] = "/tmp/kivo-capture-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string d = dir;
    const Bytes good = SampleCapture();
    Bytes damaged = good;
    for (uint8_t b : {0x06, 0, 0, 0, 0x0D, 0, 0, 0, 0, 0, 0, 0}) // an EPB of length 13
        damaged.push_back(b);
    const std::string at = std::to_string(good.size());
    auto file = [&](const std::string& name, const Bytes& bytes) {
        std::ofstream(d + "/" + name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        return d + "/" + name;
    };
    // A stream written by another thread, into a FIFO or standard input.
    std::thread writer;
    auto fifo = [&](const Bytes& bytes) {
        const std::string path = d + "/fifo";
        unlink(path.c_str());
        EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
        writer = std::thread([path, bytes] {
            const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
            WriteBytes(fd, bytes);
            close(fd);
        });
        return path;
    };
    int savedStdin = -1;
    auto stdinWith = [&](const Bytes& bytes) {
        int p[2];
        EXPECT_EQ(pipe(p), 0);
        savedStdin = dup(STDIN_FILENO);
        dup2(p[0], STDIN_FILENO);
        close(p[0]);
        writer = std::thread([fd = p[1], bytes] {
            WriteBytes(fd, bytes);
            close(fd);
        });
        return std::string("-");
    };
    auto withBlock = [&](uint32_t total) {
        Bytes b = good;
        for (int i = 0; i < 4; ++i)
            b.push_back(i == 0 ? 6 : 0); // an EPB
        for (int i = 0; i < 4; ++i)
            b.push_back(static_cast<uint8_t>(total >> (8 * i)));
        b.insert(b.end(), 4, 0); // the block's first bytes: no more of it is read
        return b;
    };
    const uint32_t most = static_cast<uint32_t>(MaxPcapngBlock);
    const Bytes largest = PcapngPacketBlock(1, Bytes(most - 32, 0x54), "");
    ASSERT_EQ(largest.size(), most);
    Bytes withLargest = good;
    withLargest.insert(withLargest.end(), largest.begin(), largest.end());

    const struct {
        const char* Name;
        std::function<std::string()> Make;
        std::string Result; // d stands in the messages for the test's directory
    } cases[] = {
        {"a regular file", [&] { return file("good", good); }, "3 known, 3 records"},
        {"a damaged regular file", [&] { return file("damaged", damaged); },
         "refused: D/damaged: bad block length at byte " + at},
        {"a FIFO", [&] { return fifo(good); }, "stream, 3 records"},
        {"a damaged FIFO", [&] { return fifo(damaged); },
         "stream, 3 records, then: D/fifo: bad block length at byte " + at},
        {"standard input", [&] { return stdinWith(good); }, "stream, 3 records"},
        {"damaged standard input", [&] { return stdinWith(damaged); },
         "stream, 3 records, then: standard input: bad block length at byte " + at},
        {"a directory", [&] { return d; }, "refused: D: is a directory, not a capture"},
        {"/dev/zero", [] { return std::string("/dev/zero"); },
         "stream, 0 records, then: /dev/zero: not a pcapng file (no section header) at byte 0"},
        {"a 1 GB sparse file",
         [&] {
             const std::string path = file("sparse", good);
             EXPECT_EQ(truncate(path.c_str(), off_t{1} << 30), 0);
             return path;
         },
         "refused: D/sparse: bad block length at byte " + at},
        {"a block of the largest length", [&] { return file("largest", withLargest); },
         "4 known, 4 records"},
        {"a block four bytes longer", [&] { return file("longer", withBlock(most + 4)); },
         "refused: D/longer: block of 16777220 bytes, more than the 16777216 a block may have, "
         "at byte " +
             at},
        {"a block of 4 GB", [&] { return file("huge", withBlock(0xFFFFFFFC)); },
         "refused: D/huge: block of 4294967292 bytes, more than the 16777216 a block may have, "
         "at byte " +
             at},
    };
    for (const auto& c : cases) {
        std::string got = ReadThrough(c.Make());
        if (writer.joinable()) writer.join();
        if (savedStdin >= 0) {
            dup2(savedStdin, STDIN_FILENO);
            close(savedStdin);
            savedStdin = -1;
        }
        for (size_t p; (p = got.find(d)) != std::string::npos;)
            got.replace(p, d.size(), "D");
        EXPECT_EQ(got, c.Result) << c.Name;
    }
    for (const char* name : {"good", "damaged", "fifo", "sparse", "largest", "longer", "huge"})
        unlink((d + "/" + name).c_str());
    rmdir(dir);
}
