// kivo session: many requests over one open device.
#include "commands.h"
#include "serial.h"
#include "session.h"
#include "signals.h"

#include <unistd.h>

#include <cstdio>

namespace kivo::tools {

namespace {

const char* const SessionHelp =
    "usage: kivo session DEVICE [--from N] [--wait MS] [--unsolicited] [--baud B]\n"
    "\n"
    "Keeps DEVICE open and reads requests from standard input, one JSON object per line:\n"
    "  {\"id\":7,\"to\":4,\"cmd\":1,\"data\":[128],\"wait\":500}\n"
    "with \"to\" required and \"from\", \"edm\", \"ack\", \"cmd\", \"data\" (DB1 first), \"wait\"\n"
    "(ms, 0 sends without waiting) and \"id\" (any JSON value, echoed back) optional. Each\n"
    "request is sent as 'kivo send' sends it and, unless it goes to broadcast 0 or to no\n"
    "address, waits for the answer: a good packet from \"to\" addressed to \"from\". One JSON\n"
    "line per request follows on standard output, with the request's id:\n"
    "  {\"id\":7,\"result\":\"answer\",\"rtt_ms\":19.262,\"packet\":{...}}\n"
    "  {\"id\":7,\"result\":\"timeout\",\"wait_ms\":500}\n"
    "  {\"id\":7,\"result\":\"sent\"}\n"
    "  {\"id\":7,\"result\":\"error\",\"error\":\"...\"}   (nothing was sent)\n"
    "Requests run back to back in input order. The session ends at the end of the input,\n"
    "or on Ctrl-C (SIGINT or SIGTERM) after the request in progress.\n"
    "\n"
    "  --from N        source address of requests without \"from\", -1..16777215 (default 1)\n"
    "  --wait MS       wait of requests without \"wait\", 0..600000 (default 1000)\n"
    "  --unsolicited   also print every other good packet as\n"
    "                  {\"result\":\"unsolicited\",\"packet\":{...}}\n"
    "  --baud B        line speed (default 9600), 8N1\n";

} // namespace

int RunSession(const Args& args) {
    const ParsedArgs parsed =
        ParseArgs(args, {{"from"}, {"wait"}, {"unsolicited", false}, {"baud"}});
    if (parsed.Help) {
        std::fputs(SessionHelp, stdout);
        return ExitOk;
    }
    if (parsed.Positionals.empty()) throw UsageError("missing DEVICE");
    if (parsed.Positionals.size() > 1)
        throw UsageError("unexpected argument '" + parsed.Positionals[1] + "'");
    SessionOptions options;
    if (parsed.Has("from"))
        options.Defaults.From = static_cast<int32_t>(
            ParseInteger(parsed.Value("from"), NoAddress, HighestAddress, "--from"));
    if (parsed.Has("wait"))
        options.Defaults.WaitMs =
            static_cast<int>(ParseInteger(parsed.Value("wait"), 0, SessionMaxWaitMs, "--wait"));
    options.Unsolicited = parsed.Has("unsolicited");
    const long baud = ParseBaud(parsed);

    InstallStopSignals();
    SerialPort port(parsed.Positionals[0], baud, "kivo session");
    std::fprintf(stderr, "kivo session: ready on %s\n", port.Path().c_str());
    return RunSessionLoop(port, STDIN_FILENO, options);
}

} // namespace kivo::tools
