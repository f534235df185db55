#include "clock.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <ctime>

#ifdef _WIN32
#include <windows.h>
#endif

namespace kivo::detail {

#ifdef _WIN32

DateTime Now() {
    // FILETIME counts 100 ns ticks from 1601-01-01; 1899-12-30 is 109205 days later.
    FILETIME utc, local;
    GetSystemTimeAsFileTime(&utc);
    FileTimeToLocalFileTime(&utc, &local);
    const uint64_t ticks =
        (static_cast<uint64_t>(local.dwHighDateTime) << 32) | local.dwLowDateTime;
    constexpr double TicksPerDay = 864000000000.0;
    constexpr uint64_t DaysFrom1601To1899 = 109205;
    const uint64_t day = ticks / 864000000000ULL;
    const uint64_t rest = ticks % 864000000000ULL;
    return static_cast<double>(day) - static_cast<double>(DaysFrom1601To1899) +
           static_cast<double>(rest) / TicksPerDay;
}

#else

namespace {

// The UTC offset that applies during one second of the system clock, as one word: the second in
// the high bits and the offset (well within +-2^17 s) biased in the low OffsetBits, so that
// instances used from several threads at once read and replace it whole without a lock. The
// value at load names no second the clock can show.
constexpr int OffsetBits = 18;
constexpr uint64_t OffsetMask = (uint64_t{1} << OffsetBits) - 1;
constexpr long OffsetBias = 1L << (OffsetBits - 1);
std::atomic<uint64_t> offsetCache{~uint64_t{0}};

long LocalOffset(time_t second) {
    const uint64_t key = static_cast<uint64_t>(second) << OffsetBits;
    const uint64_t cached = offsetCache.load(std::memory_order_relaxed);
    if ((cached & ~OffsetMask) == key) return static_cast<long>(cached & OffsetMask) - OffsetBias;
    struct tm local;
    long offset = 0;
    if (localtime_r(&second, &local) != nullptr) offset = local.tm_gmtoff;
    if (offset > -OffsetBias && offset < OffsetBias)
        offsetCache.store(key | static_cast<uint64_t>(offset + OffsetBias),
                          std::memory_order_relaxed);
    return offset;
}

} // namespace

DateTime Now() {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    const int64_t local = static_cast<int64_t>(ts.tv_sec) + LocalOffset(ts.tv_sec);
    // Split into whole days and the second of the day so the fraction keeps full precision.
    int64_t day = local / 86400;
    int64_t second = local % 86400;
    if (second < 0) {
        second += 86400;
        day -= 1;
    }
    const double dayFraction = (static_cast<double>(second) + ts.tv_nsec * 1e-9) / SecondsPerDay;
    return static_cast<double>(day) + UnixEpochDays + dayFraction;
}

#endif

std::size_t FormatTimeOfDay(DateTime t, char* out) {
    long seconds = 0;
    if (t - t == 0.0) { // finite: infinities and NaN give NaN here
        // The time of day is the fraction's magnitude (also for dates before 1899-12-30). Going
        // through whole milliseconds keeps 14:05:09.000 from showing as 14:05:08.
        const double fraction = std::fabs(t - std::trunc(t));
        const long long ms = std::llround(fraction * SecondsPerDay * 1000.0);
        seconds = static_cast<long>((ms / 1000) % 86400);
    }
    const int h = static_cast<int>(seconds / 3600);
    const int m = static_cast<int>(seconds / 60 % 60);
    const int s = static_cast<int>(seconds % 60);
    out[0] = static_cast<char>('0' + h / 10);
    out[1] = static_cast<char>('0' + h % 10);
    out[2] = ':';
    out[3] = static_cast<char>('0' + m / 10);
    out[4] = static_cast<char>('0' + m % 10);
    out[5] = ':';
    out[6] = static_cast<char>('0' + s / 10);
    out[7] = static_cast<char>('0' + s % 10);
    out[8] = '\0';
    return 8;
}

} // namespace kivo::detail
