// Helpers shared by the library's fuzz targets.
#pragma once

#include "kivo/kivo.h"
#include "state.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kivo::fuzz {

// A broken invariant: say which, then abort so that libFuzzer and the replay test both see it.
[[noreturn]] inline void Fail(const char* what, long a, long b) {
    std::fprintf(stderr, "invariant broken: %s (%ld vs %ld)\n", what, a, b);
    std::abort();
}

#define KIVO_FUZZ_EQ(what, a, b)                                                                   \
    do {                                                                                           \
        const long kivo_a = static_cast<long>(a), kivo_b = static_cast<long>(b);                   \
        if (kivo_a != kivo_b) ::kivo::fuzz::Fail(what, kivo_a, kivo_b);                            \
    } while (0)

// Every input starts from a library as the loader leaves it.
inline void FreshLibrary() {
    std::memset(&detail::g, 0, sizeof detail::g);
    detail::Startup();
}

inline StatisticsRecord Stats() {
    StatisticsRecord s;
    GetStatistics(&s);
    return s;
}

} // namespace kivo::fuzz
