// Text forms of packets and statistics. The monitor-log line and the statistics text are the
// ones the demo window shows, with "\n" line ends instead of CR LF for a terminal.
#ifndef KIVO_TOOLS_FORMAT_H
#define KIVO_TOOLS_FORMAT_H

#include <kivo/kivo.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kivo::tools {

// "hh:mm:ss" of a DateTime's time of day; seconds are cut off, not rounded (after rounding to
// whole milliseconds, so 14:05:09.000 held as 14:05:08.99999 still shows 14:05:09).
std::string TimeOfDayText(DateTime t);

// "YYYY-MM-DDThh:mm:ss.mmm", local time as the DateTime holds it.
std::string IsoDateTimeText(DateTime t);

// At least five digits with leading zeros, the minus sign in front: -1 gives "-00001".
std::string FiveDigits(int32_t value);

// Data bytes DB1..DBn of a record; NumOfDataBytes is clamped to 0..512.
std::vector<uint8_t> DataOf(const RXDataRecord& r);

// "14:05:09 | 00001 | 00004 | 4 | 1 | 0 | 128 " and "\n": time, source, destination, EDM, ACK,
// CMD, then each data byte as three digits followed by a blank.
std::string MonitorLine(const RXDataRecord& r);

// The eight lines of the statistics panel, each ending in "\n". TransmittedBytes is not shown.
std::string StatisticsText(const StatisticsRecord& s);

// One decoded packet for `kivo decode`:
// "packet source=1 destination=4 EDM=4 ACK=1 CMD=0 data=[0] | 54 51 41 04 01 00 48 BA".
std::string DecodeLine(const RXDataRecord& r, const std::vector<uint8_t>& raw);

} // namespace kivo::tools

#endif
