// kivo monitor: a passive listener on a serial device.
#include "analyzer_views.h"
#include "commands.h"
#include "listen.h"
#include "metrics.h"
#include "options.h"
#include "output.h"
#include "printer.h"
#include "reconnect.h"
#include "serial.h"
#include "signals.h"

#include <cstdio>

namespace kivo::tools {

namespace {

// Listens on a serial line and prints its packets in one of two views. RunMonitor hands over to
// the analyzer's view as soon as one of that view's options is present; ParseMonitorView then
// turns the options into a MonitorView and rejects combinations that exclude each other. Otherwise
// RunMonitor itself loops over Listen, printing good packets that the EDM filter accepts and
// waiting for a lost device if asked to. In that case the library's statistics are printed at the
// end of the run, after a device failure too.
const char* const MonitorHelp =
    "usage: kivo monitor DEVICE [--json] [--baud B] [-v] [--require-check] [--reconnect]\n"
    "       kivo monitor DEVICE|--read FILE [--all] [--resync|--no-resync] [--time abs|delta]\n"
    "                    [--hex] [--stats SECONDS] [-w FILE] [--json] [--baud B]\n"
    "                    [--metrics PORT [--bus NAME]] [--reconnect]\n"
    "\n"
    "Listens on DEVICE without sending and prints one line per packet that passes its error\n"
    "check, in the demo's monitor-log format:\n"
    "  Time     | SAD   | DAD   | EDM | ACK | CMD | DB1..DBn\n"
    "  14:05:09 | 00001 | 00004 | 4 | 1 | 0 | 128 \n"
    "On Ctrl-C (SIGINT or SIGTERM) it prints the library's statistics and exits 0; when the\n"
    "device goes away it prints them too and exits 1, or with --reconnect waits for it.\n"
    "\n";

const char* const MonitorViewHelp =
    "\n"
    "The analyzer's view, chosen by any of the options below, frames the line itself (the\n"
    "library checks each packet) and stamps each event with its first byte's time to the\n"
    "microsecond. It resynchronises by default: after a packet that fails its check or is cut\n"
    "short, the next sync byte among the bytes already taken that starts a packet whose check\n"
    "passes is found, so an intact packet behind a broken one is not lost. At the end it\n"
    "prints its own counts.\n";

AcceptedOptions MonitorOptions() {
    return Join({DeviceOptions(
                     "one JSON object per packet (time, source, destination, edm, ack, cmd, data\n"
                     "in DB1..DBn order, raw bytes in hex), and the statistics as a last object",
                     "print only packets whose EDM has a check (2..5): a fault that turns\n"
                     "EDM 4 or 5 into a method without one can make a corrupted packet look\n"
                     "good"),
                 ReconnectOption()});
}

// --all, --resync, --no-resync, --time, --hex, --stats, --write (-w), --read: any of them shows
// the analyzer's view instead of the library's.
AcceptedOptions AnalyzerViewOptions() {
    // Membership in this table decides the view, as WantsAnalyzerView tests each name in it.
    // --json, --require-check and --reconnect work in both views and so belong in MonitorOptions.
    return {
        {"all", false, false, 0, "--all",
         "also packets that failed their check (with the check bytes received\n"
         "and expected), cut packets, preambles and runs of junk bytes; with\n"
         "--json each object has a status: good, rejected, cut, preamble or junk"},
        {"resync", false, false, 0, "--resync",
         "the analyzer's view with resynchronisation (the default there)"},
        {"no-resync", false, false, 0, "--no-resync", "frame as the library's receiver does"},
        {"time", true, false, 0, "--time abs|delta",
         "time of day (default) or seconds since the previous event"},
        {"hex", false, false, 0, "--hex", "the raw bytes at the end of each line"},
        {"stats", true, false, 0, "--stats SECONDS", "print the counts every SECONDS seconds too"},
        {"write", true, false, 'w', "-w FILE, --write FILE",
         "also write everything to FILE as a pcapng capture"},
        {"read", true, false, 0, "--read FILE",
         "read a pcapng capture instead of a device ('-': standard input)"},
        {"metrics", true, false, 0, "--metrics [ADDRESS:]PORT",
         "\nserve the counts to Prometheus at http://ADDRESS:PORT/metrics (default\n"
         "address 127.0.0.1; another address exposes them to the network)"},
        {"bus", true, false, 0, "--bus NAME",
         "the bus label of the metrics (default: the device's name)"},
    };
}

bool WantsAnalyzerView(const ParsedArgs& parsed) {
    for (const AcceptedOption& o : AnalyzerViewOptions())
        if (parsed.Has(o.Name)) return true;
    return false;
}

// Works on the command line alone, so a bad combination is refused before a device or capture is
// opened.
MonitorView ParseMonitorView(const ParsedArgs& parsed) {
    if (parsed.Has("resync") && parsed.Has("no-resync"))
        throw UsageError("--resync and --no-resync exclude each other");
    MonitorView view;
    if (parsed.Has("time")) {
        const std::string t = parsed.Value("time");
        // 'abs' passes without an assignment because it is the style's default.
        if (t == "delta")
            view.Style.Time = TimeMode::Delta;
        else if (t != "abs")
            throw UsageError("--time '" + t + "' is neither abs nor delta");
    }
    view.Style.Hex = parsed.Has("hex");
    view.Json = parsed.Has("json");
    view.All = parsed.Has("all");
    if (parsed.Has("stats"))
        view.StatsSeconds =
            static_cast<int>(ParseInteger(parsed.Value("stats"), 1, 86400, "--stats"));
    // With --read the device path stays empty and OnlyDevice is not called, since no device is
    // needed; one given anyway is refused further down.
    view.Device = ParseDeviceSettings(parsed, parsed.Has("read") ? "" : OnlyDevice(parsed));
    // The resynchronisation flag comes first and the check requirement second; both are plain
    // booleans set by position, so swapping them would still compile.
    view.Frame = Framing{!parsed.Has("no-resync"), parsed.Has("require-check")};
    view.Reconnect = parsed.Has("reconnect");
    if (parsed.Has("metrics")) {
        if (parsed.Has("read")) throw UsageError("--metrics needs a DEVICE, not --read");
        view.MetricsAt = MetricsAddress(parsed.Value("metrics"));
        const std::string& path = view.Device.Path;
        // The default label is the last part of the path: '/dev/ttyUSB0' gives 'ttyUSB0'. Without
        // a slash rfind returns npos, and npos + 1 wraps to 0, so the whole path is used.
        view.Bus = parsed.Value("bus", path.substr(path.rfind('/') + 1));
    } else if (parsed.Has("bus")) {
        throw UsageError("--bus labels the metrics: it needs --metrics");
    }
    if (parsed.Has("read")) {
        if (!parsed.Positionals.empty())
            throw UsageError("--read takes the capture instead of a DEVICE; give no DEVICE");
        if (parsed.Has("write")) throw UsageError("--read and --write exclude each other");
        if (view.Reconnect) throw UsageError("--reconnect needs a DEVICE, not --read");
        view.ReadFile = parsed.Value("read");
    }
    if (parsed.Has("write")) view.WriteFile = parsed.Value("write");
    return view;
}

} // namespace

int RunMonitor(const Args& args) {
    // Both tables are parsed together because the view is only known once the options have been
    // read.
    const ParsedArgs parsed = ParseArgs(args, Join({MonitorOptions(), AnalyzerViewOptions()}));
    if (parsed.Help)
        return ShowHelp(MonitorHelp + OptionLines(MonitorOptions(), 13) + MonitorViewHelp +
                        OptionLines(AnalyzerViewOptions(), 20));
    if (WantsAnalyzerView(parsed)) return RunMonitorView(ParseMonitorView(parsed));
    const DeviceSettings device = ParseDeviceSettings(parsed, OnlyDevice(parsed));
    const Printer print(parsed.Has("json"));

    InstallStopSignals();
    SerialPort port(device.Path, device.Baud, "kivo monitor", device.Verbose);
    std::fprintf(stderr, "kivo monitor: listening on %s\n", port.Path().c_str());
    StatisticsRecord s;
    Reconnector reconnect(port, "kivo monitor");
    try {
        for (;;) {
            try {
                // The filter affects only what is printed; the statistics come from the library's
                // own counts. The callback returns true for skipped packets too, so that listening
                // goes on.
                Listen(port, -1, [&](const StreamDecoder::Packet& p) {
                    if (p.Good && device.Accept.Accepts(p.Record.EDM))
                        print.Packet(p.Record, p.Raw);
                    return true;
                });
                break;
            } catch (const DeviceGone& e) {
                // Rethrown, the error leaves the inner try and reaches the outer catch, which
                // prints the statistics before passing it on.
                if (!parsed.Has("reconnect")) throw;
                reconnect.Lost(e.what());
                // After a true result the loop listens on the same port object again. A false one
                // ends the run like a normal return from Listen, with statistics and exit status
                // 0.
                if (!reconnect.WaitForDevice()) break;
            }
        }
    } catch (const Failure&) {
        // The device went away: what was counted until then is still the run's result.
        GetStatistics(&s);
        print.Statistics(s);
        throw;
    }
    // Reached when Listen returned or the wait for the device was given up; a failure prints its
    // statistics in the catch above.
    GetStatistics(&s);
    print.Statistics(s);
    return ExitOk;
}

} // namespace kivo::tools
