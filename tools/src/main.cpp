// kivo: a virtual serial line, a simulated node, a monitor and a sender for KIVO networks.
#include "cli.h"
#include "commands.h"
#include "output.h"

#include <cstdio>
#include <cstring>
#include <exception>

using namespace kivo::tools;

namespace {

// Goes to standard error when no command is given, and out through Emit when help is asked for.
const char* const Usage =
    "usage: kivo COMMAND [OPTIONS]\n"
    "\n"
    "Commands:\n"
    "  line      create a virtual serial line (connected pseudo-terminals) and relay it\n"
    "  node      simulate nodes on a serial device: answer packets addressed to them\n"
    "  monitor   print every good packet on a serial device, statistics at the end\n"
    "  send      send one packet, optionally wait for the answer\n"
    "  encode    print the bytes of a packet as hex\n"
    "  decode    decode packets from hex or raw bytes\n"
    "\n"
    "'kivo COMMAND --help' describes a command. Exit status: 0 success, 1 failure (device,\n"
    "I/O, no answer, bad packets in decoded input), 2 bad command line.\n";

// One row of the command table: the word on the command line and the function that runs it, whose
// return value becomes the exit status.
struct Command {
    const char* Name;
    int (*Run)(const Args&);
};

// Usage is a separate text that lists the same words, so a new command needs an entry in both.
const Command Commands[] = {
    {"line", RunLine}, {"node", RunNode},     {"monitor", RunMonitor},
    {"send", RunSend}, {"encode", RunEncode}, {"decode", RunDecode},
};

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs(Usage, stderr);
        return ExitUsage;
    }
    const std::string name = argv[1];
    if (name == "--help" || name == "-h" || name == "help") {
        try {
            Emit(Usage);
        } catch (const OutputClosed& e) {
            // Quiet suppresses the message only; the exit status is still a failure.
            if (!e.Quiet) std::fprintf(stderr, "kivo: %s\n", e.what());
            return ExitFailure;
        }
        return ExitOk;
    }
    for (const Command& c : Commands) {
        if (name != c.Name) continue;
        // Skips the program name and the command word: `kivo send --help` passes on just `--help`.
        const Args args(argv + 2, argv + argc);
        try {
            // Handlers are tried in order, so the general std::exception comes last; placed first,
            // it would also take any of the others derived from it, and a bad command line could
            // lose its own status and its hint about --help.
            return c.Run(args);
        } catch (const UsageError& e) {
            std::fprintf(stderr, "kivo %s: %s (see 'kivo %s --help')\n", c.Name, e.what(), c.Name);
            return ExitUsage;
        } catch (const OutputClosed& e) {
            if (!e.Quiet) std::fprintf(stderr, "kivo %s: %s\n", c.Name, e.what());
            return ExitFailure;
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
