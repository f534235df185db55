// kivo capture: everything on a line to a pcapng file.
#include "capture.h"
#include "commands.h"
#include "event_format.h"
#include "options.h"
#include "output.h"
#include "pcapng.h"
#include "reconnect.h"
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

// Records a serial line as pcapng, to a file or, when the path is '-', to standard output.
// RunCapture checks the whole command line first, then opens the device, then the output, and
// hands both to CaptureToFd, which runs until it returns a result or throws because the device is
// gone. Counts are shown after either ending, on standard error when the capture itself occupies
// standard output. A failed write or close is reported as an error once the capture has ended.
const char* const CaptureHelp =
    "usage: kivo capture DEVICE -w FILE [--baud B] [--no-resync] [--stats SECONDS] [-v]\n"
    "                    [--reconnect]\n"
    "\n"
    "Listens on DEVICE without sending and writes everything on the line to FILE in pcapng\n"
    "(Wireshark's format, link type 147 LINKTYPE_USER0, read by the KIVO dissector): one\n"
    "record per packet, cut packet, preamble or run of junk bytes, stamped with its first\n"
    "byte's time to the microsecond and commented with its status (good, rejected, cut,\n"
    "preamble, junk). '-w -'\n"
    "writes the capture to standard output. On Ctrl-C it prints the counts and exits 0.\n"
    "With --reconnect a device that goes away is waited for and the capture goes on in the\n"
    "same file: the first record after the outage carries a second comment, 'gap: the device\n"
    "was away from hh:mm:ss.uuuuuu for S s', shown among the packet's comments in Wireshark.\n"
    "\n";

AcceptedOptions CaptureOptions() {
    return Join({{{"write", true, false, 'w', "-w FILE, --write FILE",
                   "the capture file (replaced when it exists)"},
                  {"no-resync", false, false, 0, "--no-resync",
                   "frame as the library's receiver does: a broken packet swallows\n"
                   "the bytes its header announced"},
                  {"stats", true, false, 0, "--stats SECONDS",
                   "print the counts every SECONDS seconds too"}},
                 ReconnectOption(),
                 PortOptions()});
}

} // namespace

int RunCapture(const Args& args) {
    const ParsedArgs parsed = ParseArgs(args, CaptureOptions());
    if (parsed.Help) return ShowHelp(CaptureHelp + OptionLines(CaptureOptions(), 26));
    const std::string device = OnlyDevice(parsed);
    if (!parsed.Has("write")) throw UsageError("missing -w FILE");
    const std::string path = parsed.Value("write");
    const long baud = ParseBaud(parsed);
    // 0 stands for no periodic counts; the accepted range starts at 1, so a user cannot enter it.
    const int stats =
        parsed.Has("stats")
            ? static_cast<int>(ParseInteger(parsed.Value("stats"), 1, 86400, "--stats"))
            : 0;
    const bool toStdout = path == "-";

    InstallStopSignals();
    // The device comes before the file: if opening it throws, O_TRUNC below has not yet emptied an
    // existing capture of the same name.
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
    // When CaptureToFd throws, r is never assigned, so the counts up to that point come back
    // through this separate object.
    AnalyzerCounts gone;
    CaptureResult r;
    Reconnector reconnect(port, "kivo capture");
    try {
        r = CaptureToFd(
            port, baud, fd, port.Path(), Framing{!parsed.Has("no-resync"), false}, stats, nullptr,
            [&](const AnalyzerCounts& c) { show(CountsText(c)); }, &gone,
            parsed.Has("reconnect") ? &reconnect : nullptr);
    } catch (const Failure&) {
        // The device went away: the capture holds everything until then.
        if (!toStdout) ::close(fd);
        show(CountsText(gone));
        throw;
    }
    int error = r.Error;
    // Some file systems report a failed write only at close, so its result counts too, but an
    // earlier write error is kept because it is the first cause. Standard output is not closed
    // here.
    if (!toStdout && ::close(fd) != 0 && error == 0) error = errno;
    // The capture holds the blocks written before the failure, each whole (WriteWhole).
    if (error && !(toStdout && error == EPIPE))
        throw Failure((toStdout ? std::string("standard output") : path) + ": " +
                      std::strerror(error));
    // Also reached when the reader of standard output has gone (EPIPE), for instance a viewer that
    // was closed: that counts as a normal end with exit status 0.
    show(CountsText(r.Counts));
    return ExitOk;
}

} // namespace kivo::tools
