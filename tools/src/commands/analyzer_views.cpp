#include "analyzer_views.h"

#include "capture.h"
#include "commands.h"
#include "options.h"
#include "output.h"
#include "pcapng.h"
#include "serial.h"
#include "signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace kivo::tools {

AcceptedOptions AnalyzerViewOptions() {
    return {
        {"all", false, false, 0, "--all",
         "also packets that failed their check (with the check bytes received\n"
         "and expected), cut packets and runs of junk bytes; with --json each\n"
         "object has a status: good, rejected, cut or junk"},
        {"resync", false, false, 0, "--resync",
         "the analyzer's view with resynchronisation (the default there)"},
        {"no-resync", false, false, 0, "--no-resync", "frame as the library's receiver does"},
        {"time", true, false, 0, "--time abs|delta",
         "time of day (default) or seconds since the previous event"},
        {"hex", false, false, 0, "--hex", "the raw bytes at the end of each line"},
        {"stats", true, false, 0, "--stats SECONDS", "print the counts every SECONDS seconds too"},
        {"write", true, false, 'w', "-w FILE, --write FILE",
         "also write everything to FILE as a pcapng capture"},
        {"read", true, false, 0, "--read FILE", "read a pcapng capture instead of a device"},
    };
}

bool WantsAnalyzerView(const ParsedArgs& parsed) {
    for (const AcceptedOption& o : AnalyzerViewOptions())
        if (parsed.Has(o.Name)) return true;
    return false;
}

void EventPrinter::Print(const Event& e) {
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

int RunMonitorView(const ParsedArgs& parsed) {
    if (parsed.Has("resync") && parsed.Has("no-resync"))
        throw UsageError("--resync and --no-resync exclude each other");
    EventStyle style;
    if (parsed.Has("time")) {
        const std::string t = parsed.Value("time");
        if (t == "delta")
            style.Time = TimeMode::Delta;
        else if (t != "abs")
            throw UsageError("--time '" + t + "' is neither abs nor delta");
    }
    style.Hex = parsed.Has("hex");
    const bool resync = !parsed.Has("no-resync");
    const bool json = parsed.Has("json");
    const int stats =
        parsed.Has("stats")
            ? static_cast<int>(ParseInteger(parsed.Value("stats"), 1, 86400, "--stats"))
            : 0;
    const std::string device = parsed.Has("read") ? "" : OnlyDevice(parsed);
    const DeviceSettings settings = ParseDeviceSettings(parsed, device);
    const long baud = settings.Baud;
    EventPrinter printer(json, parsed.Has("all"), style, settings.Accept);
    const Framing framing{resync, parsed.Has("require-check")};

    if (parsed.Has("read")) {
        if (!parsed.Positionals.empty())
            throw UsageError("--read takes the capture instead of a DEVICE; give no DEVICE");
        if (parsed.Has("write")) throw UsageError("--read and --write exclude each other");
        const Capture capture = LoadCapture(parsed.Value("read"));
        std::vector<Event> events;
        const AnalyzerCounts counts = AnalyzeCapture(capture, framing, baud, &events);
        for (const Event& e : events)
            printer.Print(e);
        printer.Counts(counts);
        return ExitOk;
    }

    InstallStopSignals();
    SerialPort port(device, baud, "kivo monitor", settings.Verbose);
    std::fprintf(stderr, "kivo monitor: listening on %s\n", port.Path().c_str());
    auto show = [&](const Event& e) { printer.Print(e); };
    auto counts = [&](const AnalyzerCounts& c) { printer.Counts(c); };
    if (parsed.Has("write")) {
        const std::string path = parsed.Value("write");
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) throw Failure(path + ": " + std::strerror(errno));
        AnalyzerCounts gone;
        CaptureResult r;
        try {
            r = CaptureToFd(port, baud, fd, port.Path(), framing, stats, show, counts, &gone);
        } catch (const Failure&) {
            ::close(fd);
            printer.Counts(gone);
            throw;
        }
        int error = r.Error;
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
    const Capture capture = LoadCapture(path);
    std::vector<Event> events;
    AnalyzeCapture(capture, Framing{}, 9600, &events);
    bool clean = true;
    EventStyle style;
    style.Hex = true;
    for (const Event& e : events) {
        if (e.Kind == EventKind::Rejected || e.Kind == EventKind::Cut) clean = false;
        Emit(json ? EventJson(e) + "\n" : EventLine(e, style, 0));
    }
    return clean ? ExitOk : ExitFailure;
}

} // namespace kivo::tools
