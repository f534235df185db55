// kivo-extcap: Wireshark's external capture program for KIVO lines. Wireshark and tshark run it
// from their extcap folder to list the serial devices as capture interfaces ("kivo:DEVICE")
// and to capture from one: it writes the line's packets, cut packets, preambles and junk runs
// to the FIFO Wireshark names, as pcapng, until Wireshark stops it (SIGTERM) or closes the FIFO.
#include "baud.h"
#include "capture.h"
#include "cli.h"
#include "serial.h"
#include "signals.h"

#include <fcntl.h>
#include <glob.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <string>
#include <vector>

using namespace kivo::tools;

namespace {

const char* const InterfacePrefix = "kivo:";

// The serial devices this user can open: USB and on-board UARTs, and pseudo-terminals (the
// ends of `kivo line`). Only listed here; nothing is opened until a capture starts.
std::vector<std::string> SerialDevices() {
    std::vector<std::string> found;
    for (const char* pattern : {"/dev/ttyUSB*", "/dev/ttyACM*", "/dev/ttyAMA*", "/dev/rfcomm*",
                                "/dev/ttyS*", "/dev/pts/[0-9]*"}) {
        glob_t g{};
        if (glob(pattern, 0, nullptr, &g) == 0) {
            for (size_t i = 0; i < g.gl_pathc; ++i) {
                const std::string path = g.gl_pathv[i];
                if (access(path.c_str(), R_OK | W_OK) != 0) continue;
                if (path.rfind("/dev/ttyS", 0) == 0) {
                    // Only the on-board ports the kernel found a UART behind (type not 0).
                    std::ifstream type("/sys/class/tty/" + path.substr(5) + "/type");
                    int t = 0;
                    if (!(type >> t) || t == 0) continue;
                }
                found.push_back(path);
            }
        }
        globfree(&g);
    }
    return found;
}

struct ExtcapArgs {
    std::string Mode; // extcap-interfaces, extcap-dlts, extcap-config, capture
    std::string Interface, Fifo;
    long Baud = 9600;
    bool Resync = true;
};

ExtcapArgs Parse(int argc, char** argv) {
    ExtcapArgs a;
    for (int i = 1; i < argc; ++i) {
        std::string word = argv[i], value;
        const size_t eq = word.find('=');
        bool hasValue = false;
        if (eq != std::string::npos) {
            value = word.substr(eq + 1);
            word = word.substr(0, eq);
            hasValue = true;
        }
        auto next = [&]() -> std::string {
            if (hasValue) return value;
            if (i + 1 >= argc) throw UsageError(word + " needs a value");
            return argv[++i];
        };
        if (word == "--extcap-interfaces" || word == "--extcap-dlts" || word == "--extcap-config" ||
            word == "--capture")
            a.Mode = word.substr(2);
        else if (word == "--extcap-interface")
            a.Interface = next();
        else if (word == "--fifo")
            a.Fifo = next();
        else if (word == "--baud")
            a.Baud = static_cast<long>(ParseInteger(next(), MinBaud, MaxBaud, "--baud"));
        else if (word == "--no-resync")
            a.Resync = false;
        else if ((word == "--extcap-version" || word == "--extcap-capture-filter") && !hasValue &&
                 i + 1 < argc && argv[i + 1][0] != '-')
            ++i; // its value, not needed
        // Anything else Wireshark adds in later versions is ignored.
    }
    return a;
}

std::string DeviceOf(const std::string& interface) {
    if (interface.rfind(InterfacePrefix, 0) != 0)
        throw UsageError("'" + interface + "' is not a KIVO interface (kivo:DEVICE)");
    return interface.substr(std::strlen(InterfacePrefix));
}

int Run(int argc, char** argv) {
    const ExtcapArgs a = Parse(argc, argv);
    if (a.Mode == "extcap-interfaces") {
        std::printf("extcap {version=1.0}{help=kivo capture --help}\n");
        for (const std::string& d : SerialDevices())
            std::printf("interface {value=%s%s}{display=KIVO line on %s}\n", InterfacePrefix,
                        d.c_str(), d.c_str());
        return ExitOk;
    }
    if (a.Mode == "extcap-dlts") {
        DeviceOf(a.Interface);
        std::printf("dlt {number=%u}{name=USER0}{display=KIVO serial line}\n", KivoLinkType);
        return ExitOk;
    }
    if (a.Mode == "extcap-config") {
        std::printf("arg {number=0}{call=--baud}{display=Baud rate}{type=unsigned}"
                    "{range=%lld,%lld}{default=9600}{tooltip=Line speed, 8N1}\n",
                    static_cast<long long>(MinBaud), static_cast<long long>(MaxBaud));
        std::printf("arg {number=1}{call=--no-resync}{display=Frame as the library's receiver}"
                    "{type=boolflag}{default=false}{tooltip=A broken packet swallows the bytes "
                    "its header announced}\n");
        return ExitOk;
    }
    if (a.Mode == "capture") {
        const std::string device = DeviceOf(a.Interface);
        if (a.Fifo.empty()) throw UsageError("--capture needs --fifo PATH");
        InstallStopSignals();
        // Wireshark closing the FIFO shows up as a write error (EPIPE), which ends the capture.
        std::signal(SIGPIPE, SIG_IGN);
        std::signal(SIGXFSZ, SIG_IGN); // a file at its size limit is a failed write, too
        const int fd = ::open(a.Fifo.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) throw Failure(a.Fifo + ": " + std::strerror(errno));
        SerialPort port(device, a.Baud, "kivo-extcap");
        const CaptureResult r =
            CaptureToFd(port, a.Baud, fd, device, Framing{a.Resync, false}, 0, nullptr, nullptr);
        ::close(fd);
        // Wireshark closing the FIFO ends the capture; that is no failure.
        if (r.Error && r.Error != EPIPE) throw Failure(a.Fifo + ": " + std::strerror(r.Error));
        return ExitOk;
    }
    throw UsageError("give --extcap-interfaces, --extcap-dlts, --extcap-config or --capture");
}

} // namespace

int main(int argc, char** argv) {
    try {
        return Run(argc, argv);
    } catch (const UsageError& e) {
        std::fprintf(stderr, "kivo-extcap: %s\n", e.what());
        return ExitUsage;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kivo-extcap: %s\n", e.what());
        return ExitFailure;
    }
}
