// Helpers shared by the library's fuzz targets.
#pragma once

#include "kivo/kivo.h"
#include "state.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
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

// While one input runs, the working directory is a private one whose "Debug.log" is a symlink to
// /dev/null, so that inputs can switch tracing on (the traced code paths must give the same
// results) without filling a disk: the library does not follow the link, so every line is formatted
// and then lost. The fuzzer's own directory is back in place between inputs,
// where libFuzzer writes its corpus by relative paths. The directory is removed at exit.
class TraceDirectory {
  public:
    TraceDirectory() {
        static const char* dir = Create();
        previous_ = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (previous_ < 0 || chdir(dir) != 0) {
            std::perror("kivo fuzz: cannot enter the trace directory");
            std::abort();
        }
    }
    ~TraceDirectory() {
        if (fchdir(previous_) != 0) std::abort();
        close(previous_);
    }
    TraceDirectory(const TraceDirectory&) = delete;
    TraceDirectory& operator=(const TraceDirectory&) = delete;

  private:
    static const char* Create() {
        static char dir[] = "/tmp/kivo-fuzz-XXXXXX";
        static char link[sizeof dir + 10];
        if (mkdtemp(dir) == nullptr) {
            std::perror("kivo fuzz: cannot create the trace directory");
            std::abort();
        }
        std::snprintf(link, sizeof link, "%s/Debug.log", dir);
        if (symlink("/dev/null", link) != 0) {
            std::perror("kivo fuzz: cannot create the trace symlink");
            std::abort();
        }
        std::atexit([] {
            unlink(link);
            rmdir(dir);
        });
        return dir;
    }
    int previous_ = -1;
};

// Every input starts from a library as the loader leaves it.
inline void FreshLibrary() {
    std::memset(&detail::g, 0, sizeof detail::g);
    detail::Startup(detail::g);
}

inline StatisticsRecord Stats() {
    StatisticsRecord s;
    GetStatistics(&s);
    return s;
}

} // namespace kivo::fuzz
