#include "kivo/format/format.h"

#include <cmath>
#include <cstdio>
#include <ctime>

namespace kivo::format {

namespace {

constexpr int64_t MillisecondsPerDay = 86400000;
constexpr int64_t MicrosecondsPerDay = 86400000000;
constexpr int64_t UnixEpochDay = 25569; // 1970-01-01 counted from 1899-12-30

// A DateTime taken apart: the calendar day (0 = 1899-12-30) and the millisecond of that day.
struct Stamp {
    int64_t Day = 0;
    int64_t Ms = 0; // 0..86399999
};

// The day of a DateTime and its time of day in whole units, `perDay` of them a day, rounded.
void SplitInto(DateTime t, int64_t perDay, int64_t* day, int64_t* units) {
    *day = 0;
    *units = 0;
    // Beyond ten million days (27,000 years) a double no longer holds milliseconds; such a value
    // (and NaN, which fails the comparison) is not a time any clock gave.
    if (!(std::fabs(t) < 1e7)) return;
    const double whole = std::trunc(t);
    *day = static_cast<int64_t>(whole);
    *units = std::llround(std::fabs(t - whole) * static_cast<double>(perDay));
    if (*units >= perDay) { // 23:59:59.9996 is the next day's 00:00:00.000
        *units -= perDay;
        *day += 1;
    }
}

Stamp Split(DateTime t) {
    Stamp s;
    SplitInto(t, MillisecondsPerDay, &s.Day, &s.Ms);
    return s;
}

int64_t FloorDiv(int64_t a, int64_t b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

struct Civil {
    int64_t Year, Month, Day;
};

// The proleptic Gregorian date of a day counted from 1970-01-01 (H. Hinnant's algorithm).
Civil CivilFromDays(int64_t days) {
    const int64_t z = days + 719468;
    const int64_t era = FloorDiv(z, 146097);
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t d = doy - (153 * mp + 2) / 5 + 1;
    const int64_t m = mp < 10 ? mp + 3 : mp - 9;
    return {yoe + era * 400 + (m <= 2 ? 1 : 0), m, d};
}

#ifdef _WIN32
// The day counted from 1970-01-01 of a proleptic Gregorian date (the inverse of CivilFromDays).
int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day) {
    const int64_t y = month <= 2 ? year - 1 : year;
    const int64_t era = FloorDiv(y, 400);
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}
#endif

std::string Padded(int32_t value, int width) {
    const int64_t wide = value;
    char text[24];
    std::snprintf(text, sizeof text, "%s%0*lld", wide < 0 ? "-" : "", width,
                  static_cast<long long>(wide < 0 ? -wide : wide));
    return text;
}

// A wall-clock reading taken apart, as either kind of time stamp gives it. The fields are
// rendered as they are: a leap second the zone's rules report as second 60 shows as :60.
struct WallClock {
    int64_t Year, Month, Day; // proleptic Gregorian
    int64_t Hour, Minute, Second;
};

WallClock WallClockOf(const Stamp& stamp) {
    const Civil c = CivilFromDays(stamp.Day - UnixEpochDay);
    const int64_t s = stamp.Ms / 1000;
    return {c.Year, c.Month, c.Day, s / 3600, s / 60 % 60, s % 60};
}

// The one time-of-day layout: "hh:mm:ss".
std::string ClockText(const WallClock& w) {
    char text[72];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", static_cast<long long>(w.Hour),
                  static_cast<long long>(w.Minute), static_cast<long long>(w.Second));
    return text;
}

// ".fff" with `digits` places (fraction < 10^digits).
std::string FractionText(int64_t fraction, int digits) {
    char text[32];
    std::snprintf(text, sizeof text, ".%0*lld", digits, static_cast<long long>(fraction));
    return text;
}

// The one ISO 8601 layout: "YYYY-MM-DDThh:mm:ss" + fraction + "+hh:mm". The offset is in
// seconds east of UTC; its sign is kept and whole minutes of its magnitude are shown.
std::string IsoText(const WallClock& w, const std::string& fraction, int32_t utcOffsetSeconds) {
    const int64_t offsetMinutes =
        (utcOffsetSeconds < 0 ? -int64_t{utcOffsetSeconds} : int64_t{utcOffsetSeconds}) / 60;
    char date[80];
    std::snprintf(date, sizeof date, "%04lld-%02lld-%02lldT", static_cast<long long>(w.Year),
                  static_cast<long long>(w.Month), static_cast<long long>(w.Day));
    char offset[32];
    std::snprintf(offset, sizeof offset, "%c%02lld:%02lld", utcOffsetSeconds < 0 ? '-' : '+',
                  static_cast<long long>(offsetMinutes / 60),
                  static_cast<long long>(offsetMinutes % 60));
    return date + ClockText(w) + fraction + offset;
}

// The local wall clock of a microsecond time stamp, the microseconds within its second and the
// zone's offset then, in whole minutes (rounded toward zero) written as seconds east.
WallClock LocalWallClock(int64_t unixMicros, int64_t* micros, int32_t* utcOffsetSeconds) {
    // Floor division without an intermediate that could overflow at the ends of the range.
    const int64_t rem = unixMicros % 1000000;
    const int64_t seconds = unixMicros / 1000000 - (rem < 0 ? 1 : 0);
    *micros = rem < 0 ? rem + 1000000 : rem;
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
#ifdef _WIN32
    // No tm_gmtoff there: the offset is the local fields read as UTC minus the instant. Outside
    // the years 1970..3000 that localtime_s knows, the time is shown in UTC.
    constexpr int64_t LastSecondKnown = 32535215999; // 3000-12-31T23:59:59Z
    if (seconds < 0 || seconds > LastSecondKnown || localtime_s(&tm, &t) != 0) {
        *utcOffsetSeconds = 0;
        const int64_t day = FloorDiv(seconds, 86400);
        const Civil c = CivilFromDays(day);
        const int64_t s = seconds - day * 86400;
        return {c.Year, c.Month, c.Day, s / 3600, s / 60 % 60, s % 60};
    }
    const int64_t asUtc =
        (DaysFromCivil(tm.tm_year + int64_t{1900}, tm.tm_mon + 1, tm.tm_mday) * 86400 +
         tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec);
    const int64_t gmtoff = asUtc - seconds;
#else
    localtime_r(&t, &tm);
    const int64_t gmtoff = tm.tm_gmtoff;
#endif
    *utcOffsetSeconds = static_cast<int32_t>(gmtoff / 60 * 60);
    return {tm.tm_year + int64_t{1900}, tm.tm_mon + int64_t{1}, int64_t{tm.tm_mday},
            int64_t{tm.tm_hour},        int64_t{tm.tm_min},     int64_t{tm.tm_sec}};
}

} // namespace

std::string TimeOfDay(DateTime t) {
    return ClockText(WallClockOf(Split(t)));
}

std::string IsoDateTime(DateTime t, int32_t utcOffsetSeconds) {
    const Stamp stamp = Split(t);
    return IsoText(WallClockOf(stamp), FractionText(stamp.Ms % 1000, 3), utcOffsetSeconds);
}

int32_t LocalUtcOffset(DateTime t) {
    const Stamp stamp = Split(t);
    const Civil c = CivilFromDays(stamp.Day - UnixEpochDay);
    const int64_t s = stamp.Ms / 1000;
    std::tm local{};
    local.tm_year = static_cast<int>(c.Year - 1900);
    local.tm_mon = static_cast<int>(c.Month - 1);
    local.tm_mday = static_cast<int>(c.Day);
    local.tm_hour = static_cast<int>(s / 3600);
    local.tm_min = static_cast<int>(s / 60 % 60);
    local.tm_sec = static_cast<int>(s % 60);
    local.tm_isdst = -1; // let the zone's rules say whether summer time applies
    const std::time_t utc = std::mktime(&local);
    if (utc == static_cast<std::time_t>(-1)) return 0;
    // The same wall-clock fields read as UTC, minus the instant they name locally.
    const int64_t asUtc = (stamp.Day - UnixEpochDay) * 86400 + s;
    const int64_t offset = asUtc - static_cast<int64_t>(utc);
    return offset > -86400 && offset < 86400 ? static_cast<int32_t>(offset) : 0;
}

std::string IsoLocalDateTime(DateTime t) {
    return IsoDateTime(t, LocalUtcOffset(t));
}

std::string IsoDateTimeMicros(DateTime t, int32_t utcOffsetSeconds) {
    int64_t day = 0, us = 0;
    SplitInto(t, MicrosecondsPerDay, &day, &us);
    Stamp stamp;
    stamp.Day = day;
    stamp.Ms = us / 1000;
    return IsoText(WallClockOf(stamp), FractionText(us % 1000000, 6), utcOffsetSeconds);
}

std::string TimeOfDayMicros(int64_t unixMicros) {
    int64_t micros = 0;
    int32_t offset = 0;
    const WallClock w = LocalWallClock(unixMicros, &micros, &offset);
    return ClockText(w) + FractionText(micros, 6);
}

std::string IsoLocalDateTimeMicros(int64_t unixMicros) {
    int64_t micros = 0;
    int32_t offset = 0;
    const WallClock w = LocalWallClock(unixMicros, &micros, &offset);
    return IsoText(w, FractionText(micros, 6), offset);
}

std::string DeltaMicros(int64_t us, int64_t sinceUs) {
    // The magnitude of any difference of two int64 values fits in uint64.
    const bool negative = us < sinceUs;
    const uint64_t a = negative ? static_cast<uint64_t>(sinceUs) - static_cast<uint64_t>(us)
                                : static_cast<uint64_t>(us) - static_cast<uint64_t>(sinceUs);
    char text[48];
    std::snprintf(text, sizeof text, "%c%llu.%06llu", negative ? '-' : '+',
                  static_cast<unsigned long long>(a / 1000000),
                  static_cast<unsigned long long>(a % 1000000));
    return text;
}

std::string FiveDigits(int32_t value) {
    return Padded(value, 5);
}

std::string ThreeDigits(int32_t value) {
    return Padded(value, 3);
}

int DataCount(const RXDataRecord& r) {
    static_assert(sizeof r.DataBytes == KIVO_MAX_DATA_BYTES, "DataBytes holds the largest count");
    return r.NumOfDataBytes < 0                     ? 0
           : r.NumOfDataBytes > KIVO_MAX_DATA_BYTES ? KIVO_MAX_DATA_BYTES
                                                    : r.NumOfDataBytes;
}

std::string MonitorLine(const RXDataRecord& r, const char* lineEnd) {
    std::string line = TimeOfDay(r.Time) + " | " + FiveDigits(r.SourceAddress) + " | " +
                       FiveDigits(r.DestinationAddress) + " | " + std::to_string(r.EDM) + " | " +
                       std::to_string(r.ACK) + " | " + std::to_string(r.CMD) + " | ";
    const int count = DataCount(r);
    line.reserve(line.size() + static_cast<size_t>(count) * 4 + 2);
    for (int k = 0; k < count; ++k) {
        line += ThreeDigits(r.DataBytes[k]);
        line += ' ';
    }
    line += lineEnd;
    return line;
}

std::string StatisticsText(const StatisticsRecord& s, const char* lineEnd) {
    const std::string end = lineEnd;
    return "Rejected Packets.: " + std::to_string(s.RejectedPackets) + end +
           "Transmitted......: " + std::to_string(s.TransmittedPackets) + end +
           "Received.........: " + std::to_string(s.ReceivedPackets) + end +
           "Total Packets....: " + std::to_string(s.TotalPackets) + end +
           "Rejected Bytes...: " + std::to_string(s.RejectedBytes) + end +
           "Received Bytes...: " + std::to_string(s.ReceivedBytes) + end +
           "Total Bytes......: " + std::to_string(s.TotalBytes) + end +
           "Statistics since.: " + TimeOfDay(s.StatisticsSince) + end;
}

} // namespace kivo::format
