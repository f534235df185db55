#include "capture.h"

#include "cli.h"
#include "event_format.h"
#include "serial.h"
#include "signals.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace kivo::tools {

namespace {

// Ten bits per character, rounded down: 9600 baud gives 1041 us. Baud 0 gives 0, which spreads
// nothing.
int64_t CharacterUs(long baud) {
    return baud > 0 ? 10000000 / baud : 0;
}

} // namespace

std::vector<int64_t> ByteTimes(size_t n, int64_t readUs, long baud, int64_t floorUs) {
    std::vector<int64_t> t(n);
    const int64_t c = CharacterUs(baud);
    // Raising the floor at each step keeps the stamps from running backwards. Three bytes read at
    // 10000 at 9600 baud get 7918, 8959 and 10000; with a floor of 9000 they get 9000, 9000 and
    // 10000.
    for (size_t i = 0; i < n; ++i) {
        const int64_t before = static_cast<int64_t>(n - 1 - i) * c;
        t[i] = std::max(readUs - before, floorUs);
        floorUs = t[i];
    }
    return t;
}

AnalyzerCounts AnalyzeLive(SerialPort& port, long baud, const LiveAnalysis& run) {
    Analyzer analyzer(run.Resync);
    analyzer.ClearCounts(NowMicros());
    std::vector<Event> events;
    auto report = [&] {
        for (const Event& e : events)
            if (run.OnEvent) run.OnEvent(e);
        events.clear();
    };
    int64_t lastByteUs = 0;
    int64_t nextStatsUs = run.StatsEverySeconds > 0
                              ? NowMicros() + int64_t{run.StatsEverySeconds} * 1000000
                              : INT64_MAX;
    for (;;) {
        if (run.KeepGoing && !run.KeepGoing()) break;
        const int64_t now = NowMicros();
        int64_t waitUs = -1;
        if (analyzer.Pending()) waitUs = std::max<int64_t>(0, lastByteUs + QuietMs * 1000 - now);
        if (nextStatsUs != INT64_MAX) {
            const int64_t untilStats = std::max<int64_t>(0, nextStatsUs - now);
            waitUs = waitUs < 0 ? untilStats : std::min(waitUs, untilStats);
        }
        pollfd p{port.Fd(), POLLIN, 0};
        const int r = WaitFor(&p, 1, waitUs < 0 ? -1 : static_cast<int>((waitUs + 999) / 1000));
        if (r < 0) {
            if (StopRequested()) break;
            if (errno == EINTR) continue;
            throw Failure(std::string("poll failed: ") + std::strerror(errno));
        }
        if (r > 0) {
            std::vector<uint8_t> bytes;
            try {
                bytes = port.ReadAvailable();
            } catch (const Failure&) {
                analyzer.Flush(events);
                report();
                throw;
            }
            const std::vector<int64_t> times =
                ByteTimes(bytes.size(), NowMicros(), baud, lastByteUs);
            for (size_t i = 0; i < bytes.size(); ++i)
                analyzer.Feed(bytes[i], times[i], events);
            if (!bytes.empty()) lastByteUs = times.back();
            report();
        }
        const int64_t after = NowMicros();
        if (analyzer.Pending() && after - lastByteUs >= int64_t{QuietMs} * 1000) {
            analyzer.Flush(events);
            report();
        }
        if (after >= nextStatsUs) {
            if (run.OnStats) run.OnStats(analyzer.Counts());
            nextStatsUs = after + int64_t{run.StatsEverySeconds} * 1000000;
        }
    }
    analyzer.Flush(events);
    report();
    return analyzer.Counts();
}

CaptureResult CaptureToFd(SerialPort& port, long baud, int fd, const std::string& device,
                          bool resync, int statsEvery,
                          const std::function<void(const Event&)>& alsoShow,
                          const std::function<void(const AnalyzerCounts&)>& onStats) {
    PcapngWriter writer(fd, device, baud);
    bool writable = true;
    int error = 0;
    LiveAnalysis run;
    run.Resync = resync;
    run.StatsEverySeconds = statsEvery;
    run.OnStats = onStats;
    run.KeepGoing = [&] { return writable; };
    run.OnEvent = [&](const Event& e) {
        if (writable && !writer.Write(e.TimeUs, e.Raw, StatusName(e.Kind))) {
            writable = false;
            error = errno;
        }
        if (alsoShow) alsoShow(e);
    };
    CaptureResult result;
    result.Counts = AnalyzeLive(port, baud, run);
    result.Error = writable ? 0 : error;
    return result;
}

std::vector<Event> AnalyzeCapture(const Capture& capture, bool resync, long baud) {
    Analyzer analyzer(resync);
    std::vector<Event> events;
    const int64_t c = CharacterUs(baud);
    for (const CaptureRecord& rec : capture.Records) {
        for (size_t i = 0; i < rec.Bytes.size(); ++i)
            analyzer.Feed(rec.Bytes[i], rec.TimeUs + static_cast<int64_t>(i) * c, events);
        analyzer.Flush(events);
    }
    return events;
}

std::vector<int64_t> ReplayOffsets(const std::vector<CaptureRecord>& records, double speed) {
    std::vector<int64_t> at(records.size());
    if (records.empty() || !(speed > 0)) return at;
    const int64_t first = records[0].TimeUs;
    int64_t previous = 0;
    for (size_t i = 0; i < records.size(); ++i) {
        const double scaled = static_cast<double>(records[i].TimeUs - first) / speed;
        const int64_t t = scaled > 9e18 ? INT64_MAX : std::llround(scaled);
        at[i] = std::max(t, previous);
        previous = at[i];
    }
    return at;
}

} // namespace kivo::tools
