// The trace log: one line per event in "Debug.log" while tracing is on.
#pragma once

#include "state.h"

#include <cstdint>

namespace kivo::detail {

// Writes "Section:" + section + " " + text + " " + value + CR LF to "Debug.log" in the current
// directory: one open (append, created when missing, never emptied), one write, one close. Does
// nothing while tracing is off. No failure of the file is reported: the line is then lost.
void WriteDebugLog(const char* section, const char* text, int32_t value);

// The call every operation uses. With tracing off it costs one test of the switch, so the hot
// paths do no formatting and no file access.
inline void Trace(const char* section, const char* text, int32_t value) {
    if (g.DebugMode) WriteDebugLog(section, text, value);
}

inline bool Tracing() {
    return g.DebugMode;
}

} // namespace kivo::detail
