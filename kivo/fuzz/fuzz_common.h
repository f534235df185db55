// Helpers shared by the library's fuzz targets.
#pragma once

#include "kivo/kivo.h"
#include "state.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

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

// Runs the process in a fresh directory whose "Debug.log" is a symlink to /dev/null, so that
// inputs can switch tracing on (the traced code paths must give the same results) without
// filling a disk. Called once; the directory is removed at exit.
inline void TraceToNullDevice() {
    static bool done = false;
    if (done) return;
    done = true;
    static char dir[] = "/tmp/kivo-fuzz-XXXXXX";
    if (mkdtemp(dir) == nullptr || chdir(dir) != 0 || symlink("/dev/null", "Debug.log") != 0) {
        std::perror("kivo fuzz: cannot set up the trace directory");
        std::abort();
    }
    std::atexit([] {
        unlink("Debug.log");
        if (chdir("/") == 0) rmdir(dir);
    });
}

// Every input starts from a library as the loader leaves it.
inline void FreshLibrary() {
    TraceToNullDevice();
    std::memset(&detail::g, 0, sizeof detail::g);
    detail::Startup();
}

inline StatisticsRecord Stats() {
    StatisticsRecord s;
    GetStatistics(&s);
    return s;
}

} // namespace kivo::fuzz
