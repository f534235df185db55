// The local clock as a DateTime, and the time-of-day text of a DateTime.
#pragma once

#include "kivo/kivo.h"

#include <cstddef>

namespace kivo::detail {

// DateTime of 1970-01-01 00:00: days from 1899-12-30 to the Unix epoch.
constexpr double UnixEpochDays = 25569.0;
constexpr double SecondsPerDay = 86400.0;

// The current local date and time. The offset from UTC to local time is cached per second of the
// system clock, so a stamp costs one clock read and is exactly what an uncached conversion gives
// (offsets only change on a whole second).
DateTime Now();

// Writes the time of day of t as "hh:mm:ss" (24-hour, seconds cut off) and a terminating NUL into
// out, which holds at least 9 characters. Returns the length, 8.
std::size_t FormatTimeOfDay(DateTime t, char* out);

} // namespace kivo::detail
