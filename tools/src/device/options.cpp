/*
 * Declares the option tables that subcommands share and turns the parsed words into checked
 * values. The tables only describe options; ranges are enforced by the Parse functions, which
 * throw UsageError on bad input they detect. ParseDeviceSettings gathers the port options into one
 * structure, and ParseSendRequest does the same for a packet.
 */
#include "options.h"

#include "baud.h"
#include "bus_timing.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace kivo::tools {

// The defaults quoted in these help texts are not set here: ParseSendRequest leaves an absent
// option at the initial value in SendRequest, so the two must be changed together. The ranges are
// likewise repeated in its checks.
AcceptedOptions PacketOptions() {
    return {
        {"to", true, false, 0, "--to N",
         "destination address, -1 (none) or 0..16777215 (0 is broadcast); required"},
        {"from", true, false, 0, "--from N",
         "source address, -1 (none) or 0..16777215 (default 1)"},
        {"edm", true, false, 0, "--edm N", "error-detection method 0..7 (default 4, 16-bit CRC)"},
        {"ack", true, false, 0, "--ack N", "ACK field 0..3 (default 1)"},
        {"cmd", true, false, 0, "--cmd N",
         "command bit 0..1 (default 0; 1 asks a node for its value)"},
    };
}

AcceptedOptions PortOptions() {
    return {
        {"baud", true, false, 0, "--baud B",
         "line speed, any rate 1..4294967295 (default 9600), 8N1"},
        {"verbose", false, false, 'v', "-v, --verbose",
         "also say when the device has no modem lines (a pseudo-terminal)"},
    };
}

AcceptedOptions ReconnectOption() {
    return {{"reconnect", false, false, 0, "--reconnect",
             "when the device goes away, wait for it and open it again with the\n"
             "same settings (at most once a second) instead of exiting 1; not for a\n"
             "/dev/pts/N named by its number (name it with 'kivo line --link')"}};
}

AcceptedOptions DeviceOptions(const std::string& jsonHelp, const std::string& requireCheckHelp) {
    return Join({{{"json", false, false, 0, "--json", jsonHelp}},
                 PortOptions(),
                 {{"require-check", false, false, 0, "--require-check", requireCheckHelp}}});
}

AcceptedOptions GapOption() {
    return {{"gap", true, false, 0, "--gap MS",
             "the line's gap, 0.1..10000 ms (default 3.5 characters at --baud, at\n"
             "least 1 ms): a master talks only on a line quiet for that long, and a\n"
             "packet cut short is dropped after it (after 20 ms at least: a host sees\n"
             "bytes late and in bursts)"}};
}

// Exactly MaxDataBytes is accepted; only a larger count throws.
void CheckDataByteCount(size_t count) {
    if (count > static_cast<size_t>(MaxDataBytes))
        throw UsageError(std::to_string(count) + " data bytes are too many (at most " +
                         std::to_string(MaxDataBytes) + ")");
}

SendRequest ParseSendRequest(const ParsedArgs& parsed, const std::vector<std::string>& data) {
    SendRequest r;
    if (!parsed.Has("to")) throw UsageError("--to is required");
    r.To =
        static_cast<int32_t>(ParseInteger(parsed.Value("to"), NoAddress, HighestAddress, "--to"));
    if (parsed.Has("from"))
        r.From = static_cast<int32_t>(
            ParseInteger(parsed.Value("from"), NoAddress, HighestAddress, "--from"));
    if (parsed.Has("edm"))
        r.Edm = static_cast<uint8_t>(ParseInteger(parsed.Value("edm"), 0, 7, "--edm"));
    if (parsed.Has("ack"))
        r.Ack = static_cast<uint8_t>(ParseInteger(parsed.Value("ack"), 0, 3, "--ack"));
    if (parsed.Has("cmd"))
        r.Cmd = static_cast<uint8_t>(ParseInteger(parsed.Value("cmd"), 0, 1, "--cmd"));
    // The count comes before the values, so an overlong list is refused for its length even if one
    // of its words is also no valid byte.
    CheckDataByteCount(data.size());
    // Errors number the bytes from 1: a bad data[2] is reported as "data byte 3".
    for (size_t i = 0; i < data.size(); ++i)
        r.Data.push_back(static_cast<uint8_t>(
            ParseInteger(data[i], 0, 255, "data byte " + std::to_string(i + 1))));
    return r;
}

long ParseBaud(const ParsedArgs& parsed) {
    if (!parsed.Has("baud")) return 9600;
    return static_cast<long>(ParseInteger(parsed.Value("baud"), MinBaud, MaxBaud, "--baud"));
}

std::string DeviceArgument(const std::string& word) {
    if (word.empty()) throw UsageError("DEVICE is empty: give the path of a serial device");
    return word;
}

std::string OnlyDevice(const ParsedArgs& parsed) {
    if (parsed.Positionals.empty()) throw UsageError("missing DEVICE");
    // Names the first surplus word: given "a b c", the message complains about b.
    if (parsed.Positionals.size() > 1)
        throw UsageError("unexpected argument '" + parsed.Positionals[1] + "'");
    return DeviceArgument(parsed.Positionals[0]);
}

int64_t ParseGap(const ParsedArgs& parsed, long baud) {
    // At 9600 baud the default is 35 * 10^9 / 9600 = 3645833 ns; at 115200 it would be 303819 ns,
    // which GapNs raises to 1000000.
    if (!parsed.Has("gap")) return GapNs(baud);
    const std::string text = parsed.Value("gap");
    char* end = nullptr;
    errno = 0;
    // Only digits and dots reach strtod, which by itself would also take signs, leading blanks,
    // exponents, hex, "inf" and "nan". Text that fails this filter becomes NAN, and `end` stays
    // null.
    const double ms = text.empty() || text.find_first_not_of("0123456789.") != std::string::npos
                          ? NAN
                          : std::strtod(text.c_str(), &end);
    // isnan must come first, since `end` is null in that case. The `end` test catches text that
    // strtod reads only in part: "1.2.3" stops after "1.2", and "." converts nothing. errno
    // catches a value too large for a double.
    if (std::isnan(ms) || end != text.c_str() + text.size() || errno != 0)
        throw UsageError("--gap: '" + text + "' is not a number of milliseconds");
    if (ms < 0.1 || ms > 10000)
        throw UsageError("--gap: " + text + " is out of range (0.1..10000 ms)");
    // Rounded instead of truncated, so a decimal fraction that a double holds slightly low does
    // not lose a nanosecond: 3.5 ms gives 3500000.
    return static_cast<int64_t>(std::llround(ms * 1e6));
}

DeviceSettings ParseDeviceSettings(const ParsedArgs& parsed, const std::string& device) {
    DeviceSettings s;
    s.Path = device;
    s.Baud = ParseBaud(parsed);
    // Needs s.Baud already set, because without --gap the gap is computed from the speed.
    s.GapNs = ParseGap(parsed, s.Baud);
    s.Verbose = parsed.Has("verbose");
    if (parsed.Has("require-check")) s.Accept.Accepted = CheckedEdms;
    return s;
}

} // namespace kivo::tools
