#include "support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace kivo::test {

Bytes Hex(const std::string& text) {
    Bytes out;
    std::istringstream in(text);
    std::string word;
    while (in >> word)
        out.push_back(static_cast<uint8_t>(std::stoul(word, nullptr, 16)));
    return out;
}

std::string ToHex(const uint8_t* data, std::size_t n) {
    std::string s;
    // Room for a space, two hex digits and the terminating zero; {0x54, 0x0A} gives "54 0A".
    char buf[4];
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", data[i]);
        s += buf;
    }
    return s;
}

std::string ToHex(const Bytes& b) {
    return ToHex(b.data(), b.size());
}

PacketRecord MakePacket(const Bytes& bytes) {
    PacketRecord p;
    std::memset(&p, 0, sizeof p);
    p.NumOfBytes = static_cast<int16_t>(bytes.size());
    // An empty vector may hand out a null pointer, which memcpy must not be given even for zero
    // bytes.
    if (!bytes.empty()) std::memcpy(p.PacketBytes, bytes.data(), bytes.size());
    return p;
}

Bytes BytesOf(const PacketRecord& p) {
    return Bytes(p.PacketBytes, p.PacketBytes + p.NumOfBytes);
}

TXDataRecord MakeTX(int32_t destination, const Bytes& data, uint8_t edm, uint8_t ack, uint8_t cmd) {
    TXDataRecord tx;
    std::memset(&tx, 0, sizeof tx);
    tx.DestinationAddress = destination;
    if (!data.empty()) std::memcpy(tx.DataBytes, data.data(), data.size());
    tx.NumOfDataBytes = static_cast<int16_t>(data.size());
    tx.EDM = edm;
    tx.ACK = ack;
    tx.CMD = cmd;
    return tx;
}

int16_t Feed(const Bytes& bytes) {
    // Also the result for empty input, when RXByteIn is not called at all.
    int16_t r = -1;
    for (uint8_t b : bytes)
        r = RXByteIn(b);
    return r;
}

StatisticsRecord Stats() {
    StatisticsRecord s;
    GetStatistics(&s);
    return s;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool FileExists(const std::string& path) {
    struct stat st;
    // lstat does not follow links, so a dangling symbolic link still counts as existing.
    return lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> TraceLines() {
    const std::string text = ReadFile("Debug.log");
    std::vector<std::string> lines;
    std::size_t start = 0;
    // "a\r\nb\r\n" moves start from 0 to 3 to 6, the size, and yields "a" and "b".
    while (start < text.size()) {
        const std::size_t end = text.find("\r\n", start);
        if (end == std::string::npos) {
            ADD_FAILURE() << "trace file ends without CR LF: " << text.substr(start);
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

std::string Line(const std::string& section, const std::string& text, int32_t value) {
    return "Section:" + section + " " + text + " " + std::to_string(value);
}

void ResetLibrary() {
    std::memset(&detail::g, 0, sizeof detail::g);
    detail::Startup(detail::g);
}

void LibraryTest::SetUp() {
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    oldDir_ = cwd;
    // mkdtemp writes the final name over the X's, so this has to be a writable array.
    char tmpl[] = "/tmp/kivo-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    ResetLibrary();
}

void LibraryTest::TearDown() {
    // Setting the flag directly ends tracing without the OFF line that SetDebugMode(0) would
    // write.
    detail::g.DebugMode = false;
    if (chdir(oldDir_.c_str()) != 0) ADD_FAILURE() << "cannot return to " << oldDir_;
    // Write permission comes back first in case a test removed it. After the semicolon only the
    // status of rm counts.
    const std::string cmd = "chmod -R u+w '" + dir_ + "' 2>/dev/null; rm -rf '" + dir_ + "'";
    if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << "cannot remove " << dir_;
}

} // namespace kivo::test
