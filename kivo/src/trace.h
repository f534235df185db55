// The trace log: one line per event in "Debug.log" while the default instance's tracing is on.
#pragma once

#include "state.h"

#include <cstdint>

namespace kivo::detail {

// Writes "Section:" + section + " " + text + " " + value + CR LF to "Debug.log" in the current
// directory: one open (append, created when missing, never emptied), one write, one close. Does
// nothing while the default instance's tracing is off. No failure of the file is reported: the
// line is then lost.
void WriteDebugLog(const char* section, const char* text, int32_t value);

// Whether an instance traces. Only the default instance's switch is ever on, and a build without
// a trace file (firmware) never traces: the test is a constant false there.
inline bool Tracing(const Instance& k) {
    return TraceFile && k.DebugMode;
}

// Tracing policies. Each operation that traces is written once, as a template on its policy: the
// Traced form writes its lines (and, where the lines report each step, works step by step), the
// Silent form has no line compiled in. An export picks the form once per call by the switch and
// every operation it calls runs in the same form; the switch cannot change during a call.
struct Traced {
    static constexpr bool Lines = true;
};
struct Silent {
    static constexpr bool Lines = false;
};

// A trace line of an operation running in form Mode.
template <typename Mode> inline void Log(const char* section, const char* text, int32_t value) {
    if constexpr (Mode::Lines) WriteDebugLog(section, text, value);
}

// A single trace line of an operation that has nothing else to do differently when traced: one
// test of the switch, so the hot paths do no formatting and no file access.
inline void Trace(const Instance& k, const char* section, const char* text, int32_t value) {
    if (Tracing(k)) WriteDebugLog(section, text, value);
}

// The MyAddress operation: this node's address, with the read traced.
template <typename Mode> inline int32_t ReadMyAddress(const Instance& k) {
    Log<Mode>("MyAdress", "MyAdress=", k.MyAddress);
    return k.MyAddress;
}

} // namespace kivo::detail
