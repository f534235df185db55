#include "kivo/format/format.h"

#include <cmath>
#include <cstdio>
#include <ctime>

namespace kivo::format {

namespace {

constexpr int64_t MillisecondsPerDay = 86400000;
constexpr int64_t UnixEpochDay = 25569; // 1970-01-01 counted from 1899-12-30

// A DateTime taken apart: the calendar day (0 = 1899-12-30) and the millisecond of that day.
struct Stamp {
    int64_t Day = 0;
    int64_t Ms = 0; // 0..86399999
};

Stamp Split(DateTime t) {
    Stamp s;
    // Beyond ten million days (27,000 years) a double no longer holds milliseconds; such a value
    // (and NaN, which fails the comparison) is not a time any clock gave.
    if (!(std::fabs(t) < 1e7)) return s;
    const double day = std::trunc(t);
    s.Day = static_cast<int64_t>(day);
    s.Ms = std::llround(std::fabs(t - day) * static_cast<double>(MillisecondsPerDay));
    if (s.Ms >= MillisecondsPerDay) { // 23:59:59.9996 is the next day's 00:00:00.000
        s.Ms -= MillisecondsPerDay;
        s.Day += 1;
    }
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

std::string Padded(int32_t value, int width) {
    const int64_t wide = value;
    char text[24];
    std::snprintf(text, sizeof text, "%s%0*lld", wide < 0 ? "-" : "", width,
                  static_cast<long long>(wide < 0 ? -wide : wide));
    return text;
}

} // namespace

std::string TimeOfDay(DateTime t) {
    const int64_t s = Split(t).Ms / 1000;
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", static_cast<int>(s / 3600),
                  static_cast<int>(s / 60 % 60), static_cast<int>(s % 60));
    return text;
}

std::string IsoDateTime(DateTime t, int32_t utcOffsetSeconds) {
    const Stamp stamp = Split(t);
    const Civil c = CivilFromDays(stamp.Day - UnixEpochDay);
    const int64_t s = stamp.Ms / 1000;
    const int64_t offsetMinutes =
        (utcOffsetSeconds < 0 ? -int64_t{utcOffsetSeconds} : int64_t{utcOffsetSeconds}) / 60;
    char text[96];
    std::snprintf(
        text, sizeof text, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld.%03lld%c%02lld:%02lld",
        static_cast<long long>(c.Year), static_cast<long long>(c.Month),
        static_cast<long long>(c.Day), static_cast<long long>(s / 3600),
        static_cast<long long>(s / 60 % 60), static_cast<long long>(s % 60),
        static_cast<long long>(stamp.Ms % 1000), utcOffsetSeconds < 0 ? '-' : '+',
        static_cast<long long>(offsetMinutes / 60), static_cast<long long>(offsetMinutes % 60));
    return text;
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
