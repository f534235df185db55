/*
 * Turns packet records, statistics and times into text. Both time formatters first round to whole
 * milliseconds and then split off the day with a floor division, so they agree on where a second
 * or a day begins. The packet lines take their data through the same clamped copy, so a bad byte
 * count affects them alike.
 */
#include "format.h"

#include "hex.h"

#include <cmath>
#include <cstdio>

namespace kivo::tools {

namespace {

constexpr int64_t MillisecondsPerDay = 86400000;

// Whole milliseconds since 1899-12-30 00:00, or 0 for a time that is not finite or absurdly far.
int64_t Milliseconds(DateTime t) {
    // The test comes before the rounding because llround has no defined result for NaN or a value
    // out of range; 1e7 days is 8.64e14 ms, well inside 64 bits. A rejected time prints as
    // midnight of day 0.
    if (!std::isfinite(t) || std::fabs(t) > 1e7) return 0;
    return std::llround(t * static_cast<double>(MillisecondsPerDay));
}

int64_t FloorDiv(int64_t a, int64_t b) {
    // Rounds down where C++ division rounds toward zero. For -1 ms the day is -1, not 0, which
    // leaves 86399999 ms of the day, or 23:59:59, instead of a negative time.
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

} // namespace

std::string TimeOfDayText(DateTime t) {
    const int64_t ms = Milliseconds(t);
    const int64_t ofDay = ms - FloorDiv(ms, MillisecondsPerDay) * MillisecondsPerDay;
    const int64_t s = ofDay / 1000;
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", static_cast<int>(s / 3600),
                  static_cast<int>(s / 60 % 60), static_cast<int>(s % 60));
    return text;
}

std::string IsoDateTimeText(DateTime t) {
    const int64_t ms = Milliseconds(t);
    const int64_t day = FloorDiv(ms, MillisecondsPerDay);
    const int64_t ofDay = ms - day * MillisecondsPerDay;
    // Civil date from a day count (H. Hinnant's algorithm); day 0 is 1899-12-30, which is
    // 25569 days before 1970-01-01.
    const int64_t z = day - 25569 + 719468;
    const int64_t era = FloorDiv(z, 146097);
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t d = doy - (153 * mp + 2) / 5 + 1;
    const int64_t m = mp < 10 ? mp + 3 : mp - 9;
    // January and February close a year that began in March, so they belong to the next calendar
    // year.
    const int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
    const int64_t s = ofDay / 1000;
    char text[128];
    std::snprintf(text, sizeof text, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld.%03lld",
                  static_cast<long long>(y), static_cast<long long>(m), static_cast<long long>(d),
                  static_cast<long long>(s / 3600), static_cast<long long>(s / 60 % 60),
                  static_cast<long long>(s % 60), static_cast<long long>(ofDay % 1000));
    return text;
}

std::string FiveDigits(int32_t value) {
    char text[16];
    // The sign is written apart because a width of five would count it and give "-0001". Widening
    // before the negation keeps the lowest int32_t from overflowing.
    if (value < 0)
        std::snprintf(text, sizeof text, "-%05lld", -static_cast<long long>(value));
    else
        std::snprintf(text, sizeof text, "%05d", value);
    return text;
}

std::vector<uint8_t> DataOf(const RXDataRecord& r) {
    int n = r.NumOfDataBytes;
    // A negative count would put the end of the copied range before its start; it yields an empty
    // vector instead.
    if (n < 0) n = 0;
    if (n > 512) n = 512;
    return std::vector<uint8_t>(r.DataBytes, r.DataBytes + n);
}

std::string MonitorLine(const RXDataRecord& r) {
    std::string line = TimeOfDayText(r.Time) + " | " + FiveDigits(r.SourceAddress) + " | " +
                       FiveDigits(r.DestinationAddress) + " | " + std::to_string(r.EDM) + " | " +
                       std::to_string(r.ACK) + " | " + std::to_string(r.CMD) + " | ";
    char three[8];
    for (uint8_t b : DataOf(r)) {
        std::snprintf(three, sizeof three, "%03u ", static_cast<unsigned>(b));
        line += three;
    }
    line += '\n';
    return line;
}

// Only the time of day of StatisticsSince appears, so the text does not tell on which day counting
// began.
std::string StatisticsText(const StatisticsRecord& s) {
    return "Rejected Packets.: " + std::to_string(s.RejectedPackets) + "\n" +
           "Transmitted......: " + std::to_string(s.TransmittedPackets) + "\n" +
           "Received.........: " + std::to_string(s.ReceivedPackets) + "\n" +
           "Total Packets....: " + std::to_string(s.TotalPackets) + "\n" +
           "Rejected Bytes...: " + std::to_string(s.RejectedBytes) + "\n" +
           "Received Bytes...: " + std::to_string(s.ReceivedBytes) + "\n" +
           "Total Bytes......: " + std::to_string(s.TotalBytes) + "\n" +
           "Statistics since.: " + TimeOfDayText(s.StatisticsSince) + "\n";
}

std::string DecodeLine(const RXDataRecord& r, const std::vector<uint8_t>& raw) {
    std::string line = "packet source=" + std::to_string(r.SourceAddress) +
                       " destination=" + std::to_string(r.DestinationAddress) +
                       " EDM=" + std::to_string(r.EDM) + " ACK=" + std::to_string(r.ACK) +
                       " CMD=" + std::to_string(r.CMD) + " data=[";
    // Puts blanks between values only, so a record without data gives "data=[]".
    bool first = true;
    for (uint8_t b : DataOf(r)) {
        if (!first) line += ' ';
        line += std::to_string(b);
        first = false;
    }
    line += "] | " + ToHex(raw);
    return line;
}

} // namespace kivo::tools
