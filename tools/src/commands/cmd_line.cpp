// kivo line: a virtual serial line until SIGINT or SIGTERM.
#include "baud.h"
#include "cli.h"
#include "commands.h"
#include "line.h"
#include "output.h"
#include "signals.h"

#include <cstdio>

namespace kivo::tools {

namespace {

// Runs a virtual serial line of connected pseudo-terminals until a stop signal. RunLine turns the
// options into LineOptions, creates a VirtualLine, prints the device paths on standard output and
// then stays in Run. Its messages and reports during the run go to standard error, so a script can
// read the paths alone. The fault report is printed on request while the line runs and once more
// after Run returns.
const char* const LineHelp =
    "usage: kivo line [--ends N] [--link FILE]... [--baud B] [--drop P] [--flip P] [--insert P]\n"
    "                 [--seed S]\n"
    "\n"
    "Creates connected pseudo-terminals, prints their device paths, one per line, and relays\n"
    "bytes between them until interrupted (Ctrl-C). Every byte written to one end reaches\n"
    "every other end, like a multi-drop RS-485 line. Open the ends with 'kivo node',\n"
    "'kivo monitor', 'kivo send' or the demo's --device.\n"
    "\n";

const char* const LineNotes =
    "\n"
    "Every end stays raw, like a wire: an end whose program turns echo on ('stty sane') is set\n"
    "back to raw mode before the line writes to it, so that nothing comes back into the line.\n"
    "\n"
    "On exit, and whenever it gets SIGUSR1, it reports on standard error per end the bytes\n"
    "sent, collided and received and the faults injected on the way to it, then the totals\n"
    "with the bytes dropped for a reader that did not keep up.\n";

// At --baud 9600 a byte takes 10 / 9600 s, about 1.04 ms, so one end can send at most 960 bytes a
// second.
const AcceptedOptions LineArgs = {
    {"ends", true, false, 0, "--ends N",
     "number of ends, 2..16 (default 2); a third end lets 'kivo monitor' listen"},
    {"link", true, true, 0, "--link FILE",
     "make FILE a symbolic link to the next end's device, once per end in\n"
     "order (the first --link names the first end), removed on exit; a line\n"
     "started again with the same --link is found under the same name; of\n"
     "what is there already only a link to nothing or to a pseudo-terminal\n"
     "(left by a killed line) is replaced"},
    {"baud", true, false, 0, "--baud B",
     "pace the line at B baud, 1..4294967295 as every --baud: each byte takes\n"
     "10 bit times (8N1) and reaches the other ends when its stop bit has left;\n"
     "bytes of two ends that overlap collide and every receiver gets them\n"
     "garbled (default: unpaced, every byte goes across at once and nothing\n"
     "collides). A pace faster than this machine relays is no pace at all"},
    {"drop", true, false, 0, "--drop P", "probability 0..1 that a byte is lost"},
    {"flip", true, false, 0, "--flip P",
     "probability 0..1 that one random bit of a byte is inverted"},
    {"insert", true, false, 0, "--insert P",
     "probability 0..1 that a random byte is inserted before a byte"},
    {"seed", true, false, 0, "--seed S",
     "seed of the fault generator (default 1); the same seed, rates and bytes\n"
     "give the same faults, separately for each direction, and the same\n"
     "garbling of collided bytes"},
};

} // namespace

int RunLine(const Args& args) {
    const ParsedArgs parsed = ParseArgs(args, LineArgs);
    if (parsed.Help) return ShowHelp(LineHelp + OptionLines(LineArgs, 15) + LineNotes);
    if (!parsed.Positionals.empty())
        throw UsageError("unexpected argument '" + parsed.Positionals[0] + "'");
    LineOptions options;
    // An absent option leaves the default that LineOptions sets, here and for the options below.
    if (parsed.Has("ends"))
        options.Ends = static_cast<int>(ParseInteger(parsed.Value("ends"), 2, 16, "--ends"));
    if (parsed.Has("baud"))
        options.Baud =
            static_cast<long>(ParseInteger(parsed.Value("baud"), MinBaud, MaxBaud, "--baud"));
    if (parsed.Has("drop")) options.Faults.Drop = ParseProbability(parsed.Value("drop"), "--drop");
    if (parsed.Has("flip")) options.Faults.Flip = ParseProbability(parsed.Value("flip"), "--flip");
    if (parsed.Has("insert"))
        options.Faults.Insert = ParseProbability(parsed.Value("insert"), "--insert");
    if (parsed.Has("seed")) options.Seed = ParseSeed(parsed.Value("seed"), "--seed");
    // The order of the --link options matters, since the first one names the first end.
    if (parsed.Has("link")) options.Links = parsed.Options.at("link");
    // Has to follow the parsing of --ends. Fewer links than ends is fine; three --link options
    // with --ends 2 are refused before a terminal or link is made.
    if (options.Links.size() > static_cast<size_t>(options.Ends))
        throw UsageError("--link given " + std::to_string(options.Links.size()) +
                         " times for a line of " + std::to_string(options.Ends) +
                         " ends (--ends N)");

    // Both handlers are in place before the paths appear: by default SIGUSR1 ends a process, so a
    // script that asks for a report as soon as it has read the paths would otherwise kill the
    // line.
    InstallStopSignals();
    InstallReportSignal();
    VirtualLine line(options);
    std::string paths;
    for (const std::string& p : line.Paths())
        paths += p + "\n";
    // The VirtualLine has been constructed by now, so a program may open a path as soon as it
    // reads it.
    Emit(paths);
    for (const EndLink& link : line.Links())
        std::fprintf(stderr, "kivo line: %s -> %s\n", link.Link().c_str(), link.Target().c_str());
    if (options.Baud > 0)
        std::fprintf(stderr, "kivo line: relaying %d ends at %ld baud until interrupted\n",
                     options.Ends, options.Baud);
    else
        std::fprintf(stderr, "kivo line: relaying %d ends until interrupted\n", options.Ends);
    // Blocks until interrupted; the callback prints an interim report each time one is requested.
    line.Run([&] { std::fputs(line.ReportText().c_str(), stderr); });

    std::fputs(line.ReportText().c_str(), stderr);
    return ExitOk;
}

} // namespace kivo::tools
