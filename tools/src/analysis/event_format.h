// Text and JSON forms of the analyzer's events and counts, shared by the monitor, decode of a
// capture and the capture command.
#ifndef KIVO_TOOLS_EVENT_FORMAT_H
#define KIVO_TOOLS_EVENT_FORMAT_H

#include "analyzer.h"

#include <cstdint>
#include <string>

namespace kivo::tools {

// The wall clock in microseconds since 1970-01-01 UTC.
int64_t NowMicros();

enum class TimeMode { Absolute, Delta };

struct EventStyle {
    TimeMode Time = TimeMode::Absolute;
    bool Hex = false; // the raw bytes at the end of each line
};

// One line (with "\n") per event. A good packet is the monitor-log line with its time to the
// microsecond; the others say what they are:
//   14:05:09.123456 | 00001 | 00004 | 4 | 1 | 0 | 007
//   14:05:09.223456 | 00001 | 00004 | 4 | 1 | 0 | 007 | rejected: check 48 BB, expected 48 BA
//   14:05:09.323456 | cut: 5 of 8 bytes
//   14:05:09.423456 | junk: 2 bytes
//   14:05:09.523456 | preamble
// `previousUs` is the previous event's time, for TimeMode::Delta (the first event gives 0).
std::string EventLine(const Event& e, const EventStyle& style, int64_t previousUs);

// One JSON object per event, on one line:
//   {"time":"2026-01-02T14:05:09.123456+01:00","status":"good","source":1,"destination":4,
//    "edm":4,"ack":1,"cmd":0,"data":[7],"length":8,"raw":"54 51 41 04 01 07 .."}
// status "good" and "rejected" carry the decoded fields (data in DB1..DBn order); "rejected"
// adds "check" (the check bytes received) and "expected" (the ones the header, addresses and
// data call for, or null when the library would not build such a packet; both null for a
// packet refused because its method has no check, under --require-check); "cut" adds
// "announced", the length its header gave (0 when the header itself is missing); "junk" and
// "preamble" have only time, status, length and raw.
std::string EventJson(const Event& e);

// The analyzer's counts, as lines of the statistics panel's style and as one JSON object
// {"analyzer":{"good":..,"rejected":..,"cut":..,"junk_runs":..,"junk_bytes":..,"preambles":..,
// "bytes":..,"since":".."}}. Preambles are counted apart from junk; bytes counts every byte.
std::string CountsText(const AnalyzerCounts& c);
std::string CountsJson(const AnalyzerCounts& c);

} // namespace kivo::tools

#endif
