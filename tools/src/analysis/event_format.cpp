/*
 * Renders analyzer events and counts in two forms: text for people and JSON for programs. Both
 * event functions branch on the event's kind to decide which details follow the time, and print
 * the raw bytes as hex. No state is kept between calls, so the caller passes in the previous
 * event's time when it wants time differences. Text results end in a newline, JSON objects do not.
 */
#include "event_format.h"

#include "hex.h"
#include "json.h"

#include <kivo/format/format.h>

#include <ctime>

namespace kivo::tools {

namespace {

std::string DataText(const RXDataRecord& r) {
    // The monitor-log line without its time column, so both show a packet the same way.
    const std::string line = kivo::format::MonitorLine(r, kivo::format::TerminalLineEnd);
    // The first bar ends the time column and stays in the result, so "TIME | 00001 | 007" gives "
    // | 00001 | 007", ready to follow another time. A line without a bar is kept whole.
    const size_t bar = line.find(" | ");
    std::string rest = bar == std::string::npos ? line : line.substr(bar);
    // EventLine may append more fields and ends the line itself.
    if (!rest.empty() && rest.back() == '\n') rest.pop_back();
    return rest;
}

std::string Plural(size_t n, const char* one) {
    return std::to_string(n) + " " + one + (n == 1 ? "" : "s");
}

} // namespace

int64_t NowMicros() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    // The cast comes first so that the product is computed in 64 bits. Nanoseconds are cut, not
    // rounded: 2 s and 345678901 ns give 2345678.
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// Good and rejected events are printed from Record without a look at HasRecord, so they must carry
// one. previousUs matters only in Delta mode.
std::string EventLine(const Event& e, const EventStyle& style, int64_t previousUs) {
    std::string line = style.Time == TimeMode::Delta ? format::DeltaMicros(e.TimeUs, previousUs)
                                                     : format::TimeOfDayMicros(e.TimeUs);
    switch (e.Kind) {
    case EventKind::Good: line += DataText(e.Record); break;
    case EventKind::Rejected:
        line += DataText(e.Record) + " | rejected: ";
        if (e.CheckReceived.empty())
            line += "EDM " + std::to_string(e.Record.EDM) + " has no check";
        else
            line += "check " + ToHex(e.CheckReceived) + ", expected " +
                    (e.CheckExpected.empty() ? "unknown" : ToHex(e.CheckExpected));
        break;
    case EventKind::Cut:
        // An announced length of 0 means that the header never told it, so the line reads "5 of ?
        // bytes" instead of "5 of 0".
        line += " | cut: " + std::to_string(e.Raw.size()) + " of " +
                (e.Announced ? std::to_string(e.Announced) : std::string("?")) + " bytes";
        break;
    case EventKind::Junk: line += " | junk: " + Plural(e.Raw.size(), "byte"); break;
    case EventKind::Preamble: line += " | preamble"; break;
    }
    if (style.Hex) line += " | " + ToHex(e.Raw);
    return line + "\n";
}

std::string EventJson(const Event& e) {
    std::string out = "{\"time\":" + JsonString(format::IsoLocalDateTimeMicros(e.TimeUs)) +
                      ",\"status\":" + JsonString(StatusName(e.Kind));
    // The packet fields are spliced in as bare members, so PacketFieldsJson must return them
    // without enclosing braces or a leading comma.
    if (e.HasRecord) out += "," + PacketFieldsJson(e.Record);
    if (e.Kind == EventKind::Rejected) {
        out +=
            ",\"check\":" +
            (e.CheckReceived.empty() ? std::string("null") : JsonString(ToHex(e.CheckReceived))) +
            ",\"expected\":" +
            (e.CheckExpected.empty() ? std::string("null") : JsonString(ToHex(e.CheckExpected)));
    }
    if (e.Kind == EventKind::Cut) out += ",\"announced\":" + std::to_string(e.Announced);
    out += ",\"length\":" + std::to_string(e.Raw.size()) + ",\"raw\":" + JsonString(ToHex(e.Raw)) +
           "}";
    return out;
}

// The dots pad each label to 17 characters so that the colons line up; a new label needs the same
// width.
std::string CountsText(const AnalyzerCounts& c) {
    return "Good Packets.....: " + std::to_string(c.Good) + "\n" +
           "Rejected Packets.: " + std::to_string(c.Rejected) + "\n" +
           "Cut Packets......: " + std::to_string(c.Cut) + "\n" +
           "Junk Runs........: " + std::to_string(c.JunkRuns) + "\n" +
           "Junk Bytes.......: " + std::to_string(c.JunkBytes) + "\n" +
           "Preambles........: " + std::to_string(c.Preambles) + "\n" +
           "Total Bytes......: " + std::to_string(c.Bytes) + "\n" +
           "Statistics since.: " + format::TimeOfDayMicros(c.SinceUs) + "\n";
}

std::string CountsJson(const AnalyzerCounts& c) {
    return "{\"analyzer\":{\"good\":" + std::to_string(c.Good) +
           ",\"rejected\":" + std::to_string(c.Rejected) + ",\"cut\":" + std::to_string(c.Cut) +
           ",\"junk_runs\":" + std::to_string(c.JunkRuns) +
           ",\"junk_bytes\":" + std::to_string(c.JunkBytes) +
           ",\"preambles\":" + std::to_string(c.Preambles) +
           ",\"bytes\":" + std::to_string(c.Bytes) +
           ",\"since\":" + JsonString(format::IsoLocalDateTimeMicros(c.SinceUs)) + "}}";
}

} // namespace kivo::tools
