// kivo session: many requests over one open device.
#include "cli.h"
#include "commands.h"
#include "options.h"
#include "output.h"
#include "serial.h"
#include "session.h"
#include "signals.h"

#include <unistd.h>

#include <cstdio>
#include <string>

namespace kivo::tools {

namespace {

const char* const SessionHelp =
    "usage: kivo session DEVICE [--from N] [--wait MS] [--unsolicited] [--baud B] [-v]\n"
    "                    [--require-check] [--rs485 ...]\n"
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
    "or on Ctrl-C (SIGINT or SIGTERM), exit 0; one that interrupts a request (its wait for\n"
    "a quiet line or for its answer) exits 130 (143 after SIGTERM).\n"
    "\n";

AcceptedOptions SessionArgs() {
    return Join({{{"from", true, false, 0, "--from N",
                   "source address of requests without \"from\", -1..16777215 (default 1)"},
                  {"wait", true, false, 0, "--wait MS",
                   "wait of requests without \"wait\", 0..600000 (default 1000)"},
                  {"unsolicited", false, false, 0, "--unsolicited",
                   "also print every other good packet as\n"
                   "{\"result\":\"unsolicited\",\"packet\":{...}}"}},
                 PortOptions(),
                 {{"require-check", false, false, 0, "--require-check",
                   "take only packets whose EDM has a check (2..5), as answers and as\n"
                   "unsolicited packets"}}});
}

} // namespace

int RunSession(const Args& args) {
    const ParsedArgs parsed = ParseArgs(args, Join({SessionArgs(), Rs485Options()}));
    if (parsed.Help) return ShowHelp(SessionHelp + OptionLines(SessionArgs(), 18) + Rs485Help());
    const DeviceSettings device = ParseDeviceSettings(parsed, OnlyDevice(parsed));
    SessionOptions options;
    options.Defaults = ParseSessionDefaults(parsed);
    options.Unsolicited = parsed.Has("unsolicited");
    options.Accept = device.Accept;
    const Rs485Settings rs485 = ParseRs485Settings(parsed);

    InstallStopSignals();
    SerialPort port(device.Path, device.Baud, "kivo session", device.Verbose, rs485);
    std::fprintf(stderr, "kivo session: ready on %s\n", port.Path().c_str());
    return RunSessionLoop(port, STDIN_FILENO, options);
}

} // namespace kivo::tools
