// kivo monitor: a passive listener on a serial device.
#include "commands.h"
#include "format.h"
#include "json.h"
#include "serial.h"
#include "signals.h"

#include <poll.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>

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

void Listen(SerialPort& port, const std::function<void(const StreamDecoder::Packet&)>& onPacket) {
    StreamDecoder decoder;
    for (;;) {
        pollfd p{port.Fd(), POLLIN, 0};
        const int r = WaitFor(&p, 1, -1);
        if (r < 0) {
            if (StopRequested()) return;
            if (errno == EINTR) continue;
            throw Failure(std::string("poll failed: ") + std::strerror(errno));
        }
        for (uint8_t b : port.ReadAvailable()) {
            StreamDecoder::Result res = decoder.Feed(b);
            if (res.Completed) onPacket(*res.Completed);
        }
    }
}

int RunMonitor(const Args& args) {
    const ParsedArgs parsed = ParseArgs(args, {{"json", false}, {"baud"}});
    if (parsed.Help) {
        std::fputs(MonitorHelp, stdout);
        return ExitOk;
    }
    if (parsed.Positionals.empty()) throw UsageError("missing DEVICE");
    if (parsed.Positionals.size() > 1)
        throw UsageError("unexpected argument '" + parsed.Positionals[1] + "'");
    const bool json = parsed.Has("json");
    const long baud = ParseBaud(parsed);

    InstallStopSignals();
    SerialPort port(parsed.Positionals[0], baud, "kivo monitor");
    std::fprintf(stderr, "kivo monitor: listening on %s\n", port.Path().c_str());
    Listen(port, [&](const StreamDecoder::Packet& p) {
        if (!p.Good) return;
        Emit(json ? PacketJson(p.Record, p.Raw) + "\n" : MonitorLine(p.Record));
    });
    StatisticsRecord s;
    GetStatistics(&s);
    Emit(json ? StatisticsJson(s) + "\n" : StatisticsText(s));
    return ExitOk;
}

} // namespace kivo::tools
