// kivo monitor: a passive listener on a serial device.
#include "analyzer_views.h"
#include "commands.h"
#include "listen.h"
#include "options.h"
#include "output.h"
#include "printer.h"
#include "serial.h"
#include "signals.h"

#include <cstdio>

namespace kivo::tools {

namespace {

const char* const MonitorHelp =
    "usage: kivo monitor DEVICE [--json] [--baud B] [-v] [--require-check]\n"
    "       kivo monitor DEVICE|--read FILE [--all] [--resync|--no-resync] [--time abs|delta]\n"
    "                    [--hex] [--stats SECONDS] [-w FILE] [--json] [--baud B]\n"
    "\n"
    "Listens on DEVICE without sending and prints one line per packet that passes its error\n"
    "check, in the demo's monitor-log format:\n"
    "  Time     | SAD   | DAD   | EDM | ACK | CMD | DB1..DBn\n"
    "  14:05:09 | 00001 | 00004 | 4 | 1 | 0 | 128 \n"
    "On Ctrl-C (SIGINT or SIGTERM) it prints the library's statistics and exits 0; when the\n"
    "device goes away it prints them too and exits 1.\n"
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
    return DeviceOptions(
        "one JSON object per packet (time, source, destination, edm, ack, cmd, data\n"
        "in DB1..DBn order, raw bytes in hex), and the statistics as a last object",
        "print only packets whose EDM has a check (2..5): a fault that turns\n"
        "EDM 4 or 5 into a method without one can make a corrupted packet look good");
}

} // namespace

int RunMonitor(const Args& args) {
    const ParsedArgs parsed = ParseArgs(args, Join({MonitorOptions(), AnalyzerViewOptions()}));
    if (parsed.Help) {
        Emit(MonitorHelp + OptionLines(MonitorOptions(), 13) + MonitorViewHelp +
             OptionLines(AnalyzerViewOptions(), 20));
        return ExitOk;
    }
    if (WantsAnalyzerView(parsed)) return RunMonitorView(parsed);
    const DeviceSettings device = ParseDeviceSettings(parsed, OnlyDevice(parsed));
    const Printer print(parsed.Has("json"));

    InstallStopSignals();
    SerialPort port(device.Path, device.Baud, "kivo monitor", device.Verbose);
    std::fprintf(stderr, "kivo monitor: listening on %s\n", port.Path().c_str());
    StatisticsRecord s;
    try {
        Listen(port, -1, [&](const StreamDecoder::Packet& p) {
            if (p.Good && device.Accept.Accepts(p.Record.EDM)) print.Packet(p.Record, p.Raw);
            return true;
        });
    } catch (const Failure&) {
        // The device went away: what was counted until then is still the run's result.
        GetStatistics(&s);
        print.Statistics(s);
        throw;
    }
    GetStatistics(&s);
    print.Statistics(s);
    return ExitOk;
}

} // namespace kivo::tools
