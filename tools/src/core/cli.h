// Command-line parsing for the subcommands: long options with values, repeatable options,
// positionals, and number conversions that say exactly what was wrong.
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

constexpr int ExitOk = 0;
constexpr int ExitFailure = 1;
constexpr int ExitUsage = 2;

// The longest wait or delay, in milliseconds, that an option, a request or a script may ask
// for: ten minutes.
constexpr int MaxWaitMs = 600000;

// One option a command accepts: its name, whether a value follows it, whether it may be given
// more than once.
struct AcceptedOption {
    std::string Name; // without the leading "--"
    bool TakesValue = true;
    bool Repeatable = false;
    char Short = 0; // a one-letter alias ("-v"), or 0
};
using AcceptedOptions = std::vector<AcceptedOption>;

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
