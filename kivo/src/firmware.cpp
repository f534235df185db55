// What a firmware build of the library has instead of the trace file and the system clock: the
// trace switch exists but tracing never starts, and time stamps come from the application's
// KivoClock (a clock hook) or are 0. Built instead of trace.cpp and clock.cpp.
#include "clock.h"
#include "state.h"
#include "trace.h"

namespace kivo::detail {

static_assert(!TraceFile && !SystemClock, "only a firmware build (KIVO_CONFIG) uses this file");

void WriteDebugLog(const char*, const char*, int32_t) {}

DateTime Now() {
#if defined(KIVO_CLOCK_HOOK)
    return KivoClock();
#else
    return 0;
#endif
}

// Only trace lines show a time of day, and this build writes none.
std::size_t FormatTimeOfDay(DateTime, char* out) {
    const char text[] = "00:00:00";
    for (std::size_t i = 0; i < sizeof text; ++i)
        out[i] = text[i];
    return 8;
}

} // namespace kivo::detail

using namespace kivo::detail;

// Accepted and ignored: there is no trace file to write to.
extern "C" KIVO_API void KIVO_CALL SetDebugMode(int32_t) {}
