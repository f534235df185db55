#include "node_server.h"

#include "bus_timing.h"
#include "copy_vote.h"
#include "listen.h"
#include "monotonic.h"
#include "serial.h"
#include "signals.h"

#include <algorithm>
#include <map>

namespace kivo::tools {

namespace {

// Sends one planned answer and appends the packets sent to `sent`; false when a stop signal
// ended the carrier wait.
bool SendAnswer(SerialPort& port, const PlannedAnswer& a, int32_t home,
                std::vector<BuiltPacket>& sent) {
    std::vector<BuiltPacket> built = BuildPackets(a.Answer);
    SetMyAddress(home);
    for (BuiltPacket& b : built) {
        if (a.BadCheck) SpoilCheck(b.Bytes);
        if (!port.SendFramed(b.Bytes)) return false;
        sent.push_back(std::move(b));
    }
    return true;
}

void PrintSent(const PacketPrinter& print, std::vector<BuiltPacket>& sent) {
    for (const BuiltPacket& b : sent)
        print(b.Record, b.Bytes, "out");
    sent.clear();
}

} // namespace

void ServeNodes(SerialPort& port, NodeBehaviour& behaviour, int32_t home, const EdmFilter& accept,
                const PacketPrinter& print, const std::function<void()>& onReport, int64_t gapNs) {
    ListenState state;
    state.GapNs = gapNs;
    // Answers waiting for their turnaround, by when they are due (ns); equal times keep their
    // order.
    std::multimap<int64_t, PlannedAnswer> due;
    bool stopped = false;
    // The copies of an EDM 1 request so far: they come back to back, so the triple ends with
    // its third copy, with a gap, or with a packet of another method.
    std::vector<StreamDecoder::Packet> copies;
    int64_t tripleEndsNs = 0; // with copies: when the triple ends without its third copy
    // Answers sent and not printed yet: an answer goes out before the lines are printed.
    std::vector<BuiltPacket> sent;
    // A delayed answer ends the spell, so that the next one waits no longer than it is due.
    const auto handle = [&](const RXDataRecord& request) {
        std::optional<PlannedAnswer> planned = behaviour.Handle(request);
        if (!planned) return true;
        if (planned->DelayMs > 0) {
            due.emplace(NowNs() + static_cast<int64_t>(planned->DelayMs) * 1000000,
                        std::move(*planned));
            return false;
        }
        stopped = !SendAnswer(port, *planned, home, sent);
        return !stopped;
    };
    // A triple is one request: it is answered once, from the copy the copies agree on (or the
    // only one that came), and not at all when they all differ.
    const auto endTriple = [&] {
        if (copies.empty()) return true;
        std::vector<const std::vector<uint8_t>*> raws;
        for (const StreamDecoder::Packet& c : copies)
            raws.push_back(&c.Raw);
        const CopyVote vote = VoteCopies(raws);
        const RXDataRecord request = copies[vote.Winner].Record;
        copies.clear();
        return vote.Taken() ? handle(request) : true;
    };
    const auto onPacket = [&](const StreamDecoder::Packet& p) {
        if (!p.Good || !accept.Accepts(p.Record.EDM)) return true;
        bool goOn = true;
        if (p.Record.EDM == 1) {
            copies.push_back(p);
            if (copies.size() >= static_cast<size_t>(EdmOneCopies)) goOn = endTriple();
            // The next copy follows at once; where it does not begin in a host's wait for a
            // packet in progress, it is not coming (a gap alone may be the relay's pause).
            tripleEndsNs = p.TimeNs + DropNs(gapNs);
            goOn = goOn && copies.empty(); // a spell ends at that deadline
        } else {
            goOn = endTriple();
            goOn = handle(p.Record) && goOn;
        }
        print(p.Record, p.Raw, "in");
        PrintSent(print, sent);
        return goOn;
    };
    for (;;) {
        if (!copies.empty() && NowNs() >= tripleEndsNs) {
            if (state.Decoder.Pending().empty()) {
                const bool ok = endTriple();
                PrintSent(print, sent);
                if (!ok && stopped) return;
            } else {
                tripleEndsNs = state.LastByteNs + DropNs(gapNs); // a copy is on its way
            }
        }
        while (!due.empty() && due.begin()->first <= NowNs()) {
            const bool ok = SendAnswer(port, due.begin()->second, home, sent);
            PrintSent(print, sent);
            if (!ok) return;
            due.erase(due.begin());
        }
        // Listen in whole milliseconds, rounded up so that it never returns before the answer
        // (or the end of a triple) is due.
        int64_t wakeNs = due.empty() ? -1 : due.begin()->first;
        if (!copies.empty() && (wakeNs < 0 || tripleEndsNs < wakeNs)) wakeNs = tripleEndsNs;
        const int timeoutMs =
            wakeNs < 0
                ? -1
                : static_cast<int>(std::max<int64_t>(0, wakeNs - NowNs() + 999999) / 1000000);
        switch (Listen(port, state, timeoutMs, onPacket)) {
        case ListenEnd::Stopped: return;
        case ListenEnd::Done:
            if (stopped) return;
            break;
        case ListenEnd::Report:
            if (TakeReportRequest() && onReport) onReport();
            break;
        case ListenEnd::TimedOut: break;
        }
    }
}

} // namespace kivo::tools
