// The line analyzer: turns the bytes seen on a line into events (good packets, packets that
// failed their check, cut packets, preambles, runs of junk bytes), each stamped with the time of
// its first byte in microseconds. A preamble is the "M" a sender writes directly before each
// packet: an "M" followed at once by a packet's sync byte; any other byte between packets is junk.
//
// Framing follows the packet header (sync byte 0x54, two header bytes that give the length);
// every complete candidate is checked by the library's own receiver, fed the candidate's bytes
// from its hunting state, so the tool never computes a check itself. The library's receiver
// state is global to the process: while an Analyzer is in use nothing else in the process may
// feed RXByteIn (the analyzer always feeds whole packets, which leaves the receiver hunting).
//
// Without resynchronisation the analyzer frames exactly as the library's receiver does: a
// packet that fails its check or is cut short swallows the bytes its header announced. With it,
// the bytes after a failed packet's sync byte are searched for the first sync byte that starts
// a complete packet whose check passes; the bytes before it become a cut packet and that packet
// is taken, so an intact packet behind a broken one is not lost. Only packets whose method
// carries a check (EDM 2 to 5) are taken this way: a method without a check would accept any
// bytes behind a stray 0x54. A packet without a check passes whatever it holds, so its bytes
// are searched too: a packet with a check found among them is taken, and the bytes before it
// become a cut packet. (A good packet without a check is mistaken that way only when its bytes
// hold a sync byte and a header with a check that its following bytes match by chance.)
#ifndef KIVO_TOOLS_ANALYZER_H
#define KIVO_TOOLS_ANALYZER_H

#include <kivo/kivo.h>
#include <kivo/wire.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace kivo::tools {

constexpr uint8_t SyncByte = wire::SyncByte;
// A run of junk longer than this is reported in pieces of this size.
constexpr size_t MaxJunkRun = 4096;

// The header fields of a packet, split from HDB2 and HDB1, and the sizes they stand for, as the
// wire table gives them.
using wire::HeaderFields;
using wire::SplitHeader;
inline int CheckSize(uint8_t edm) { // 0, 1, 2 or 4 check bytes
    return wire::MethodOf(edm).CheckBytes;
}
inline int DataSize(uint8_t ndb) { // 0 to 512 data bytes
    return wire::DataBytes[ndb & 15];
}
inline int PacketLength(uint8_t hdb2, uint8_t hdb1) { // 3 to 528, sync byte and header included
    return wire::PacketLength(hdb2, hdb1);
}

enum class EventKind {
    Good,     // a whole packet whose check passed (or whose method has none)
    Rejected, // a whole packet whose check failed
    Cut,      // bytes from a sync byte on that end before the length their header announced
    Junk,     // bytes between packets that start none
    Preamble, // the "M" directly before a packet's sync byte
};

// "good", "rejected", "cut", "junk", "preamble": the `status` of the JSON objects and capture
// comments.
const char* StatusName(EventKind kind);

struct Event {
    EventKind Kind = EventKind::Junk;
    int64_t TimeUs = 0;       // first byte, microseconds since 1970-01-01 UTC
    std::vector<uint8_t> Raw; // the bytes as seen, sync byte first for a packet
    // Good and Rejected: the packet decoded by the library. For a rejected packet the fields
    // are those its (possibly damaged) header and bytes say.
    RXDataRecord Record{};
    bool HasRecord = false;
    // Cut: the length its header announced, when the header arrived (0 otherwise).
    int Announced = 0;
    // Rejected: the check bytes received, and the ones the library computes for the same
    // header, addresses and data (empty when the packet is not one the library would build:
    // flag bytes, addresses in more bytes than needed, the count code 15). Both are empty for
    // a packet refused because its method has no check.
    std::vector<uint8_t> CheckReceived, CheckExpected;
};

// Counts since the analyzer started or since ClearCounts.
struct AnalyzerCounts {
    uint64_t Good = 0, Rejected = 0, Cut = 0, JunkRuns = 0, JunkBytes = 0, Preambles = 0, Bytes = 0;
    int64_t SinceUs = 0;
};

// How the analyzer frames the line: resynchronising or as the library's receiver, and whether
// it takes packets whose method has no check.
struct Framing {
    bool Resync = true;
    bool RequireCheck = false;
};

class Analyzer {
  public:
    // With requireCheck, a packet whose method has no check (EDM 0, 1, 6, 7) is not taken: it
    // is rejected like one whose check failed, and resynchronisation looks inside it.
    explicit Analyzer(bool resync, bool requireCheck = false)
        : resync_(resync), requireCheck_(requireCheck) {}
    explicit Analyzer(Framing f) : Analyzer(f.Resync, f.RequireCheck) {}

    // Takes one byte seen at timeUs and appends the events it completed to out. A run of junk
    // is reported when the next packet begins (or at Flush).
    void Feed(uint8_t byte, int64_t timeUs, std::vector<Event>& out);
    // Ends what is pending: the input ended or the line went quiet. A packet still waiting for
    // bytes becomes a cut packet (after resynchronisation has looked inside it) and a pending
    // junk run is reported. The next byte starts afresh.
    void Flush(std::vector<Event>& out);
    // Takes a preamble byte known to be one from elsewhere (a capture record written as a
    // preamble, which its packet follows in the next record): what is pending is flushed first.
    void FeedPreamble(int64_t timeUs, std::vector<Event>& out);
    // True while bytes are held back (a packet not yet complete, a junk run not yet reported).
    bool Pending() const { return !held_.empty() || !junk_.empty(); }

    const AnalyzerCounts& Counts() const { return counts_; }
    void ClearCounts(int64_t nowUs);

  private:
    size_t Held() const { return held_.size() - head_; }
    uint8_t At(size_t i) const { return held_[head_ + i]; }
    int64_t TimeAt(size_t i) const { return times_[head_ + i]; }
    void Step(bool final, std::vector<Event>& out);
    void Drop(size_t n);
    // Reports the pending junk run. Before a packet, an "M" that ends the run is that packet's
    // preamble and is reported apart, after the rest of the run. A run cut at MaxJunkRun holds
    // a trailing "M" back, since the next byte may still begin a packet.
    enum class JunkEnd { BeforePacket, Cut, Final };
    void EmitJunk(JunkEnd end, std::vector<Event>& out);
    void EmitPreamble(int64_t timeUs, std::vector<Event>& out);
    void EmitPacket(EventKind kind, size_t n, std::vector<Event>& out);
    // Whether held bytes [start, start+n) form a packet the library accepts. With `record`,
    // fills it from the library's decoding of a good packet.
    bool Passes(size_t start, size_t n, RXDataRecord* record);
    // The first position in [from, limit) where a complete packet with a check passes; `limit`
    // when none does; NeedMore when a candidate still lacks bytes and `final` is false.
    static constexpr size_t NeedMore = std::numeric_limits<size_t>::max();
    size_t FindIntact(size_t from, size_t limit, bool final);

    bool resync_;
    bool requireCheck_;
    std::vector<uint8_t> held_; // bytes taken and not yet reported, from head_ on
    std::vector<int64_t> times_;
    size_t head_ = 0;
    // For the packet at the head: its check has failed, or it passed (its decoding kept in
    // headRecord_), and positions below scanFrom_ start no intact packet. Cleared whenever the
    // head moves.
    bool headFailed_ = false;
    bool headPassed_ = false;
    RXDataRecord headRecord_{};
    size_t scanFrom_ = 1;
    std::vector<uint8_t> junk_;
    int64_t junkTime_ = 0;     // the run's first byte
    int64_t junkLastTime_ = 0; // its last byte
    AnalyzerCounts counts_;
};

// The library's decoding of a packet of which only the header may be trusted: the bytes before
// its check, with the method set to none, go through the receiver; the method is then put back.
// `bytes` must hold the whole announced length.
RXDataRecord DecodeUnchecked(const std::vector<uint8_t>& bytes);

// The check bytes the library writes for this packet's header, addresses and data, or an empty
// vector when the library would build the packet differently.
std::vector<uint8_t> ExpectedCheck(const std::vector<uint8_t>& bytes);

} // namespace kivo::tools

#endif
