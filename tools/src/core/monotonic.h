// A clock for deadlines and timeouts: milliseconds that only go forward, whatever is done to the
// time of day.
#ifndef KIVO_TOOLS_MONOTONIC_H
#define KIVO_TOOLS_MONOTONIC_H

#include <cstdint>

namespace kivo::tools {

int64_t NowMs();

// The same clock in nanoseconds, for the timing of single bytes on a paced line.
int64_t NowNs();

} // namespace kivo::tools

#endif
