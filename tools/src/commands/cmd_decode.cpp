// kivo decode: packets from hex, raw bytes or a capture, without a device.
#include "analyzer_views.h"
#include "cli.h"
#include "commands.h"
#include "decode_stream.h"
#include "hex.h"
#include "output.h"
#include "printer.h"

#include <cstdio>

namespace kivo::tools {

namespace {

// Turns hex text, raw bytes or a capture file into one printed line or JSON object per packet.
// RunDecode picks one source: --read goes to DecodeCaptureFile and returns at once, while HEX
// words and standard input are fed to a single DecodeStream. Its Finish call closes the input and
// decides the exit status.
const char* const DecodeHelp =
    "usage: kivo decode [--raw] [--json] [HEX...]\n"
    "       kivo decode --read FILE [--json]\n"
    "\n"
    "Decodes the packets in a byte stream: the HEX words given, or standard input (no words,\n"
    "or '-'). Input is hex text (\"54 51 41 04\", \"54514104\", 0x prefixes, ',' ':' '-'\n"
    "separators, '#' comments) unless --raw says it is raw bytes, such as a capture of a line.\n"
    "Prints one line per packet:\n"
    "  packet source=1 destination=4 EDM=4 ACK=1 CMD=0 data=[0] | 54 51 41 04 01 00 48 BA\n"
    "  rejected (error check failed) | ...\n"
    "and 'junk | ...' for bytes skipped between packets (such as the preamble 4D), and\n"
    "'incomplete (...) | ...' for a packet the input ends in. Each packet is printed as soon\n"
    "as its line (with --raw, its last byte) has arrived. Exit status 1 when a packet failed\n"
    "its check or the input ended inside one.\n"
    "\n";

const AcceptedOptions DecodeOptions = {
    {"raw", false, false, 0, "--raw", "standard input is raw bytes"},
    {"json", false, false, 0, "--json",
     "one JSON object per packet (good ones as 'kivo monitor --json' prints them)"},
    {"read", true, false, 0, "--read FILE",
     "a pcapng capture ('kivo capture'; '-': standard input): each packet, cut\n"
     "packet, preamble and junk run with its time, as the monitor shows them with\n"
     "'kivo monitor --read FILE --all --hex'; --json gives objects with a status\n"
     "(good, rejected, cut, preamble, junk)"},
};

} // namespace

int RunDecode(const Args& args) {
    const ParsedArgs parsed = ParseArgs(args, DecodeOptions);
    if (parsed.Help) return ShowHelp(DecodeHelp + OptionLines(DecodeOptions, 11));
    if (parsed.Has("read")) {
        // The --read path uses neither of these, so the combination is refused instead of being
        // silently ignored.
        if (parsed.Has("raw") || !parsed.Positionals.empty())
            throw UsageError("--read takes neither --raw nor HEX words");
        return DecodeCaptureFile(parsed.Value("read"), parsed.Has("json"));
    }
    DecodeStream stream(parsed.Has("json"));
    std::string error;
    // A single "-" is standard input, as for most tools; among other words it stays a
    // separator of the hex text.
    const bool fromStdin = parsed.Positionals.size() == 1 && parsed.Positionals[0] == "-";
    // No words at all and a lone '-' both mean standard input, so 'kivo decode --raw -' gets past
    // the check below, while 'kivo decode --raw 54' is an error.
    if (!parsed.Positionals.empty() && !fromStdin) {
        if (parsed.Has("raw")) throw UsageError("--raw reads standard input; give no HEX words");
        std::string text;
        for (const std::string& w : parsed.Positionals)
            text += w + " ";
        // The words are parsed as one text before the first byte is fed, so a mistake in the last
        // word means no packet is printed at all.
        auto bytes = ParseHex(text, &error);
        if (!bytes) throw UsageError(error);
        stream.Feed(*bytes);
    } else if (parsed.Has("raw")) {
        FeedRawInput(stream);
    } else {
        FeedHexInput(stream);
    }
    // Must follow the last byte fed: only the end of input shows that a packet already begun is
    // incomplete.
    return stream.Finish() ? ExitOk : ExitFailure;
}

} // namespace kivo::tools
