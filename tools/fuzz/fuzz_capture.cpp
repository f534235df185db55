// Fuzz target: the analyzer and the capture reader on arbitrary bytes.
//
// Input: the first byte chooses the framing (bit 0 resynchronisation, bit 1 checks required)
// and where the input is cut in two by a flush (the line going quiet there); the rest is read as
// a pcapng file and also fed to the analyzer as a line's bytes. Checked for every input:
//   - the capture reader either reads the file or says why not, and every record it gives lies
//     within the file;
//   - the analyzer's events cover the bytes in order, each byte in exactly one event; packets
//     start with the sync byte, junk never holds one, and no junk run is longer than its bound;
//     a preamble is one "M" and a packet follows it at once;
//   - afterwards the library's receiver is hunting again: a known good packet fed next is good.
#include "analyzer.h"
#include "pcapng.h"
#include "serial.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace kivo::tools;

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

const std::vector<uint8_t> Known = {0x54, 0x51, 0x41, 0x04, 0x01, 0x00, 0x48, 0xBA};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t mode = data[0];
    const std::vector<uint8_t> bytes(data + 1, data + size);

    Capture capture;
    std::string error;
    if (ReadPcapng(bytes, &capture, &error)) {
        size_t total = 0;
        for (const CaptureRecord& r : capture.Records)
            total += r.Bytes.size();
        if (total > bytes.size()) Fail("capture records hold more bytes than the file");
    } else if (error.empty()) {
        Fail("a refused capture says why");
    }

    Analyzer analyzer(mode & 1, (mode & 2) != 0);
    std::vector<Event> events;
    const size_t cut = bytes.empty() ? 0 : (mode >> 2) * bytes.size() / 63;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i == cut) analyzer.Flush(events);
        analyzer.Feed(bytes[i], static_cast<int64_t>(i), events);
    }
    analyzer.Flush(events);
    if (analyzer.Pending()) Fail("nothing is held back after a flush");
    std::vector<uint8_t> joined;
    for (size_t i = 0; i < events.size(); ++i) {
        const Event& e = events[i];
        if (e.Raw.empty()) Fail("an event holds bytes");
        if (e.Kind == EventKind::Preamble) {
            if (e.Raw.size() != 1 || e.Raw[0] != PreambleByte) Fail("a preamble is one M");
            const bool next = i + 1 < events.size() && events[i + 1].Kind != EventKind::Junk &&
                              events[i + 1].Kind != EventKind::Preamble;
            if (!next) Fail("a packet follows a preamble at once");
            joined.push_back(PreambleByte);
            continue;
        }
        const bool packet = e.Kind != EventKind::Junk;
        if (packet && e.Raw[0] != SyncByte) Fail("a packet starts with the sync byte");
        if (!packet) {
            if (e.Raw.size() > MaxJunkRun) Fail("a junk run stays within its bound");
            for (uint8_t b : e.Raw)
                if (b == SyncByte) Fail("junk holds no sync byte");
        }
        if (e.Kind == EventKind::Good &&
            e.Raw.size() != static_cast<size_t>(PacketLength(e.Raw[1], e.Raw[2])))
            Fail("a good packet has the length its header gives");
        joined.insert(joined.end(), e.Raw.begin(), e.Raw.end());
    }
    if (joined != bytes) Fail("the events cover every byte once, in order");

    Analyzer after(false);
    std::vector<Event> known;
    for (uint8_t b : Known)
        after.Feed(b, 0, known);
    if (known.size() != 1 || known[0].Kind != EventKind::Good)
        Fail("the library's receiver is hunting after the analyzer");
    return 0;
}
