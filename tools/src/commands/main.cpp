// kivo: a virtual serial line, a simulated node, a monitor and a sender for KIVO networks.
#include "cli.h"
#include "commands.h"
#include "output.h"
#include "signals.h"

#include <kivo/kivo.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>

using namespace kivo::tools;

namespace {

// The commands in the order 'kivo --help' lists them: name, what it does, its entry.
struct Command {
    const char* Name;
    const char* Summary;
    int (*Run)(const Args&);
};

const Command Commands[] = {
    {"line", "create a virtual serial line (connected pseudo-terminals) and relay it", RunLine},
    {"node", "simulate nodes on a serial device: answer packets addressed to them", RunNode},
    {"monitor", "print every good packet on a serial device, statistics at the end", RunMonitor},
    {"send", "send one packet, optionally wait for the answer", RunSend},
    {"session", "keep a device open and run requests given as JSON lines", RunSession},
    {"encode", "print the bytes of a packet as hex", RunEncode},
    {"decode", "decode packets from hex, raw bytes or a capture", RunDecode},
    {"capture", "write everything on a serial device to a pcapng capture", RunCapture},
    {"replay", "send a capture to a serial device with its original spacing", RunReplay},
#ifdef KIVO_HAVE_MQTT
    {"gateway", "carry a bus over MQTT: packets, statistics, requests and results", RunGateway},
#endif
};

std::string UsageText() {
    std::string text = "usage: kivo COMMAND [OPTIONS]\n\nCommands:\n";
    for (const Command& c : Commands) {
        const std::string name = c.Name;
        text += "  " + name + std::string(name.size() < 10 ? 10 - name.size() : 1, ' ') +
                c.Summary + "\n";
    }
    return text +
           "\n"
           "'kivo COMMAND --help' describes a command; 'kivo --version' gives the versions of the\n"
           "tool and of the library it runs on.\n"
           "Exit status: 0 success, 1 failure (device, I/O, no answer, bad packets in decoded\n"
           "input, standard output that cannot be written), 2 bad command line.\n";
}

// "kivo 1.0.0, library 1.0": the library's DLLVersion has the major version in its low byte,
// the minor in its high byte.
std::string VersionText() {
    const unsigned v = DLLVersion();
    return std::string("kivo ") + KIVO_TOOL_VERSION + ", library " + std::to_string(v & 0xFFu) +
           "." + std::to_string(v >> 8) + "\n";
}

} // namespace

int main(int argc, char** argv) {
    // A closed output shows up as a write error (EPIPE), which ends a command quietly; a file
    // that reaches the file-size limit as one (EFBIG), which ends it with the reason instead of
    // SIGXFSZ ending the program with the file cut inside a block or line.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    if (argc < 2) {
        std::fputs(UsageText().c_str(), stderr);
        return ExitUsage;
    }
    const std::string name = argv[1];
    if (name == "--help" || name == "-h" || name == "help" || name == "--version") {
        try {
            Emit(name == "--version" ? VersionText() : UsageText());
        } catch (const OutputClosed& e) {
            if (!e.Quiet) std::fprintf(stderr, "kivo: %s\n", e.what());
            return ExitFailure;
        }
        return ExitOk;
    }
    for (const Command& c : Commands) {
        if (name != c.Name) continue;
        const Args args(argv + 2, argv + argc);
        try {
            return c.Run(args);
        } catch (const UsageError& e) {
            std::fprintf(stderr, "kivo %s: %s (see 'kivo %s --help')\n", c.Name, e.what(), c.Name);
            return ExitUsage;
        } catch (const OutputClosed& e) {
            if (!e.Quiet) std::fprintf(stderr, "kivo %s: %s\n", c.Name, e.what());
            return ExitFailure;
        } catch (const Interrupted& e) {
            std::fprintf(stderr, "kivo %s: %s\n", c.Name, e.what());
            return ExitSignalBase + (StopSignal() != 0 ? StopSignal() : SIGINT);
        } catch (const Failure& e) {
            std::fprintf(stderr, "kivo %s: %s\n", c.Name, e.what());
            return ExitFailure;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "kivo %s: %s\n", c.Name, e.what());
            return ExitFailure;
        }
    }
    std::fprintf(stderr, "kivo: unknown command '%s' (see 'kivo --help')\n", name.c_str());
    return ExitUsage;
}
