// kivo replay: a pcapng capture sent to a device with its original spacing.
#include "capture.h"
#include "commands.h"
#include "options.h"
#include "output.h"
#include "pcapng.h"
#include "rs485.h"
#include "serial.h"
#include "signals.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace kivo::tools {

namespace {

// Sends the records of a capture to a serial device, keeping their spacing or scaling it by a
// speed factor. RunReplay checks the arguments, opens the capture, then the port, and leaves the
// timed sending to Replay. The messages before and after it depend on whether the number of
// records is known in advance.
const char* const ReplayUsage =
    "usage: kivo replay FILE DEVICE [--speed X] [--baud B] [-v] [--rs485 ...]\n"
    "\n"
    "Sends the bytes of a capture (pcapng, as 'kivo capture' writes it) to DEVICE with their\n"
    "original spacing: each record when its time stamp comes, measured from the first. The\n"
    "bytes go out as captured, preamble bytes and damaged packets included. FILE '-' reads\n"
    "the capture from standard input and sends each record as it is read.\n"
    "\n";

AcceptedOptions ReplayOptions() {
    return Join({{{"speed", true, false, 0, "--speed X",
                   "X times as fast (default 1; 2 halves every gap, 0.5 doubles it)"}},
                 PortOptions()});
}

} // namespace

int RunReplay(const Args& args) {
    const ParsedArgs parsed = ParseArgs(args, Join({ReplayOptions(), Rs485Options()}));
    if (parsed.Help) return ShowHelp(ReplayUsage + OptionLines(ReplayOptions(), 14) + Rs485Help());
    if (parsed.Positionals.size() < 2) throw UsageError("need FILE and DEVICE");
    if (parsed.Positionals.size() > 2)
        throw UsageError("unexpected argument '" + parsed.Positionals[2] + "'");
    double speed = 1;
    if (parsed.Has("speed")) {
        const std::string text = parsed.Value("speed");
        char* end = nullptr;
        // strtod sets errno only on an error and does not clear it, so an old value would make a
        // good number look bad.
        errno = 0;
        speed = std::strtod(text.c_str(), &end);
        // strtod stops at the first character it cannot use, so "2x" leaves end at the x and is
        // refused. Empty text leaves end at the terminator and needs its own test. The range is
        // negated as a whole to refuse NaN too, for which every comparison is false.
        if (text.empty() || *end != '\0' || errno != 0 || !(speed >= 0.001 && speed <= 1000))
            throw UsageError("--speed '" + text + "' is not a number from 0.001 to 1000");
    }
    const long baud = ParseBaud(parsed);
    const std::string device = DeviceArgument(parsed.Positionals[1]);
    // A capture file is checked whole before the device is opened; one from standard input
    // ("-") is sent as it is read.
    CaptureFile capture(parsed.Positionals[0]);

    InstallStopSignals();
    SerialPort port(device, baud, "kivo replay", parsed.Has("verbose"), ParseRs485Settings(parsed));
    // This tests whether a count exists, not its size: a file with no records still takes the
    // first branch.
    if (capture.Count())
        std::fprintf(stderr, "kivo replay: %zu records from %s to %s\n", *capture.Count(),
                     capture.Name().c_str(), port.Path().c_str());
    else
        std::fprintf(stderr, "kivo replay: records from %s to %s\n", capture.Name().c_str(),
                     port.Path().c_str());
    // The number sent can be lower than the count, which is why the closing message shows both;
    // the exit code is 0 either way.
    const size_t sent = Replay(port, capture, speed);
    if (capture.Count())
        std::fprintf(stderr, "kivo replay: %zu of %zu records sent\n", sent, *capture.Count());
    else
        std::fprintf(stderr, "kivo replay: %zu records sent\n", sent);
    return ExitOk;
}

} // namespace kivo::tools
