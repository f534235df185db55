// kivo line: a virtual serial line until SIGINT or SIGTERM.
#include "cli.h"
#include "commands.h"
#include "line.h"
#include "output.h"
#include "signals.h"

#include <cinttypes>
#include <cstdio>

namespace kivo::tools {

namespace {

const char* const LineHelp =
    "usage: kivo line [--ends N] [--drop P] [--flip P] [--insert P] [--seed S]\n"
    "\n"
    "Creates connected pseudo-terminals, prints their device paths, one per line, and relays\n"
    "bytes between them until interrupted (Ctrl-C). Every byte written to one end reaches\n"
    "every other end, like a multi-drop RS-485 line. Open the ends with 'kivo node',\n"
    "'kivo monitor', 'kivo send' or the demo's --device.\n"
    "\n"
    "  --ends N     number of ends, 2..16 (default 2); a third end lets 'kivo monitor' listen\n"
    "  --drop P     probability 0..1 that a byte is lost\n"
    "  --flip P     probability 0..1 that one random bit of a byte is inverted\n"
    "  --insert P   probability 0..1 that a random byte is inserted before a byte\n"
    "  --seed S     seed of the fault generator (default 1); the same seed, rates and bytes\n"
    "               give the same faults, separately for each direction\n"
    "\n"
    "Every end stays raw, like a wire: an end whose program turns echo on ('stty sane') is set\n"
    "back to raw mode before the line writes to it, so that nothing comes back into the line.\n"
    "\n"
    "On exit it reports the bytes relayed and the faults injected on standard error, and the\n"
    "bytes dropped for a reader that did not keep up.\n";

} // namespace

int RunLine(const Args& args) {
    const ParsedArgs parsed = ParseArgs(args, {{"ends"}, {"drop"}, {"flip"}, {"insert"}, {"seed"}});
    if (parsed.Help) {
        Emit(LineHelp);
        return ExitOk;
    }
    if (!parsed.Positionals.empty())
        throw UsageError("unexpected argument '" + parsed.Positionals[0] + "'");
    LineOptions options;
    if (parsed.Has("ends"))
        options.Ends = static_cast<int>(ParseInteger(parsed.Value("ends"), 2, 16, "--ends"));
    if (parsed.Has("drop")) options.Faults.Drop = ParseProbability(parsed.Value("drop"), "--drop");
    if (parsed.Has("flip")) options.Faults.Flip = ParseProbability(parsed.Value("flip"), "--flip");
    if (parsed.Has("insert"))
        options.Faults.Insert = ParseProbability(parsed.Value("insert"), "--insert");
    if (parsed.Has("seed")) options.Seed = ParseSeed(parsed.Value("seed"), "--seed");

    InstallStopSignals();
    VirtualLine line(options);
    std::string paths;
    for (const std::string& p : line.Paths())
        paths += p + "\n";
    Emit(paths);
    std::fprintf(stderr, "kivo line: relaying %d ends until interrupted\n", options.Ends);
    line.Run();

    for (const VirtualLine::EndReport& r : line.Reports())
        if (r.RawModeRestored != 0)
            std::fprintf(stderr,
                         "kivo line: %s was set back to raw mode %" PRIu64
                         " times (its program turned echo or translation on)\n",
                         r.Path.c_str(), r.RawModeRestored);
    // The totals come last: scripts read the last line.
    const FaultCounts c = line.Counts();
    std::fprintf(stderr,
                 "kivo line: %" PRIu64 " bytes relayed, %" PRIu64 " dropped, %" PRIu64
                 " flipped, %" PRIu64 " inserted",
                 c.Bytes, c.Dropped, c.Flipped, c.Inserted);
    for (const VirtualLine::EndReport& r : line.Reports())
        if (r.DroppedForSlowReader != 0)
            std::fprintf(stderr, ", %" PRIu64 " dropped for a slow reader on %s",
                         r.DroppedForSlowReader, r.Path.c_str());
    std::fputs("\n", stderr);
    return ExitOk;
}

} // namespace kivo::tools
