#include "master_device.h"

#include "cli.h"
#include "monotonic.h"
#include "serial.h"
#include "signals.h"

#include <algorithm>
#include <utility>

namespace kivo::tools {

DeviceMaster::DeviceMaster(SerialPort& port, const MasterSettings& settings, Emit emit, Sent onSent)
    : port_(port), settings_(settings),
      master_(settings.Baud, settings.GapNs,
              BusMaster::Io{[this](const SendRequest& r) -> int64_t {
                                for (const BuiltPacket& p : BuildPackets(r)) {
                                    if (!port_.SendFramed(p.Bytes))
                                        throw Interrupted("interrupted while the line was busy");
                                    if (onSent_) onSent_(p);
                                }
                                return NowNs();
                            },
                            [this](const MasterResult& r) { held_.push_back(r); }}),
      emit_(std::move(emit)), onSent_(std::move(onSent)) {
    state_.GapNs = settings.GapNs;
    // The line counts as busy when the device opens: a first gap has to pass before the master
    // talks.
    state_.Quiet = false;
    state_.LastByteNs = NowNs();
}

void DeviceMaster::Flush() {
    // Emitting may throw (the reader of the output went away): what is left stays held.
    while (!held_.empty()) {
        const MasterResult r = std::move(held_.front());
        held_.erase(held_.begin());
        emit_(r);
    }
}

void DeviceMaster::Idle() {
    Listen(
        port_, state_, 0,
        [&](const StreamDecoder::Packet& p) {
            if (p.Good && settings_.Accept.Accepts(p.Record.EDM)) master_.OnPacket(p);
            return true;
        },
        [&] {
            master_.OnQuiet();
            return true;
        },
        [&] { master_.OnBytes(); });
    master_.Tick(NowNs());
    Flush();
}

void DeviceMaster::Run(const MasterRequest& request) {
    master_.Submit(request);
    // Each spell of listening ends as soon as the master has something to do.
    const auto onPacket = [&](const StreamDecoder::Packet& p) {
        if (p.Good && settings_.Accept.Accepts(p.Record.EDM)) master_.OnPacket(p);
        return !master_.Due(NowNs());
    };
    const auto onQuiet = [&] {
        master_.OnQuiet();
        return !master_.Due(NowNs());
    };
    const auto onRead = [&] { master_.OnBytes(); };
    try {
        for (;;) {
            master_.Tick(NowNs());
            if (!master_.Busy()) return;
            int timeoutMs = -1;
            if (const int64_t wake = master_.WakeNs(); wake >= 0)
                timeoutMs = static_cast<int>(
                    std::max<int64_t>(0, (wake - NowNs() + 999999) / 1000000)); // rounded up
            Flush();
            const ListenEnd end = Listen(port_, state_, timeoutMs, onPacket, onQuiet, onRead);
            // Bytes after the packet that ended the spell: the line is not quiet yet.
            if (!state_.Unread.empty() || !state_.Decoder.Pending().empty()) master_.OnBytes();
            if (end == ListenEnd::Stopped)
                throw Interrupted(master_.WakeNs() < 0
                                      ? "interrupted while the line was busy"
                                      : "interrupted while waiting for the answer");
            if (end == ListenEnd::Report) TakeReportRequest();
        }
    } catch (const Failure& e) {
        master_.Abandon(e.what());
        Flush();
        throw;
    }
}

} // namespace kivo::tools
