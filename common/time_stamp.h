// Local time split into its seven fields, and the time stamp that begins every
// log line and every debug trace line: "YYYY-MM-DD hh:mm:ss.mmm " (24
// characters for a four-digit year; a wider field is written whole).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

struct LocalTime {
  std::uint16_t Year;
  std::uint16_t Month;
  std::uint16_t Day;
  std::uint16_t Hour;
  std::uint16_t Minute;
  std::uint16_t Second;
  std::uint16_t Millisecond;
};

// The local time (not UTC) of a moment, by the process's time zone.
LocalTime ToLocalTime(std::chrono::system_clock::time_point when);

// The current local time, read from the clock once. Safe on any thread; the
// split of the current second is kept per thread, so calls within one second
// cost one clock read and no time-zone conversion.
LocalTime LocalTimeNow();

// Room enough for the widest stamp that seven 16-bit fields can give.
inline constexpr std::size_t kTimeStampMax = 48;

// Writes the stamp of `t` to `out` (at least kTimeStampMax bytes, not NUL
// terminated) and returns its length.
std::size_t FormatTimeStamp(const LocalTime& t, char* out);

std::string TimeStampText(const LocalTime& t);

// The stamp of the current local time.
std::string TimeStampText();
