/*
 * Reads CLOCK_MONOTONIC for every call; milliseconds are the nanosecond count divided, fraction
 * dropped.
 */
#include "monotonic.h"

#include <ctime>

namespace kivo::tools {

int64_t NowMs() {
    return NowNs() / 1000000;
}

int64_t NowNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

} // namespace kivo::tools
