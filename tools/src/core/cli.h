// Command-line parsing for the subcommands: long options with values, repeatable options,
// positionals, and number conversions that say exactly what was wrong; and each command's
// option lines in its --help, printed from the same list it parses with.
//
// Written here rather than with CLI11 (Debian's libcli11-dev, tried at 2.1.2): CLI11 splits the
// words just as this does ("--", negative numbers as values and positionals, repeated options),
// but its errors are its own ("The following argument was not expected: -q", "--to: 1 required
// TEXT missing", "At Most 1 required but received 2", exit codes 105..114), "--json=1" passes
// for a flag, and its help has its own layout. Keeping the messages users and scripts see
// ("unknown option '-q'", "--to needs a value", exit status 2) and this help would mean catching
// each of its errors and writing the message again from its text, plus a formatter of our own:
// more code than the parser it replaces, which is about sixty lines. The number conversions
// below, whose messages the manual states, would stay ours either way.
#ifndef KIVO_TOOLS_CLI_H
#define KIVO_TOOLS_CLI_H

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace kivo::tools {

// Bad command line: the program prints the message and exits with ExitUsage.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Anything else that stops a command (device, I/O, no answer): exit with ExitFailure.
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A stop signal (Ctrl-C) that came before a command had done what it was asked (the answer
// `send --wait` waits for, a request of a session): exit with ExitSignalBase plus the signal's
// number, 130 after SIGINT, as a shell reports a program the signal ended. Commands that run
// until they are stopped (line, node, monitor, capture, gateway) end with ExitOk instead.
struct Interrupted : Failure {
    using Failure::Failure;
};

constexpr int ExitOk = 0;
constexpr int ExitFailure = 1;
constexpr int ExitUsage = 2;
constexpr int ExitSignalBase = 128;

// The longest wait or delay, in milliseconds, that an option, a request or a script may ask
// for: ten minutes.
constexpr int MaxWaitMs = 600000;

// One option a command accepts: its name, whether a value follows it, whether it may be given
// more than once, and its line in the command's --help.
struct AcceptedOption {
    std::string Name; // without the leading "--"
    bool TakesValue = true;
    bool Repeatable = false;
    char Short = 0;     // a one-letter alias ("-v"), or 0
    std::string Term{}; // how --help shows it: "--to N", "-w FILE, --write FILE"; empty when
                        // another option's line describes it too ("--cert FILE, --key FILE")
    std::string Help{}; // what it does; '\n' between lines, a leading '\n' starts it below the term
};
using AcceptedOptions = std::vector<AcceptedOption>;

// Several lists as one.
AcceptedOptions Join(std::vector<AcceptedOptions> lists);

// The list with the help of option `name` replaced: a shared option that means a little more
// in one command ("--json" prints packets or results).
AcceptedOptions WithHelp(AcceptedOptions list, const std::string& name, const std::string& help);

// The --help lines of the options that have a Term: "  " and the term, its help from `column`
// on (one space at the least where the term nearly reaches it, two where it reaches past it),
// each further line of help indented to `column`.
std::string OptionLines(const AcceptedOptions& options, size_t column);

struct ParsedArgs {
    bool Help = false;
    std::map<std::string, std::vector<std::string>> Options; // values in command-line order
    std::vector<std::string> Positionals;

    bool Has(const std::string& name) const { return Options.count(name) != 0; }
    // The single value of an option, or fallback when it was not given.
    std::string Value(const std::string& name, const std::string& fallback = "") const;
};

// "--name value", "--name=value", flags, a one-letter alias "-v", "--" ends the options,
// "-h"/"--help" anywhere. A word
// that starts with "-" and a digit is a positional (a number), not an option.
ParsedArgs ParseArgs(const std::vector<std::string>& args, const AcceptedOptions& accepted);

// A whole decimal or 0x-hexadecimal integer, optionally negative, within min..max. `what` names
// the value in the message ("--to", "data byte 3").
int64_t ParseInteger(const std::string& text, int64_t min, int64_t max, const std::string& what);

// A probability: a decimal number from 0 to 1.
double ParseProbability(const std::string& text, const std::string& what);

// A seed: any unsigned 64-bit value, decimal or 0x-hexadecimal.
uint64_t ParseSeed(const std::string& text, const std::string& what);

} // namespace kivo::tools

#endif
