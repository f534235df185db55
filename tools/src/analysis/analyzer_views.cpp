/*
 * Runs the analyzer on a device or on a capture and prints what comes out, as lines or JSON. Both
 * entry points pass callbacks to the analysis functions, so each event is printed as it is
 * produced and nothing is collected here. On a device, an optional capture file takes the same
 * events beside the output. The final counts follow the last event, also when the device fails and
 * its exception then goes on to the caller.
 */
#include "analyzer_views.h"

#include "capture.h"
#include "metrics.h"
#include "output.h"
#include "pcapng.h"
#include "reconnect.h"
#include "serial.h"
#include "signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace kivo::tools {

void EventPrinter::Print(const Event& e) {
    // Both tests come before the stored time changes, so a hidden event does not shorten the next
    // delta. With events shown at 100 and 400 and a hidden one at 300, the second shown gets 400 -
    // 100 = 300; the first one shown is measured against itself and gets 0.
    if (!all_ && e.Kind != EventKind::Good) return;
    if (e.Kind == EventKind::Good && !accept_.Accepts(e.Record.EDM)) return;
    // --time delta: since the previous event shown.
    const int64_t previous = first_ ? e.TimeUs : previousUs_;
    first_ = false;
    previousUs_ = e.TimeUs;
    Emit(json_ ? EventJson(e) + "\n" : EventLine(e, style_, previous));
}

void EventPrinter::Counts(const AnalyzerCounts& c) const {
    Emit(json_ ? CountsJson(c) + "\n" : CountsText(c));
}

int RunMonitorView(const MonitorView& view) {
    const long baud = view.Device.Baud;
    EventPrinter printer(view.Json, view.All, view.Style, view.Device.Accept);
    const Framing& framing = view.Frame;
    const int stats = view.StatsSeconds;
    const std::string& device = view.Device.Path;

    if (view.ReadFile) {
        CaptureFile file(*view.ReadFile);
        // The text view shows an outage where it happened; a JSON object has no form for it.
        printer.Counts(AnalyzeCaptureFile(
            file, framing, baud, [&](const Event& e) { printer.Print(e); },
            [&](const CaptureRecord& r) {
                if (!view.Json) Emit(GapLine(r));
            }));
        return ExitOk;
    }

    InstallStopSignals();
    SerialPort port(device, baud, "kivo monitor", view.Device.Verbose);
    std::fprintf(stderr, "kivo monitor: listening on %s\n", port.Path().c_str());
    Reconnector reconnector(port, "kivo monitor");
    // A null pointer is what tells AnalyzeLive to rethrow when the device goes away instead of
    // waiting for it.
    Reconnector* reconnect = view.Reconnect ? &reconnector : nullptr;
    std::unique_ptr<Metrics> metrics;
    if (view.MetricsAt) {
        metrics = std::make_unique<Metrics>(*view.MetricsAt, view.Bus, false);
        std::fprintf(stderr, "kivo monitor: metrics on http://%s/metrics\n",
                     metrics->BoundAddress().c_str());
    }
    auto show = [&](const Event& e) { printer.Print(e); };
    auto counts = [&](const AnalyzerCounts& c) { printer.Counts(c); };
    if (view.WriteFile) {
        const std::string& path = *view.WriteFile;
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) throw Failure(path + ": " + std::strerror(errno));
        AnalyzerCounts gone;
        CaptureResult r;
        // On a failure the descriptor is closed here, since nothing else in this function owns it,
        // and the counts come from `gone` because `r` was never assigned.
        try {
            r = CaptureToFd(port, baud, fd, port.Path(), framing, stats, show, counts, &gone,
                            reconnect, metrics.get());
        } catch (const Failure&) {
            ::close(fd);
            printer.Counts(gone);
            throw;
        }
        int error = r.Error;
        // A close can report a write error that was delayed until then; an earlier write error is
        // kept, being the first cause. The counts are printed before either one is thrown.
        if (::close(fd) != 0 && error == 0) error = errno;
        printer.Counts(r.Counts);
        if (error) throw Failure(path + ": " + std::strerror(error));
        return ExitOk;
    }
    LiveAnalysis run;
    run.Frame = framing;
    run.StatsEverySeconds = stats;
    run.OnEvent = show;
    run.OnStats = counts;
    run.WatchOutput = true;
    run.Reconnect = reconnect;
    run.Count = metrics.get();
    AnalyzerCounts gone;
    try {
        printer.Counts(AnalyzeLive(port, baud, run, &gone));
    } catch (const Failure&) {
        printer.Counts(gone); // the counts up to the moment the device went away
        throw;
    }
    return ExitOk;
}

int DecodeCaptureFile(const std::string& path, bool json) {
    CaptureFile file(path);
    bool clean = true;
    EventStyle style;
    style.Hex = true;
    AnalyzeCaptureFile(
        file, Framing{}, 9600,
        [&](const Event& e) {
            // Junk and preambles leave the exit status alone. With the default framing a packet
            // whose method has no check also counts as good.
            if (e.Kind == EventKind::Rejected || e.Kind == EventKind::Cut) clean = false;
            Emit(json ? EventJson(e) + "\n" : EventLine(e, style, 0));
        },
        [&](const CaptureRecord& r) {
            if (!json) Emit(GapLine(r));
        });
    return clean ? ExitOk : ExitFailure;
}

} // namespace kivo::tools
