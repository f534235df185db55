// kivo capture and kivo replay: a line to a pcapng file and back.
#include "capture.h"
#include "commands.h"
#include "event_format.h"
#include "options.h"
#include "output.h"
#include "pcapng.h"
#include "rs485.h"
#include "serial.h"
#include "signals.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace kivo::tools {

namespace {

const char* const CaptureHelp =
    "usage: kivo capture DEVICE -w FILE [--baud B] [--no-resync] [--stats SECONDS] [-v]\n"
    "\n"
    "Listens on DEVICE without sending and writes everything on the line to FILE in pcapng\n"
    "(Wireshark's format, link type 147 LINKTYPE_USER0, read by the KIVO dissector): one\n"
    "record per packet, cut packet or run of junk bytes, stamped with its first byte's time\n"
    "to the microsecond and commented with its status (good, rejected, cut, junk). '-w -'\n"
    "writes the capture to standard output. On Ctrl-C it prints the counts and exits 0.\n"
    "\n"
    "  -w FILE, --write FILE   the capture file (replaced when it exists)\n"
    "  --baud B                line speed, any rate 1..4294967295 (default 9600), 8N1\n"
    "  --no-resync             frame as the library's receiver does: a broken packet swallows\n"
    "                          the bytes its header announced\n"
    "  --stats SECONDS         print the counts every SECONDS seconds too\n"
    "  -v, --verbose           also say when the device has no modem lines\n";

const char* const ReplayHelp =
    "usage: kivo replay FILE DEVICE [--speed X] [--baud B] [-v] [--rs485 ...]\n"
    "\n"
    "Sends the bytes of a capture (pcapng, as 'kivo capture' writes it) to DEVICE with their\n"
    "original spacing: each record when its time stamp comes, measured from the first. The\n"
    "bytes go out as captured, preamble bytes and damaged packets included.\n"
    "\n"
    "  --speed X   X times as fast (default 1; 2 halves every gap, 0.5 doubles it)\n"
    "  --baud B    line speed, any rate 1..4294967295 (default 9600), 8N1\n"
    "  -v, --verbose  also say when the device has no modem lines\n";

} // namespace

int RunCapture(const Args& args) {
    const ParsedArgs parsed = ParseArgs(
        args,
        Join({{{"write", true, false, 'w'}, {"no-resync", false}, {"stats"}}, PortOptions()}));
    if (parsed.Help) {
        Emit(CaptureHelp);
        return ExitOk;
    }
    const std::string device = OnlyDevice(parsed);
    if (!parsed.Has("write")) throw UsageError("missing -w FILE");
    const std::string path = parsed.Value("write");
    const long baud = ParseBaud(parsed);
    const int stats =
        parsed.Has("stats")
            ? static_cast<int>(ParseInteger(parsed.Value("stats"), 1, 86400, "--stats"))
            : 0;
    const bool toStdout = path == "-";

    InstallStopSignals();
    SerialPort port(device, baud, "kivo capture", parsed.Has("verbose"));
    const int fd = toStdout ? STDOUT_FILENO
                            : ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw Failure(path + ": " + std::strerror(errno));
    std::fprintf(stderr, "kivo capture: capturing %s to %s\n", port.Path().c_str(),
                 toStdout ? "standard output" : path.c_str());
    // The counts go where they do not mix with a capture on standard output.
    auto show = [toStdout](const std::string& text) {
        if (toStdout)
            std::fputs(text.c_str(), stderr);
        else
            Emit(text);
    };
    AnalyzerCounts gone;
    CaptureResult r;
    try {
        r = CaptureToFd(
            port, baud, fd, port.Path(), Framing{!parsed.Has("no-resync"), false}, stats, nullptr,
            [&](const AnalyzerCounts& c) { show(CountsText(c)); }, &gone);
    } catch (const Failure&) {
        // The device went away: the capture holds everything until then.
        if (!toStdout) ::close(fd);
        show(CountsText(gone));
        throw;
    }
    int error = r.Error;
    if (!toStdout && ::close(fd) != 0 && error == 0) error = errno;
    if (error && !(toStdout && error == EPIPE)) throw Failure(path + ": " + std::strerror(error));
    show(CountsText(r.Counts));
    return ExitOk;
}

int RunReplay(const Args& args) {
    const ParsedArgs parsed = ParseArgs(args, Join({{{"speed"}}, PortOptions(), Rs485Options()}));
    if (parsed.Help) {
        Emit(std::string(ReplayHelp) + Rs485Help);
        return ExitOk;
    }
    if (parsed.Positionals.size() < 2) throw UsageError("need FILE and DEVICE");
    if (parsed.Positionals.size() > 2)
        throw UsageError("unexpected argument '" + parsed.Positionals[2] + "'");
    double speed = 1;
    if (parsed.Has("speed")) {
        const std::string text = parsed.Value("speed");
        char* end = nullptr;
        errno = 0;
        speed = std::strtod(text.c_str(), &end);
        if (text.empty() || *end != '\0' || errno != 0 || !(speed >= 0.001 && speed <= 1000))
            throw UsageError("--speed '" + text + "' is not a number from 0.001 to 1000");
    }
    const long baud = ParseBaud(parsed);
    const std::string device = DeviceArgument(parsed.Positionals[1]);
    const Capture capture = LoadCapture(parsed.Positionals[0]);

    InstallStopSignals();
    SerialPort port(device, baud, "kivo replay", parsed.Has("verbose"), ParseRs485Settings(parsed));
    std::fprintf(stderr, "kivo replay: %zu records from %s to %s\n", capture.Records.size(),
                 parsed.Positionals[0].c_str(), port.Path().c_str());
    const size_t sent = Replay(port, capture, speed);
    std::fprintf(stderr, "kivo replay: %zu of %zu records sent\n", sent, capture.Records.size());
    return ExitOk;
}

} // namespace kivo::tools
