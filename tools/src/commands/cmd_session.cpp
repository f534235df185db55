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

// Prepares a session in which many requests share one open device, and leaves the requests
// themselves to RunSessionLoop. RunSession collects the option values into one SessionOptions,
// opens the port, announces that it is ready and returns the loop's exit code. The options of the
// command line serve as defaults for whatever a request line leaves out.
const char* const SessionHelp =
    "usage: kivo session DEVICE [--from N] [--wait MS] [--retries N] [--unsolicited]\n"
    "                    [--gap MS] [--baud B] [-v] [--require-check] [--rs485 ...]\n"
    "\n"
    "Keeps DEVICE open and reads requests from standard input, one JSON object per line:\n"
    "  {\"id\":7,\"to\":4,\"cmd\":1,\"data\":[128],\"wait\":500,\"retries\":2}\n"
    "with \"to\" required and \"from\", \"edm\", \"ack\", \"cmd\", \"data\" (DB1 first), \"wait\"\n"
    "(ms, 0 sends without waiting), \"retries\" and \"id\" (any JSON value, echoed back)\n"
    "optional. Each request is sent as 'kivo send' sends it and, unless it goes to broadcast\n"
    "0 or to no address, waits for the answer: a good packet from \"to\" addressed to\n"
    "\"from\" with the request's EDM, ACK and CMD. One JSON line per request follows on\n"
    "standard output, with the request's id:\n"
    "  {\"id\":7,\"result\":\"answer\",\"rtt_ms\":19.262,\"packet\":{...}}\n"
    "  {\"id\":7,\"result\":\"timeout\",\"wait_ms\":500}\n"
    "  {\"id\":7,\"result\":\"disagree\",\"copies\":3,\"agreed\":1,\"packet\":{...}}\n"
    "  {\"id\":7,\"result\":\"sent\"}\n"
    "  {\"id\":7,\"result\":\"error\",\"error\":\"...\"}\n"
    "EDM 1 answers add \"copies\" and \"agreed\"; requests with \"retries\" add \"attempts\",\n"
    "each attempt's outcome. An answer that comes after its request's wait has ended gives\n"
    "  {\"id\":6,\"result\":\"late\",\"rtt_ms\":1204.5,\"packet\":{...}}\n"
    "and is never taken as a later request's answer. Requests run back to back in input\n"
    "order. The session ends at the end of the input, or on Ctrl-C (SIGINT or SIGTERM), exit\n"
    "0. A request that does not end gets an \"error\" result first: a device that goes away\n"
    "exits 1, a stop signal during a request (its wait for a free line or for its answer)\n"
    "exits 130 (143 after SIGTERM).\n"
    "\n";

// There is no --json here, as the results are JSON in any case. That is why PortOptions is used
// and --require-check is listed separately, where the other commands take both from DeviceOptions.
AcceptedOptions SessionArgs() {
    return Join({{{"from", true, false, 0, "--from N",
                   "source address of requests without \"from\", -1..16777215 (default 1)"},
                  {"wait", true, false, 0, "--wait MS",
                   "wait of requests without \"wait\", 0..600000 (default 1000)"},
                  {"retries", true, false, 0, "--retries N",
                   "retries of requests without \"retries\", 0..100 (default 0)"},
                  {"unsolicited", false, false, 0, "--unsolicited",
                   "also print every other good packet as\n"
                   "{\"result\":\"unsolicited\",\"packet\":{...}}"}},
                 GapOption(),
                 PortOptions(),
                 {{"require-check", false, false, 0, "--require-check",
                   "take only packets whose EDM has a check (2..5), as answers and as\n"
                   "unsolicited packets"}}});
}

} // namespace

int RunSession(const Args& args) {
    const ParsedArgs parsed = ParseArgs(args, Join({SessionArgs(), Rs485Options()}));
    if (parsed.Help) return ShowHelp(SessionHelp + OptionLines(SessionArgs(), 18) + Rs485Help());
    // OnlyDevice supplies the path argument, so the positional arguments are dealt with before the
    // device settings are read.
    const DeviceSettings device = ParseDeviceSettings(parsed, OnlyDevice(parsed));
    SessionOptions options;
    // These apply per request and give way to its own keys: with --wait 500, a line {"to":4} waits
    // 500 ms, while {"to":4,"wait":0} is sent without waiting.
    options.Defaults = ParseSessionDefaults(parsed);
    options.Unsolicited = parsed.Has("unsolicited");
    options.Accept = device.Accept;
    options.Baud = device.Baud;
    options.GapNs = device.GapNs;
    const Rs485Settings rs485 = ParseRs485Settings(parsed);

    // Installed before the port is opened and the loop starts, because the loop has to outlive a
    // stop signal to write the "error" result of an unfinished request.
    InstallStopSignals();
    SerialPort port(device.Path, device.Baud, "kivo session", device.Verbose, rs485);
    // Printed only once the port has been constructed, so a program driving the session can take
    // it as the sign that the device is open. It goes to standard error because standard output
    // carries one JSON result per line.
    std::fprintf(stderr, "kivo session: ready on %s\n", port.Path().c_str());
    // The loop gets the bare descriptor. Nothing before this may read standard input through stdio
    // or iostreams, as bytes held in their buffers would be lost to it. Its return value is passed
    // on because a session can end with codes other than 0.
    return RunSessionLoop(port, STDIN_FILENO, options);
}

} // namespace kivo::tools
