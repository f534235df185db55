// Runs every record of docs/vectors.txt through the library, so that the wire-format reference
// and the library cannot drift apart: the documented check parameters must reproduce the check
// bytes of every packet, SendData must build each packet from its fields, and the receiver must
// decode, reject and count exactly as the vectors say.
#include <kivo/kivo.h>
#include <kivo/wire.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Carriage returns count as blanks too, so a file with CRLF line ends reads like one with plain
// LF. A string of blanks alone returns early, since substr would throw when given npos as its
// start.
std::string Trim(const std::string& s) {
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string::npos) return "";
    return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

// Items are split at white space and read in base 16, so "54 51" gives {0x54, 0x51}; a lone "-"
// stands for no bytes. An item that is not a number makes stoul throw, which fails the test.
Bytes ParseHex(const std::string& text) {
    Bytes out;
    if (Trim(text) == "-") return out;
    std::istringstream in(text);
    std::string item;
    while (in >> item)
        out.push_back(static_cast<uint8_t>(std::stoul(item, nullptr, 16)));
    return out;
}

struct Record {
    // The 1-based line number in the file, for failure messages.
    int Line;
    std::vector<std::string> Columns; // trimmed; Columns[0] is the kind
};

// Opens the file afresh on each call and keeps the records whose first column equals kind. Finding
// none counts as a failure, because the callers loop over the result and would otherwise pass
// without testing anything.
std::vector<Record> ReadVectors(const char* kind) {
    std::ifstream in(KIVO_VECTORS_FILE);
    EXPECT_TRUE(in) << "cannot open " << KIVO_VECTORS_FILE;
    std::vector<Record> records;
    std::string line;
    // The count goes up in the loop header, so blank lines and # lines skipped by continue are
    // still counted.
    for (int number = 1; std::getline(in, line); ++number) {
        line = Trim(line);
        if (line.empty() || line[0] == '#') continue;
        Record r{number, {}};
        std::istringstream columns(line);
        std::string column;
        // An empty column between two bars is kept as "", so the later columns hold their
        // positions. The line is not empty here, so at least one column is read and Columns[0]
        // exists.
        while (std::getline(columns, column, '|'))
            r.Columns.push_back(Trim(column));
        if (r.Columns[0] == kind) records.push_back(r);
    }
    EXPECT_FALSE(records.empty()) << "no '" << kind << "' records in " << KIVO_VECTORS_FILE;
    return records;
}

// A check method in the usual parameter form: the register shifts left by one per bit with the
// normal-form polynomial; refin/refout reflect each input byte and the final register.
struct CheckMethod {
    int Width = 0;
    bool Sum = false;
    uint32_t Poly = 0, Init = 0, XorOut = 0;
    bool RefIn = false, RefOut = false;
};

// Bit i moves to width - 1 - i: Reflect(0x06, 8) is 0x60. Bits at width and above are dropped.
uint32_t Reflect(uint32_t value, int width) {
    uint32_t r = 0;
    for (int i = 0; i < width; ++i)
        if ((value >> i) & 1) r |= 1u << (width - 1 - i);
    return r;
}

uint32_t Compute(const CheckMethod& m, const uint8_t* data, size_t n) {
    // The sum may run past a byte; cutting it at the end gives the same result as adding modulo
    // 256. From Init 0, 0xFF + 0x02 = 0x101 leaves 0x01, and XorOut is applied after that cut.
    if (m.Sum) {
        uint32_t sum = m.Init;
        for (size_t i = 0; i < n; ++i)
            sum += data[i];
        return (sum & 0xFF) ^ m.XorOut;
    }
    const uint32_t top = 1u << (m.Width - 1);
    // Shifting a 32-bit value by 32 is undefined, so that width has its mask written out. Width 16
    // gives 0xFFFF.
    const uint32_t mask = m.Width == 32 ? 0xFFFFFFFFu : (1u << m.Width) - 1;
    uint32_t reg = m.Init;
    for (size_t i = 0; i < n; ++i) {
        const uint32_t b = m.RefIn ? Reflect(data[i], 8) : data[i];
        // Lines the byte up with the top of the register: at width 16, 0x31 enters as 0x3100.
        // Width must be at least 8, or the shift count would wrap around.
        reg ^= b << (m.Width - 8);
        // A set top bit is shifted out and the polynomial folded in. At width 8 with polynomial
        // 0x07, 0x80 becomes 0x100 ^ 0x07 = 0x107, which the mask cuts to 0x07.
        for (int k = 0; k < 8; ++k)
            reg = (reg & top) ? ((reg << 1) ^ m.Poly) & mask : (reg << 1) & mask;
    }
    // Reflection comes before XorOut; the other way round, an XorOut that is not symmetric would
    // give a different value.
    if (m.RefOut) reg = Reflect(reg, m.Width);
    return (reg ^ m.XorOut) & mask;
}

// The key is column 1, which the packet test looks up by a packet's Edm. If two records share a
// number, the later one wins.
std::map<int, CheckMethod> CheckMethods() {
    std::map<int, CheckMethod> methods;
    for (const Record& r : ReadVectors("check")) {
        CheckMethod m;
        m.Width = std::stoi(r.Columns[3]);
        m.Sum = r.Columns[4] == "sum";
        // For a sum this column holds a word, which stoul would throw on, so Poly stays 0.
        if (!m.Sum) m.Poly = static_cast<uint32_t>(std::stoul(r.Columns[4], nullptr, 16));
        m.Init = static_cast<uint32_t>(std::stoul(r.Columns[5], nullptr, 16));
        m.RefIn = r.Columns[6] == "true";
        m.RefOut = r.Columns[7] == "true";
        m.XorOut = static_cast<uint32_t>(std::stoul(r.Columns[8], nullptr, 16));
        methods[std::stoi(r.Columns[1])] = m;
    }
    return methods;
}

// The members stand in the order of columns 1 to 8, which the brace initialisation in
// PacketVectors relies on.
struct PacketVector {
    std::string Name;
    Bytes Wire;
    int32_t Destination, Source;
    uint8_t Ack, Cmd, Edm;
    Bytes Data; // DB1 first
};

std::vector<PacketVector> PacketVectors() {
    std::vector<PacketVector> out;
    for (const Record& r : ReadVectors("packet")) {
        // A record with the wrong number of columns fails the test but is then skipped, so no
        // index runs past the end and the remaining records are still tried.
        EXPECT_EQ(r.Columns.size(), 9u) << "line " << r.Line;
        if (r.Columns.size() != 9) continue;
        out.push_back({r.Columns[1], ParseHex(r.Columns[2]), std::stoi(r.Columns[3]),
                       std::stoi(r.Columns[4]), static_cast<uint8_t>(std::stoi(r.Columns[5])),
                       static_cast<uint8_t>(std::stoi(r.Columns[6])),
                       static_cast<uint8_t>(std::stoi(r.Columns[7])), ParseHex(r.Columns[8])});
    }
    return out;
}

// Empties the three queues, so that each case sees only its own packets.
void Drain() {
    PacketRecord p;
    RXDataRecord d;
    // Each getter takes one record out and returns 0 once its queue is empty.
    while (GetTXPacket(&p) != 0) {
    }
    while (GetRXData(&d) != 0) {
    }
    while (GetSPYData(&d) != 0) {
    }
}

// The counters are not reset between cases, so the tests take one snapshot before feeding and one
// after and compare the differences.
StatisticsRecord Stats() {
    StatisticsRecord s;
    GetStatistics(&s);
    return s;
}

void Feed(const Bytes& bytes) {
    for (uint8_t b : bytes)
        RXByteIn(b);
}

// Check bytes of an EDM as the check records give them: width / 8 for a method listed, none for
// an EDM without a record.
size_t CheckWidth(uint8_t edm) {
    for (const Record& r : ReadVectors("check"))
        if (std::stoi(r.Columns[1]) == (edm & 7))
            return static_cast<size_t>(std::stoi(r.Columns[3]) / 8);
    return 0;
}

// The wire table that the library, the tools and the firmware read says per EDM what the check
// records say: its check bytes, and for a method with a check its name; every other EDM has no
// check ("none").
TEST(Vectors, WireTableRowsAreTheCheckRecords) {
    std::map<int, std::string> names;
    for (const Record& r : ReadVectors("check"))
        names[std::stoi(r.Columns[1])] = r.Columns[2];
    for (uint8_t edm = 0; edm < 8; ++edm) {
        SCOPED_TRACE(static_cast<int>(edm));
        const kivo::wire::Method& m = kivo::wire::Methods[edm];
        EXPECT_EQ(m.CheckBytes, CheckWidth(edm));
        EXPECT_EQ(m.Kind == kivo::wire::Check::None, m.CheckBytes == 0);
        EXPECT_EQ(m.Name, names.count(edm) ? names[edm] : std::string("none"));
        EXPECT_EQ((kivo::wire::CheckedMethods() >> edm) & 1, m.CheckBytes != 0 ? 1 : 0);
    }
}

TEST(Vectors, CheckParametersGiveTheirCheckValues) {
    // Written as single characters because a string literal would add a terminating zero, and
    // sizeof would then count ten bytes.
    const uint8_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    const std::map<int, CheckMethod> methods = CheckMethods();
    for (const Record& r : ReadVectors("check")) {
        SCOPED_TRACE(r.Columns[2]);
        const uint32_t expected = static_cast<uint32_t>(std::stoul(r.Columns[9], nullptr, 16));
        EXPECT_EQ(Compute(methods.at(std::stoi(r.Columns[1])), digits, sizeof digits), expected);
    }
}

TEST(Vectors, DocumentedChecksReproduceEveryPacketsCheckBytes) {
    const std::map<int, CheckMethod> methods = CheckMethods();
    for (const PacketVector& v : PacketVectors()) {
        SCOPED_TRACE(v.Name);
        const size_t width = CheckWidth(v.Edm);
        // The sync byte, two header bytes and the check must all be there, or the unsigned length
        // passed to Compute could wrap around.
        ASSERT_GE(v.Wire.size(), 3 + width);
        if (width == 0) continue;
        // Covered: HDB2 up to the byte before the check bytes; the value goes MSB first.
        const uint32_t value = Compute(methods.at(v.Edm), &v.Wire[1], v.Wire.size() - width - 1);
        // At width 2, a value of 0x1234 is expected as 0x12 and then 0x34, in the last two bytes
        // of the packet.
        for (size_t i = 0; i < width; ++i)
            EXPECT_EQ(v.Wire[v.Wire.size() - width + i],
                      static_cast<uint8_t>(value >> (8 * (width - 1 - i))))
                << "check byte " << i;
    }
}

TEST(Vectors, SendDataBuildsEachPacketFromItsFields) {
    for (const PacketVector& v : PacketVectors()) {
        SCOPED_TRACE(v.Name);
        Drain();
        // The record below is given no source address, so the vector's source has to be set as the
        // node's own address before SendData runs.
        SetMyAddress(v.Source);
        TXDataRecord tx;
        // Fields that the vectors do not name go in as zero rather than as stack contents.
        std::memset(&tx, 0, sizeof tx);
        tx.DestinationAddress = v.Destination;
        std::copy(v.Data.begin(), v.Data.end(), tx.DataBytes);
        tx.NumOfDataBytes = static_cast<int16_t>(v.Data.size());
        tx.EDM = v.Edm;
        tx.ACK = v.Ack;
        tx.CMD = v.Cmd;
        ASSERT_EQ(SendData(&tx), -1);
        // EDM 1 has no check bytes; the sender queues it three times instead.
        const int copies = v.Edm == 1 ? 3 : 1;
        for (int c = 0; c < copies; ++c) {
            PacketRecord p;
            ASSERT_EQ(GetTXPacket(&p), -1) << "copy " << c;
            EXPECT_EQ(Bytes(p.PacketBytes, p.PacketBytes + p.NumOfBytes), v.Wire) << "copy " << c;
        }
        PacketRecord extra;
        // One more read must find the queue empty, so a surplus packet fails the case as well.
        EXPECT_EQ(GetTXPacket(&extra), 0);
    }
    Drain();
}

void ExpectFields(const RXDataRecord& d, const PacketVector& v) {
    EXPECT_EQ(d.DestinationAddress, v.Destination);
    EXPECT_EQ(d.SourceAddress, v.Source);
    EXPECT_EQ(d.EDM, v.Edm);
    EXPECT_EQ(d.ACK, v.Ack);
    EXPECT_EQ(d.CMD, v.Cmd);
    // Fatal, because the next line builds its range from this count. An ASSERT in a helper leaves
    // only the helper, so the calling test goes on.
    ASSERT_EQ(d.NumOfDataBytes, static_cast<int16_t>(v.Data.size()));
    EXPECT_EQ(Bytes(d.DataBytes, d.DataBytes + d.NumOfDataBytes), v.Data);
}

// Each packet fed to a node of its destination address, and to a node of another address: the
// monitor queue decodes it either way, the Rx queue only where the address filter lets it in
// (exactly the own address, or broadcast 0).
TEST(Vectors, ReceiverDecodesAndFiltersEachPacket) {
    for (const PacketVector& v : PacketVectors()) {
        for (const bool addressed : {true, false}) {
            SCOPED_TRACE(v.Name + (addressed ? " at its destination" : " at another node"));
            Drain();
            // The second pass needs an address that is not the destination: 9, or 10 when the
            // destination is itself 9.
            const int32_t node = addressed ? v.Destination : (v.Destination == 9 ? 10 : 9);
            SetMyAddress(node);
            const StatisticsRecord before = Stats();
            Feed(v.Wire);
            const StatisticsRecord after = Stats();
            // A packet to 0 is still expected in the Rx queue at node 9, so broadcasts are
            // delivered in both passes.
            const bool delivered = v.Destination == node || v.Destination == 0;

            RXDataRecord d;
            ASSERT_EQ(GetSPYData(&d), -1);
            ExpectFields(d, v);
            EXPECT_EQ(GetRXData(&d), delivered ? -1 : 0);
            if (delivered) ExpectFields(d, v);
            // A packet kept out by the address filter is not a rejected one: both reject counters
            // stay put, while TotalBytes still grows by the full wire length.
            EXPECT_EQ(after.RejectedPackets - before.RejectedPackets, 0);
            EXPECT_EQ(after.RejectedBytes - before.RejectedBytes, 0);
            EXPECT_EQ(after.ReceivedPackets - before.ReceivedPackets, delivered ? 1 : 0);
            EXPECT_EQ(after.TotalBytes - before.TotalBytes, static_cast<int32_t>(v.Wire.size()));
        }
    }
    Drain();
}

// Each record must count as exactly one packet, seen and rejected, and must leave nothing in the
// monitor queue or the Rx queue.
TEST(Vectors, BadPacketsAreRejectedAndCounted) {
    SetMyAddress(4);
    for (const Record& r : ReadVectors("bad")) {
        SCOPED_TRACE(r.Columns[1]);
        Drain();
        const StatisticsRecord before = Stats();
        Feed(ParseHex(r.Columns[2]));
        const StatisticsRecord after = Stats();
        RXDataRecord d;
        EXPECT_EQ(GetSPYData(&d), 0);
        EXPECT_EQ(GetRXData(&d), 0);
        EXPECT_EQ(after.RejectedPackets - before.RejectedPackets, 1);
        EXPECT_EQ(after.TotalPackets - before.TotalPackets, 1);
        EXPECT_EQ(after.ReceivedPackets - before.ReceivedPackets, 0);
    }
}

TEST(Vectors, StreamsGiveTheirCounts) {
    SetMyAddress(4);
    for (const Record& r : ReadVectors("stream")) {
        SCOPED_TRACE(r.Columns[1]);
        // Checked before columns 3 to 5 are read as the expected good packets, rejected packets
        // and rejected bytes.
        ASSERT_EQ(r.Columns.size(), 6u);
        Drain();
        const StatisticsRecord before = Stats();
        Feed(ParseHex(r.Columns[2]));
        const StatisticsRecord after = Stats();
        int good = 0;
        RXDataRecord d;
        // Good packets are counted in the monitor queue, so packets addressed to nodes other than
        // 4 count too.
        while (GetSPYData(&d) != 0)
            ++good;
        EXPECT_EQ(good, std::stoi(r.Columns[3]));
        EXPECT_EQ(after.RejectedPackets - before.RejectedPackets, std::stoi(r.Columns[4]));
        EXPECT_EQ(after.RejectedBytes - before.RejectedBytes, std::stoi(r.Columns[5]));
    }
}

} // namespace
