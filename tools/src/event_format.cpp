/*
 * Renders line events and analyzer counts as text for people and as JSON for programs. Times
 * arrive as microseconds since the epoch; the clock and ISO texts share one conversion to local
 * time. EventLine and EventJson choose what to add by the event's kind, then append sizes or raw
 * bytes. No state is kept between calls, so the caller supplies the earlier time that a delta is
 * measured from.
 */
#include "event_format.h"

#include "engine.h"
#include "hex.h"
#include "json.h"

#include <kivo/format/format.h>

#include <cstdio>
#include <ctime>

namespace kivo::tools {

namespace {

// Local broken-down time of a microsecond time stamp, and the microseconds within its second.
std::tm LocalTime(int64_t us, int* micros) {
    // Floor division without an intermediate that could overflow at the ends of the range.
    const int64_t rem = us % 1000000;
    // Rounds towards the past, so the microseconds stay in 0..999999 before 1970 too: us = -1
    // gives rem = -1, s = -1 and micros = 999999.
    const int64_t s = us / 1000000 - (rem < 0 ? 1 : 0);
    *micros = static_cast<int>(rem < 0 ? rem + 1000000 : rem);
    const std::time_t t = static_cast<std::time_t>(s);
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm;
}

std::string DataText(const RXDataRecord& r) {
    // The monitor-log line without its time column, so both show a packet the same way.
    const std::string line = kivo::format::MonitorLine(r, kivo::format::TerminalLineEnd);
    const size_t bar = line.find(" | ");
    // The cut keeps the " | " itself, so the result can be appended straight to a time text. A
    // line without a bar is used whole.
    std::string rest = bar == std::string::npos ? line : line.substr(bar);
    // EventLine adds more after this text and ends the line itself, so the newline must go.
    if (!rest.empty() && rest.back() == '\n') rest.pop_back();
    return rest;
}

// Only 1 takes the singular: "0 bytes", "1 byte", "2 bytes".
std::string Plural(size_t n, const char* one) {
    return std::to_string(n) + " " + one + (n == 1 ? "" : "s");
}

} // namespace

// This is the wall clock, which can be set back, so a later call may return a smaller value.
int64_t NowMicros() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

std::string TimeOfDayMicrosText(int64_t us) {
    int micros = 0;
    const std::tm tm = LocalTime(us, &micros);
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%06d", tm.tm_hour, tm.tm_min, tm.tm_sec,
                  micros);
    return text;
}

std::string IsoMicrosText(int64_t us) {
    int micros = 0;
    const std::tm tm = LocalTime(us, &micros);
    const long offset = tm.tm_gmtoff / 60; // minutes east of UTC
    // The sign is printed separately, so hours and minutes are taken from the absolute value: an
    // offset of -12600 s is -210 minutes, a = 210, and prints as "-03:30".
    const long a = offset < 0 ? -offset : offset;
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%06d%c%02ld:%02ld",
                  tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                  micros, offset < 0 ? '-' : '+', a / 60, a % 60);
    return text;
}

std::string DeltaText(int64_t us, int64_t sinceUs) {
    const __int128 d = static_cast<__int128>(us) - sinceUs; // time stamps from a file: any values
    // Splitting the absolute value keeps the sign when the whole seconds are 0: 1500000 since
    // 2000000 gives d = -500000 and "-0.500000".
    const __int128 a = d < 0 ? -d : d;
    char text[48];
    std::snprintf(text, sizeof text, "%c%llu.%06llu", d < 0 ? '-' : '+',
                  static_cast<unsigned long long>(a / 1000000),
                  static_cast<unsigned long long>(a % 1000000));
    return text;
}

// previousUs matters only in Delta mode. The line ends with a newline for every kind.
std::string EventLine(const Event& e, const EventStyle& style, int64_t previousUs) {
    std::string line = style.Time == TimeMode::Delta ? DeltaText(e.TimeUs, previousUs)
                                                     : TimeOfDayMicrosText(e.TimeUs);
    switch (e.Kind) {
    case EventKind::Good: line += DataText(e.Record); break;
    case EventKind::Rejected:
        line += DataText(e.Record) + " | rejected: ";
        // With no check received there is nothing to compare, so the EDM is named instead. A
        // received check without an expected one shows "unknown".
        if (e.CheckReceived.empty())
            line += "EDM " + std::to_string(e.Record.EDM) + " has no check";
        else
            line += "check " + ToHex(e.CheckReceived) + ", expected " +
                    (e.CheckExpected.empty() ? "unknown" : ToHex(e.CheckExpected));
        break;
    case EventKind::Cut:
        // An Announced of 0 counts as not known: 5 bytes held give "cut: 5 of 12 bytes" when 12
        // were announced and "cut: 5 of ? bytes" when it is 0.
        line += " | cut: " + std::to_string(e.Raw.size()) + " of " +
                (e.Announced ? std::to_string(e.Announced) : std::string("?")) + " bytes";
        break;
    case EventKind::Junk: line += " | junk: " + Plural(e.Raw.size(), "byte"); break;
    }
    if (style.Hex) line += " | " + ToHex(e.Raw);
    return line + "\n";
}

std::string EventJson(const Event& e) {
    std::string out = "{\"time\":" + JsonString(IsoMicrosText(e.TimeUs)) +
                      ",\"status\":" + JsonString(StatusName(e.Kind));
    // The record's fields depend on this flag, not on the kind, so readers must expect objects
    // without them.
    if (e.HasRecord) {
        const RXDataRecord& r = e.Record;
        out += ",\"source\":" + std::to_string(r.SourceAddress) +
               ",\"destination\":" + std::to_string(r.DestinationAddress) +
               ",\"edm\":" + std::to_string(r.EDM) + ",\"ack\":" + std::to_string(r.ACK) +
               ",\"cmd\":" + std::to_string(r.CMD) + ",\"data\":[";
        bool first = true;
        for (uint8_t b : DataOf(r)) {
            if (!first) out += ',';
            // to_string takes the byte as an integer, so 0x4D is written as 77, not as a letter.
            out += std::to_string(b);
            first = false;
        }
        out += "]";
    }
    // Both keys are present in every rejected event, with null for a check that is empty.
    if (e.Kind == EventKind::Rejected) {
        out +=
            ",\"check\":" +
            (e.CheckReceived.empty() ? std::string("null") : JsonString(ToHex(e.CheckReceived))) +
            ",\"expected\":" +
            (e.CheckExpected.empty() ? std::string("null") : JsonString(ToHex(e.CheckExpected)));
    }
    // Unlike the text line, an unknown length is written here as 0.
    if (e.Kind == EventKind::Cut) out += ",\"announced\":" + std::to_string(e.Announced);
    // The raw bytes are included whatever the kind, and no newline follows the object.
    out += ",\"length\":" + std::to_string(e.Raw.size()) + ",\"raw\":" + JsonString(ToHex(e.Raw)) +
           "}";
    return out;
}

// The dots pad each label to 17 characters so the values line up. The start shows only the time of
// day; CountsJson gives its date and UTC offset too.
std::string CountsText(const AnalyzerCounts& c) {
    return "Good Packets.....: " + std::to_string(c.Good) + "\n" +
           "Rejected Packets.: " + std::to_string(c.Rejected) + "\n" +
           "Cut Packets......: " + std::to_string(c.Cut) + "\n" +
           "Junk Runs........: " + std::to_string(c.JunkRuns) + "\n" +
           "Junk Bytes.......: " + std::to_string(c.JunkBytes) + "\n" +
           "Total Bytes......: " + std::to_string(c.Bytes) + "\n" +
           "Statistics since.: " + TimeOfDayMicrosText(c.SinceUs) + "\n";
}

std::string CountsJson(const AnalyzerCounts& c) {
    return "{\"analyzer\":{\"good\":" + std::to_string(c.Good) +
           ",\"rejected\":" + std::to_string(c.Rejected) + ",\"cut\":" + std::to_string(c.Cut) +
           ",\"junk_runs\":" + std::to_string(c.JunkRuns) +
           ",\"junk_bytes\":" + std::to_string(c.JunkBytes) +
           ",\"bytes\":" + std::to_string(c.Bytes) +
           ",\"since\":" + JsonString(IsoMicrosText(c.SinceUs)) + "}}";
}

} // namespace kivo::tools
