#include "analyzer.h"

#include "engine.h"
#include "serial.h"

#include <algorithm>
#include <cstring>

namespace kivo::tools {

namespace {

constexpr uint8_t EdmBits = 0x70; // HDB1 bits 6-4

// Feeds whole packets to the library's receiver, which starts and ends each one hunting, and
// takes the monitor copy of one that passed. Returns whether it passed.
bool ReceiveWhole(const uint8_t* bytes, size_t n, RXDataRecord* record) {
    for (size_t i = 0; i < n; ++i)
        RXByteIn(bytes[i]);
    RXDataRecord r;
    std::memset(&r, 0, sizeof r);
    const bool good = GetSPYData(&r) != 0;
    DiscardRxQueue();
    if (good && record) *record = r;
    return good;
}

} // namespace

const char* StatusName(EventKind kind) {
    switch (kind) {
    case EventKind::Good: return "good";
    case EventKind::Rejected: return "rejected";
    case EventKind::Cut: return "cut";
    case EventKind::Junk: return "junk";
    case EventKind::Preamble: return "preamble";
    }
    return "junk";
}

RXDataRecord DecodeUnchecked(const std::vector<uint8_t>& bytes) {
    RXDataRecord r;
    std::memset(&r, 0, sizeof r);
    if (bytes.size() < 3) return r;
    const HeaderFields f = SplitHeader(bytes[1], bytes[2]);
    const size_t length = static_cast<size_t>(PacketLength(bytes[1], bytes[2]));
    if (bytes.size() < length) return r;
    std::vector<uint8_t> plain(
        bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length - CheckSize(f.EDM)));
    plain[2] = static_cast<uint8_t>(plain[2] & ~EdmBits); // method 0: no check, always passes
    ReceiveWhole(plain.data(), plain.size(), &r);
    r.EDM = f.EDM;
    return r;
}

std::vector<uint8_t> ExpectedCheck(const std::vector<uint8_t>& bytes) {
    if (bytes.size() < 3) return {};
    const HeaderFields f = SplitHeader(bytes[1], bytes[2]);
    const size_t length = static_cast<size_t>(PacketLength(bytes[1], bytes[2]));
    const size_t k = static_cast<size_t>(CheckSize(f.EDM));
    if (k == 0 || bytes.size() < length || f.PFB != 0 || f.NDB == 15) return {};
    const RXDataRecord r = DecodeUnchecked(bytes);
    SendRequest request;
    request.To = r.DestinationAddress;
    request.From = r.SourceAddress;
    request.Edm = f.EDM;
    request.Ack = f.ACK;
    request.Cmd = f.CMD;
    request.Data = DataOf(r);
    const std::vector<BuiltPacket> built = BuildPackets(request);
    // The library builds addresses in their fewest bytes; a packet that spends more on one
    // comes out different and has no expected check from it.
    if (built.empty() || built[0].Bytes.size() != length ||
        !std::equal(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length - k),
                    built[0].Bytes.begin()))
        return {};
    return std::vector<uint8_t>(built[0].Bytes.end() - static_cast<std::ptrdiff_t>(k),
                                built[0].Bytes.end());
}

void Analyzer::ClearCounts(int64_t nowUs) {
    counts_ = AnalyzerCounts{};
    counts_.SinceUs = nowUs;
}

void Analyzer::Feed(uint8_t byte, int64_t timeUs, std::vector<Event>& out) {
    if (counts_.SinceUs == 0 && counts_.Bytes == 0) counts_.SinceUs = timeUs;
    ++counts_.Bytes;
    held_.push_back(byte);
    times_.push_back(timeUs);
    Step(false, out);
}

void Analyzer::Flush(std::vector<Event>& out) {
    Step(true, out);
}

void Analyzer::FeedPreamble(int64_t timeUs, std::vector<Event>& out) {
    Step(true, out);
    if (counts_.SinceUs == 0 && counts_.Bytes == 0) counts_.SinceUs = timeUs;
    ++counts_.Bytes;
    EmitPreamble(timeUs, out);
}

void Analyzer::EmitPreamble(int64_t timeUs, std::vector<Event>& out) {
    ++counts_.Preambles;
    Event e;
    e.Kind = EventKind::Preamble;
    e.TimeUs = timeUs;
    e.Raw = {PreambleByte};
    out.push_back(std::move(e));
}

void Analyzer::Drop(size_t n) {
    head_ += n;
    headFailed_ = false;
    headPassed_ = false;
    scanFrom_ = 1;
    if (head_ == held_.size()) {
        held_.clear();
        times_.clear();
        head_ = 0;
    } else if (head_ >= 4096 && head_ * 2 >= held_.size()) {
        held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(head_));
        times_.erase(times_.begin(), times_.begin() + static_cast<std::ptrdiff_t>(head_));
        head_ = 0;
    }
}

void Analyzer::EmitJunk(JunkEnd end, std::vector<Event>& out) {
    if (junk_.empty()) return;
    const bool endsInPreamble = end != JunkEnd::Final && junk_.back() == PreambleByte;
    if (endsInPreamble) junk_.pop_back();
    if (!junk_.empty()) {
        Event e;
        e.Kind = EventKind::Junk;
        e.TimeUs = junkTime_;
        e.Raw = std::move(junk_);
        junk_.clear();
        ++counts_.JunkRuns;
        counts_.JunkBytes += e.Raw.size();
        out.push_back(std::move(e));
    }
    if (!endsInPreamble) return;
    if (end == JunkEnd::Cut) {
        // Held back as the start of the next run.
        junk_.push_back(PreambleByte);
        junkTime_ = junkLastTime_;
        return;
    }
    EmitPreamble(junkLastTime_, out);
}

void Analyzer::EmitPacket(EventKind kind, size_t n, std::vector<Event>& out) {
    EmitJunk(JunkEnd::BeforePacket, out);
    Event e;
    e.Kind = kind;
    e.TimeUs = TimeAt(0);
    e.Raw.assign(held_.begin() + static_cast<std::ptrdiff_t>(head_),
                 held_.begin() + static_cast<std::ptrdiff_t>(head_ + n));
    switch (kind) {
    case EventKind::Good: ++counts_.Good; break;
    case EventKind::Rejected: {
        ++counts_.Rejected;
        e.Record = DecodeUnchecked(e.Raw);
        e.HasRecord = true;
        const size_t k = static_cast<size_t>(CheckSize(e.Record.EDM));
        e.CheckReceived.assign(e.Raw.end() - static_cast<std::ptrdiff_t>(k), e.Raw.end());
        e.CheckExpected = ExpectedCheck(e.Raw);
        break;
    }
    case EventKind::Cut:
        ++counts_.Cut;
        if (n >= 3) e.Announced = PacketLength(e.Raw[1], e.Raw[2]);
        break;
    case EventKind::Junk:
    case EventKind::Preamble: break;
    }
    Drop(n);
    out.push_back(std::move(e));
}

bool Analyzer::Passes(size_t start, size_t n, RXDataRecord* record) {
    return ReceiveWhole(held_.data() + head_ + start, n, record);
}

size_t Analyzer::FindIntact(size_t from, size_t limit, bool final) {
    for (size_t j = from; j < limit; ++j) {
        scanFrom_ = j;
        if (At(j) != SyncByte) continue;
        if (j + 3 > Held()) {
            if (final) continue;
            return NeedMore;
        }
        const size_t length = static_cast<size_t>(PacketLength(At(j + 1), At(j + 2)));
        if (j + length > Held()) {
            if (final) continue;
            return NeedMore;
        }
        if (CheckSize(SplitHeader(At(j + 1), At(j + 2)).EDM) == 0) continue;
        if (Passes(j, length, nullptr)) return j;
    }
    scanFrom_ = limit;
    return limit;
}

void Analyzer::Step(bool final, std::vector<Event>& out) {
    for (;;) {
        const size_t n = Held();
        if (n == 0) break;
        if (At(0) != SyncByte) {
            if (junk_.empty()) junkTime_ = TimeAt(0);
            junkLastTime_ = TimeAt(0);
            junk_.push_back(At(0));
            Drop(1);
            // A line of noise holds no memory.
            if (junk_.size() >= MaxJunkRun) EmitJunk(JunkEnd::Cut, out);
            continue;
        }
        EmitJunk(JunkEnd::BeforePacket, out); // a packet begins: the junk run before it is over
        if (n < 3) {
            if (!final) break;
            EmitPacket(EventKind::Cut, n, out);
            continue;
        }
        const size_t length = static_cast<size_t>(PacketLength(At(1), At(2)));
        if (n < length) {
            if (!final) break;
            // The input ended inside the packet: it is cut, and an intact packet may still
            // stand among the bytes it took.
            const size_t j = resync_ ? FindIntact(scanFrom_, n, true) : n;
            EmitPacket(EventKind::Cut, j, out);
            continue;
        }
        if (!headFailed_) {
            const bool unchecked = CheckSize(SplitHeader(At(1), At(2)).EDM) == 0;
            if (!(requireCheck_ && unchecked)) {
                if (!headPassed_) headPassed_ = Passes(0, length, &headRecord_);
                if (headPassed_) {
                    if (resync_ && unchecked) {
                        // A packet without a check passes whatever it holds, also the start of
                        // an intact packet that a broken one before it ran into: a packet with
                        // a check among its bytes wins.
                        const size_t j = FindIntact(scanFrom_, length, final);
                        if (j == NeedMore) break;
                        if (j < length) {
                            EmitPacket(EventKind::Cut, j, out);
                            continue;
                        }
                    }
                    const RXDataRecord record = headRecord_;
                    EmitPacket(EventKind::Good, length, out);
                    out.back().Record = record;
                    out.back().HasRecord = true;
                    continue;
                }
            }
            headFailed_ = true;
        }
        if (resync_) {
            const size_t j = FindIntact(scanFrom_, length, final);
            if (j == NeedMore) break;
            if (j < length) {
                EmitPacket(EventKind::Cut, j, out);
                continue;
            }
        }
        EmitPacket(EventKind::Rejected, length, out);
    }
    if (final) EmitJunk(JunkEnd::Final, out);
}

} // namespace kivo::tools
