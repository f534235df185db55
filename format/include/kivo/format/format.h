// Text forms of packets, statistics and times, shared by every program that shows them, so that
// one packet reads the same in the window, in `kivo monitor` and in a capture's decode.
//
// Times come in two kinds. A DateTime (the library's records) counts days from 1899-12-30; its
// fraction is the local time of day. For days before that date (negative values) the time of
// day is the fraction's magnitude, as the library stamps and traces them. Every text of a
// DateTime first rounds it to whole milliseconds, IsoDateTimeMicros to whole microseconds (so a
// stamp of 14:05:09.000 held as 14:05:08.9999999 is 14:05:09.000), then cuts off what the text
// does not show: "hh:mm:ss"
// shows the second a stamp falls in, the same second the millisecond text shows. A value that
// is not finite or absurdly far from today reads as 1899-12-30 00:00.
// A microsecond time stamp (the analyzer's events and captures) counts microseconds since
// 1970-01-01 UTC and is shown in the system's local time zone; every int64 value is one.
// Both kinds share one time-of-day layout and one ISO 8601 layout.
#ifndef KIVO_FORMAT_FORMAT_H
#define KIVO_FORMAT_FORMAT_H

#include <kivo/kivo.h>

#include <cstdint>
#include <string>

namespace kivo::format {

// Line ends: the window's text boxes use CR LF, a terminal and a pipe LF.
inline constexpr const char* WindowLineEnd = "\r\n";
inline constexpr const char* TerminalLineEnd = "\n";

// "hh:mm:ss" (00..23 hours) of a DateTime's time of day; the date is not shown.
std::string TimeOfDay(DateTime t);

// "YYYY-MM-DDThh:mm:ss.mmm+hh:mm": ISO 8601 with milliseconds and the offset from UTC of the
// local time the DateTime holds (utcOffsetSeconds east of Greenwich; its sign is kept, whole
// minutes are shown).
std::string IsoDateTime(DateTime t, int32_t utcOffsetSeconds);

// The offset from UTC, in seconds east, of the system's local time zone at the local time t
// (the offset a stamp taken then carried). 0 when the system cannot say.
int32_t LocalUtcOffset(DateTime t);

// IsoDateTime with the system's offset at t.
std::string IsoLocalDateTime(DateTime t);

// "YYYY-MM-DDThh:mm:ss.uuuuuu+hh:mm": IsoDateTime to the microsecond, the DateTime rounded to
// whole microseconds instead of milliseconds (a DateTime of today holds them to about one).
// The layout of every time in the tools' JSON.
std::string IsoDateTimeMicros(DateTime t, int32_t utcOffsetSeconds);

// "hh:mm:ss.uuuuuu": the local time of day of a microsecond time stamp.
std::string TimeOfDayMicros(int64_t unixMicros);

// "YYYY-MM-DDThh:mm:ss.uuuuuu+hh:mm": the local date and time of a microsecond time stamp with
// the zone's offset from UTC then, in whole minutes.
std::string IsoLocalDateTimeMicros(int64_t unixMicros);

// "+s.uuuuuu": seconds from sinceUs to us, "-" when us is earlier ("+0.001250",
// "-2.000000"); exact for any two values.
std::string DeltaMicros(int64_t us, int64_t sinceUs);

// "00000": at least five digits with leading zeros, the minus sign before them (-1 -> "-00001");
// a longer number is written whole (123456 -> "123456").
std::string FiveDigits(int32_t value);

// "000": at least three digits with leading zeros, the minus sign before them.
std::string ThreeDigits(int32_t value);

// The number of data bytes a record holds: NumOfDataBytes kept within 0..512, so that every
// index below it is inside DataBytes whatever filled the record.
int DataCount(const RXDataRecord& r);

// One monitor-log line: time, " | ", source and destination as five digits, EDM, ACK and CMD in
// decimal, each followed by " | ", then each data byte DB1..DBn as three digits and a blank, then
// lineEnd: "14:05:09 | 00001 | 00004 | 4 | 1 | 0 | 128 " + lineEnd.
std::string MonitorLine(const RXDataRecord& r, const char* lineEnd);

// The eight lines of the statistics panel, each ending in lineEnd, the last included.
// TransmittedBytes is not shown.
std::string StatisticsText(const StatisticsRecord& s, const char* lineEnd);

} // namespace kivo::format

#endif
