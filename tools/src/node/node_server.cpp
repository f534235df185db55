#include "node_server.h"

#include "listen.h"
#include "monotonic.h"
#include "serial.h"
#include "signals.h"

#include <map>

namespace kivo::tools {

namespace {

// Sends one planned answer; false when a stop signal ended the carrier wait.
bool SendAnswer(SerialPort& port, const PlannedAnswer& a, int32_t home,
                const PacketPrinter& print) {
    std::vector<BuiltPacket> built = BuildPackets(a.Answer);
    SetMyAddress(home);
    for (BuiltPacket& b : built) {
        if (a.BadCheck) SpoilCheck(b.Bytes);
        if (!port.SendFramed(b.Bytes)) return false;
        print(b.Record, b.Bytes, "out");
    }
    return true;
}

} // namespace

void ServeNodes(SerialPort& port, NodeBehaviour& behaviour, int32_t home, const EdmFilter& accept,
                const PacketPrinter& print, const std::function<void()>& onReport) {
    ListenState state;
    // Answers waiting for their turnaround, by when they are due (ns); equal times keep their
    // order.
    std::multimap<int64_t, PlannedAnswer> due;
    bool stopped = false;
    // A delayed answer ends the spell, so that the next one waits no longer than it is due.
    const auto onPacket = [&](const StreamDecoder::Packet& p) {
        if (!p.Good || !accept.Accepts(p.Record.EDM)) return true;
        print(p.Record, p.Raw, "in");
        std::optional<PlannedAnswer> planned = behaviour.Handle(p.Record);
        if (!planned) return true;
        if (planned->DelayMs > 0) {
            due.emplace(NowNs() + static_cast<int64_t>(planned->DelayMs) * 1000000,
                        std::move(*planned));
            return false;
        }
        stopped = !SendAnswer(port, *planned, home, print);
        return !stopped;
    };
    for (;;) {
        while (!due.empty() && due.begin()->first <= NowNs()) {
            if (!SendAnswer(port, due.begin()->second, home, print)) return;
            due.erase(due.begin());
        }
        // Listen in whole milliseconds, rounded up so that it never returns before the answer
        // is due.
        const int timeoutMs =
            due.empty() ? -1 : static_cast<int>((due.begin()->first - NowNs() + 999999) / 1000000);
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
