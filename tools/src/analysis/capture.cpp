/*
 * Connects the analyzer to its sources of bytes, a live device or the records of a capture, and
 * writes captures out again to a port. Live bytes get estimated arrival times, pass through the
 * analyzer, and reach the callbacks as events; writing a capture file is that same loop with a
 * callback that stores each event. Recorded bytes take their times from the record and are flushed
 * at its end, so no packet spans two records. Replay bypasses the analyzer and only schedules the
 * records' bytes. Live analysis uses wall-clock time, while replay waits on the monotonic clock.
 */
#include "capture.h"

#include "cli.h"
#include "event_format.h"
#include "metrics.h"
#include "output.h"
#include "reconnect.h"
#include "serial.h"
#include "signals.h"

#include <kivo/format/format.h>

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>

namespace kivo::tools {

namespace {

int64_t CharacterUs(long baud) {
    // Ten bits per character times 1,000,000 microseconds, rounded down: 9600 baud gives 1041 and
    // 115200 gives 86. A baud of 0 or less gives 0, which puts all bytes of a read or record at
    // one time.
    return baud > 0 ? 10000000 / baud : 0;
}

int64_t MonotonicUs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// Waits until the monotonic clock reaches `untilUs`; false when a stop signal came first.
bool WaitUntil(int64_t untilUs) {
    for (;;) {
        const int64_t left = untilUs - MonotonicUs();
        // The stop signal is checked even when the time has already passed, so a replay that sends
        // everything at once can still be ended.
        if (left <= 0) return !StopRequested();
        if (left > 2000) {
            // Coarse waits (of at most a minute) that a stop signal ends, then a precise sleep
            // for the last stretch.
            const int64_t ms = std::min<int64_t>((left - 1000) / 1000, 60000);
            // The wait aims to end about 1 ms early: 5000 us left gives 4 ms. A negative result
            // without a stop request just goes round again with the remaining time recomputed.
            if (WaitFor(nullptr, 0, static_cast<int>(ms)) < 0 && StopRequested()) return false;
            continue;
        }
        timespec ts{};
        ts.tv_sec = untilUs / 1000000;
        ts.tv_nsec = static_cast<long>(untilUs % 1000000) * 1000;
        // The deadline is absolute, so time lost before the call does not lengthen the sleep. The
        // result can be ignored because the loop checks the clock again after an interrupted
        // sleep.
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
    }
}

} // namespace

std::vector<int64_t> ByteTimes(size_t n, int64_t readUs, long baud, int64_t floorUs) {
    std::vector<int64_t> t(n);
    const int64_t c = CharacterUs(baud);
    for (size_t i = 0; i < n; ++i) {
        // Counts back from the last byte. Three bytes read at 10000 with 9600 baud and a floor of
        // 8500 come out as 8500 (7918 raised to the floor), 8959 and 10000.
        const int64_t before = static_cast<int64_t>(n - 1 - i) * c;
        t[i] = std::max(readUs - before, floorUs);
        floorUs = t[i];
    }
    return t;
}

void FeedRead(Analyzer& analyzer, const std::vector<uint8_t>& bytes, int64_t readUs, long baud,
              int64_t* lastByteUs, std::vector<Event>& out) {
    const std::vector<int64_t> times = ByteTimes(bytes.size(), readUs, baud, *lastByteUs);
    for (size_t i = 0; i < bytes.size(); ++i)
        analyzer.Feed(bytes[i], times[i], out);
    // The guard is needed because back() on an empty vector is undefined, and a read can deliver
    // nothing.
    if (!bytes.empty()) *lastByteUs = times.back();
}

void CountEvent(Metrics& metrics, const Event& e) {
    const int edm = e.HasRecord ? e.Record.EDM : NoEdm;
    switch (e.Kind) {
    case EventKind::Good: metrics.Packet(PacketStatus::Good, edm, e.Raw.size()); break;
    case EventKind::Rejected: metrics.Packet(PacketStatus::Rejected, edm, e.Raw.size()); break;
    case EventKind::Cut: metrics.Packet(PacketStatus::Cut, edm, e.Raw.size()); break;
    case EventKind::Junk: metrics.Junk(e.Raw.size()); break;
    case EventKind::Preamble: metrics.Preamble(); break;
    }
}

AnalyzerCounts AnalyzeLive(SerialPort& port, long baud, const LiveAnalysis& run,
                           AnalyzerCounts* gone) {
    Analyzer analyzer(run.Frame);
    analyzer.ClearCounts(NowMicros());
    std::vector<Event> events;
    // Hands over and then empties the batch, so each event is counted and shown once. It follows
    // every feed and flush; the metrics come first and so include an event whose callback throws.
    auto report = [&] {
        for (const Event& e : events) {
            if (run.Count) CountEvent(*run.Count, e);
            if (run.OnEvent) run.OnEvent(e);
        }
        events.clear();
    };
    int64_t lastByteUs = 0;
    const long spreadBaud = IsPseudoTerminal(port.Fd()) ? 0 : baud;
    const int watch = run.WatchOutput ? OutputWatchFd() : -1;
    // INT64_MAX stands for no statistics: the wait ignores it.
    int64_t nextStatsUs = run.StatsEverySeconds > 0
                              ? NowMicros() + int64_t{run.StatsEverySeconds} * 1000000
                              : INT64_MAX;
    for (;;) {
        if (run.KeepGoing && !run.KeepGoing()) break;
        const int64_t now = NowMicros();
        int64_t waitUs = -1;
        // The wait is the shortest of the deadlines that apply, and -1 means none does. With bytes
        // pending and the last one 30 ms old, 70 ms remain until the line counts as quiet.
        if (analyzer.Pending()) waitUs = std::max<int64_t>(0, lastByteUs + QuietMs * 1000 - now);
        if (nextStatsUs != INT64_MAX) {
            const int64_t untilStats = std::max<int64_t>(0, nextStatsUs - now);
            waitUs = waitUs < 0 ? untilStats : std::min(waitUs, untilStats);
        }
        if (run.Reconnect && !run.Reconnect->Online()) {
            const int64_t untilTry = run.Reconnect->WaitMs() * 1000;
            waitUs = waitUs < 0 ? untilTry : std::min(waitUs, untilTry);
        }
        // The descriptor is asked for on each turn, since reopening the device may change it. The
        // output entry requests no events because poll reports errors and hang-ups regardless.
        pollfd fds[2] = {{port.Fd(), POLLIN, 0}, {watch, 0, 0}};
        // Rounds up to whole milliseconds, 70400 us to 71 ms. Rounding down would turn the last
        // fraction into a timeout of 0 and make the loop spin until the deadline.
        const int r = WaitFor(fds, watch >= 0 ? 2 : 1,
                              waitUs < 0 ? -1 : static_cast<int>((waitUs + 999) / 1000));
        if (r < 0) {
            if (StopRequested()) break;
            if (errno == EINTR) continue;
            throw Failure(std::string("poll failed: ") + std::strerror(errno));
        }
        if (watch >= 0) CheckOutputWatch(fds[1].revents);
        // Any returned flag leads to a read, not only POLLIN, so a hang-up surfaces as the
        // exception handled below.
        if (r > 0 && fds[0].revents != 0) {
            std::vector<uint8_t> bytes;
            try {
                bytes = port.ReadAvailable();
            } catch (const DeviceGone& e) {
                // Flushing first puts the events from before the outage ahead of its gap mark, and
                // keeps a packet cut by the outage from being joined to bytes that arrive after
                // it.
                analyzer.Flush(events);
                report();
                if (gone) *gone = analyzer.Counts();
                if (!run.Reconnect) throw;
                run.Reconnect->Lost(e.what()); // throws for a device it does not wait for
                if (run.Count) {
                    run.Count->DeviceOnline(false);
                    run.Count->Outage();
                }
            } catch (const Failure&) {
                analyzer.Flush(events);
                report();
                if (gone) *gone = analyzer.Counts();
                throw;
            }
            // After an outage that is being waited out, `bytes` is empty and this changes nothing.
            FeedRead(analyzer, bytes, NowMicros(), spreadBaud, &lastByteUs, events);
            report();
        }
        if (run.Reconnect && !run.Reconnect->Online() && run.Reconnect->TryReopen()) {
            if (run.Count) run.Count->DeviceOnline(true);
            // Runs before any byte of the reopened device is read, so the gap is known when the
            // next event is reported.
            if (run.OnGap) run.OnGap(run.Reconnect->LostAtUs(), run.Reconnect->BackAtUs());
        }
        const int64_t after = NowMicros();
        if (analyzer.Pending() && after - lastByteUs >= int64_t{QuietMs} * 1000) {
            analyzer.Flush(events);
            report();
        }
        if (after >= nextStatsUs) {
            if (run.OnStats) run.OnStats(analyzer.Counts());
            // Counted from now and not from the missed deadline, so a turn that comes late causes
            // one report instead of several in a row.
            nextStatsUs = after + int64_t{run.StatsEverySeconds} * 1000000;
        }
    }
    analyzer.Flush(events);
    report();
    return analyzer.Counts();
}

CaptureResult CaptureToFd(SerialPort& port, long baud, int fd, const std::string& device,
                          Framing framing, int statsEvery,
                          const std::function<void(const Event&)>& alsoShow,
                          const std::function<void(const AnalyzerCounts&)>& onStats,
                          AnalyzerCounts* gone, Reconnector* reconnect, Metrics* count) {
    PcapngWriter writer(fd, device, baud);
    bool writable = true;
    int error = 0;
    LiveAnalysis run;
    run.Frame = framing;
    run.StatsEverySeconds = statsEvery;
    run.OnStats = onStats;
    run.KeepGoing = [&] { return writable; };
    run.WatchOutput = static_cast<bool>(alsoShow); // what it shows goes to standard output
    std::string gap; // the outage the next record follows, when there was one
    run.Reconnect = reconnect;
    run.Count = count;
    run.OnGap = [&](int64_t lostAtUs, int64_t backAtUs) {
        gap = GapPrefix + OutageText(lostAtUs, backAtUs);
    };
    run.OnEvent = [&](const Event& e) {
        // After a failed write the rest of the batch is still shown but no longer written;
        // KeepGoing then ends the run before the next wait. errno is saved at once, before later
        // calls can overwrite it.
        if (writable && !writer.Write(e.TimeUs, e.Raw, StatusName(e.Kind), gap)) {
            writable = false;
            error = errno;
        }
        // Only the first record after an outage carries the mark.
        gap.clear();
        if (alsoShow) alsoShow(e);
    };
    CaptureResult result;
    result.Counts = AnalyzeLive(port, baud, run, gone);
    result.Error = writable ? 0 : error;
    return result;
}

std::string GapLine(const CaptureRecord& record) {
    return format::TimeOfDayMicros(record.TimeUs) + " | " + record.Gap + "\n";
}

CaptureAnalysis::CaptureAnalysis(Framing framing, long baud)
    : analyzer_(framing), characterUs_(CharacterUs(baud)) {
    analyzer_.ClearCounts(0);
}

void CaptureAnalysis::Add(const CaptureRecord& rec, std::vector<Event>* events) {
    // The counts run from the first record's time on.
    if (first_) analyzer_.ClearCounts(rec.TimeUs);
    first_ = false;
    // A preamble on its own has no packet behind it in the record; its comment says what it
    // was on the line.
    if (rec.Bytes.size() == 1 && rec.Bytes[0] == PreambleByte &&
        rec.Comment == StatusName(EventKind::Preamble)) {
        // Fed as an ordinary byte and then flushed, a lone "M" would be reported as junk, as no
        // sync byte follows it.
        analyzer_.FeedPreamble(rec.TimeUs, *events);
        return;
    }
    for (size_t i = 0; i < rec.Bytes.size(); ++i) {
        // Time stamps come from the file: the sum wraps instead of overflowing.
        const uint64_t t =
            static_cast<uint64_t>(rec.TimeUs) + i * static_cast<uint64_t>(characterUs_);
        analyzer_.Feed(rec.Bytes[i], static_cast<int64_t>(t), *events);
    }
    analyzer_.Flush(*events);
}

AnalyzerCounts AnalyzeCapture(const Capture& capture, Framing framing, long baud,
                              std::vector<Event>* events) {
    CaptureAnalysis analysis(framing, baud);
    for (const CaptureRecord& rec : capture.Records)
        analysis.Add(rec, events);
    return analysis.Counts();
}

AnalyzerCounts AnalyzeCaptureFile(CaptureFile& file, Framing framing, long baud,
                                  const std::function<void(const Event&)>& onEvent,
                                  const std::function<void(const CaptureRecord&)>& onGap) {
    CaptureAnalysis analysis(framing, baud);
    CaptureRecord rec;
    std::vector<Event> events;
    while (file.Next(&rec)) {
        // The gap goes out before the record is analyzed, and events go out record by record, so a
        // damaged record further on does not hold back those already read.
        if (onGap && !rec.Gap.empty()) onGap(rec);
        analysis.Add(rec, &events);
        for (const Event& e : events)
            onEvent(e);
        events.clear();
    }
    return analysis.Counts();
}

int64_t ReplaySchedule::Next(int64_t timeUs) {
    // Written as a negation so that a NaN speed also sends everything at once, like zero and
    // negative ones.
    if (!(speed_ > 0)) return 0;
    if (first_) firstUs_ = timeUs;
    first_ = false;
    // At speed 2, a record 2,000,000 us after the first gets offset 1,000,000. Subtracting as
    // doubles avoids signed overflow for extreme stamps, and the bounds below keep the result
    // within what llround can return.
    const double scaled = (static_cast<double>(timeUs) - static_cast<double>(firstUs_)) / speed_;
    const int64_t t = scaled > 9e18 ? INT64_MAX : scaled < 0 ? 0 : std::llround(scaled);
    // Offsets never decrease: 0, 500, 300 become 0, 500, 500.
    previous_ = std::max(t, previous_);
    return previous_;
}

std::vector<int64_t> ReplayOffsets(const std::vector<CaptureRecord>& records, double speed) {
    ReplaySchedule schedule(speed);
    std::vector<int64_t> at;
    for (const CaptureRecord& rec : records)
        at.push_back(schedule.Next(rec.TimeUs));
    return at;
}

size_t Replay(SerialPort& port, CaptureFile& capture, double speed) {
    ReplaySchedule schedule(speed);
    // All records are timed from this one start, so the time spent writing does not add up over a
    // long replay.
    const int64_t start = MonotonicUs();
    size_t sent = 0;
    CaptureRecord rec;
    while (!StopRequested() && capture.Next(&rec)) {
        const int64_t offset = schedule.Next(rec.TimeUs);
        // A record stamped absurdly far ahead waits until a stop signal.
        const int64_t at = offset > INT64_MAX - start ? INT64_MAX : start + offset;
        // A stop during the wait leaves this record unsent and uncounted.
        if (!WaitUntil(at)) break;
        port.WriteRaw(rec.Bytes);
        ++sent;
    }
    return sent;
}

} // namespace kivo::tools
