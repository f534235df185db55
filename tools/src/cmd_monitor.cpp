// kivo monitor: a passive listener on a serial device.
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
    "usage: kivo monitor DEVICE [--json] [--baud B]\n"
    "\n"
    "Listens on DEVICE without sending and prints one line per packet that passes its error\n"
    "check, in the demo's monitor-log format:\n"
    "  Time     | SAD   | DAD   | EDM | ACK | CMD | DB1..DBn\n"
    "  14:05:09 | 00001 | 00004 | 4 | 1 | 0 | 128 \n"
    "On Ctrl-C (SIGINT or SIGTERM) it prints the library's statistics and exits 0.\n"
    "\n"
    "  --json     one JSON object per packet (time, source, destination, edm, ack, cmd, data\n"
    "             in DB1..DBn order, raw bytes in hex), and the statistics as a last object\n"
    "  --baud B   line speed (default 9600), 8N1\n";

} // namespace

int RunMonitor(const Args& args) {
    const ParsedArgs parsed = ParseArgs(args, DeviceOptions());
    if (parsed.Help) {
        Emit(MonitorHelp);
        return ExitOk;
    }
    const std::string device = OnlyDevice(parsed);
    const Printer print(parsed.Has("json"));
    const long baud = ParseBaud(parsed);

    InstallStopSignals();
    SerialPort port(device, baud, "kivo monitor");
    std::fprintf(stderr, "kivo monitor: listening on %s\n", port.Path().c_str());
    Listen(port, -1, [&](const StreamDecoder::Packet& p) {
        if (p.Good) print.Packet(p.Record, p.Raw);
        return true;
    });
    StatisticsRecord s;
    GetStatistics(&s);
    print.Statistics(s);
    return ExitOk;
}

} // namespace kivo::tools
