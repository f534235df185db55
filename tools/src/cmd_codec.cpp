// kivo encode and kivo decode: packet bytes without a device.
#include "cli.h"
#include "commands.h"
#include "hex.h"
#include "options.h"
#include "output.h"
#include "printer.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace kivo::tools {

namespace {

// Converts between packet fields and packet bytes without opening a device. Encoding turns the
// options into one request, builds its packets and prints them as hex lines. Decoding picks one
// input: a capture file, which takes its own path and sets its own exit status, or hex words, raw
// bytes or hex text from standard input, which all go through one DecodeStream. Finish must come
// after the last byte, since it settles a packet the input ends in and decides the exit status.
const char* const EncodeHelp =
    "usage: kivo encode --to N [--from N] [--edm N] [--ack N] [--cmd N] [DATA...]\n"
    "\n"
    "Prints the bytes of the packet as hex, one line per packet queued (EDM 1 queues three).\n"
    "The options are those of 'kivo send'; the defaults are the demo's Send button (from 1,\n"
    "EDM 4, ACK 1, CMD 0), so 'kivo encode --to 4 0' prints 54 51 41 04 01 00 48 BA.\n";

const char* const DecodeHelp =
    "usage: kivo decode [--raw] [--json] [HEX...]\n"
    "\n"
    "Decodes the packets in a byte stream: the HEX words given, or standard input. Input is\n"
    "hex text (\"54 51 41 04\", \"54514104\", 0x prefixes, ',' ':' '-' separators, '#' comments)\n"
    "unless --raw says it is raw bytes, such as a capture of a line. Prints one line per packet:\n"
    "  packet source=1 destination=4 EDM=4 ACK=1 CMD=0 data=[0] | 54 51 41 04 01 00 48 BA\n"
    "  rejected (error check failed) | ...\n"
    "and 'junk | ...' for bytes skipped between packets (such as the preamble 4D), and\n"
    "'incomplete (...) | ...' for a packet the input ends in. Exit status 1 when a packet\n"
    "failed its check or the input ended inside one.\n"
    "\n"
    "  --raw    standard input is raw bytes\n"
    "  --json   one JSON object per packet (good ones as 'kivo monitor --json' prints them)\n";

std::string ReadAllStdin() {
    std::string all;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got > 0) {
            all.append(buffer, static_cast<size_t>(got));
            continue;
        }
        if (got == 0) return all;
        if (errno == EINTR) continue;
        throw Failure(std::string("cannot read standard input: ") + std::strerror(errno));
    }
}

} // namespace

int RunEncode(const Args& args) {
    const ParsedArgs parsed = ParseArgs(args, PacketOptions());
    if (parsed.Help) {
        Emit(EncodeHelp);
        return ExitOk;
    }
    const SendRequest request = ParseSendRequest(parsed, parsed.Positionals);
    std::string out;
    // The lines are gathered and written once, so an exception while a packet is built or
    // formatted leaves no partial output.
    for (const BuiltPacket& p : BuildPackets(request))
        out += ToHex(p.Bytes) + "\n";
    Emit(out);
    return ExitOk;
}

int RunDecode(const Args& args) {
    const ParsedArgs parsed = ParseArgs(args, {{"raw", false}, {"json", false}});
    if (parsed.Help) {
        Emit(DecodeHelp);
        return ExitOk;
    }
    const bool json = parsed.Has("json");
    std::vector<uint8_t> bytes;
    std::string error;
    if (!parsed.Positionals.empty()) {
        if (parsed.Has("raw")) throw UsageError("--raw reads standard input; give no HEX words");
        std::string text;
        for (const std::string& w : parsed.Positionals)
            text += w + " ";
        auto parsedHex = ParseHex(text, &error);
        if (!parsedHex) throw UsageError(error);
        bytes = std::move(*parsedHex);
    } else {
        const std::string input = ReadAllStdin();
        if (parsed.Has("raw")) {
            bytes.assign(input.begin(), input.end());
        } else {
            auto parsedHex = ParseHex(input, &error);
            if (!parsedHex) throw Failure("standard input: " + error);
            bytes = std::move(*parsedHex);
        }
    }

    const Printer print(json);
    StreamDecoder decoder;
    std::vector<uint8_t> junk;
    bool clean = true;
    auto flushJunk = [&] {
        if (junk.empty()) return;
        print.Junk(junk);
        junk.clear();
    };
    for (uint8_t b : bytes) {
        const StreamDecoder::Result r = decoder.Feed(b);
        if (r.Junk) {
            junk.push_back(b);
            continue;
        }
        flushJunk();
        if (!r.Completed) continue;
        const StreamDecoder::Packet& p = *r.Completed;
        if (p.Good) {
            print.Decoded(p.Record, p.Raw);
        } else {
            clean = false;
            print.Rejected(p.Raw);
        }
    }
    flushJunk();
    if (!decoder.Pending().empty()) {
        clean = false;
        print.Incomplete(decoder.Pending());
    }
    return clean ? ExitOk : ExitFailure;
}

} // namespace kivo::tools
