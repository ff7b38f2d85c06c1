/*
 * Turns system clock readings into local calendar time, and that into date and time text. Whole
 * seconds go through the C library's zone conversion, while milliseconds are carried beside them.
 * The string forms wrap the one that writes into a caller's buffer.
 */
#include "common/time_stamp.h"

#include <ctime>

#include "platform/decimal_text.h"

namespace {

LocalTime Split(std::time_t seconds, unsigned millisecond) {
  // tm counts years from 1900 and months from 0: March 2024 arrives as 124 and 2.
  std::tm tm{};
  localtime_r(&seconds, &tm);
  return LocalTime{static_cast<std::uint16_t>(tm.tm_year + 1900), static_cast<std::uint16_t>(tm.tm_mon + 1),
                   static_cast<std::uint16_t>(tm.tm_mday),        static_cast<std::uint16_t>(tm.tm_hour),
                   static_cast<std::uint16_t>(tm.tm_min),         static_cast<std::uint16_t>(tm.tm_sec),
                   static_cast<std::uint16_t>(millisecond)};
}

}  // namespace

LocalTime ToLocalTime(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  const auto ms = duration_cast<milliseconds>(when.time_since_epoch()).count();
  // Floor towards minus infinity, so moments before 1970 split correctly too.
  std::int64_t seconds = ms / 1000;
  std::int64_t millis = ms % 1000;
  // Division truncates towards zero: -1500 ms gives -1 s and -500 ms, which becomes -2 s and 500
  // ms.
  if (millis < 0) {
    millis += 1000;
    seconds -= 1;
  }
  return Split(static_cast<std::time_t>(seconds), static_cast<unsigned>(millis));
}

LocalTime LocalTimeNow() {
  using namespace std::chrono;
  const auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  const std::int64_t seconds = ms / 1000;
  // Per thread, so no lock is needed; the zone conversion runs again only when the second changes.
  thread_local std::int64_t cachedSecond = -1;
  thread_local LocalTime cached{};
  if (seconds != cachedSecond) {
    cached = Split(static_cast<std::time_t>(seconds), 0);
    cachedSecond = seconds;
  }
  LocalTime now = cached;
  now.Millisecond = static_cast<std::uint16_t>(ms % 1000);
  return now;
}

// The closing blank counts in the returned length, and no NUL is appended here.
std::size_t FormatTimeStamp(const LocalTime& t, char* out) {
  char* p = out;
  p = decimal::Put(p, t.Year, 4);
  *p++ = '-';
  p = decimal::Put(p, t.Month, 2);
  *p++ = '-';
  p = decimal::Put(p, t.Day, 2);
  *p++ = ' ';
  p = decimal::Put(p, t.Hour, 2);
  *p++ = ':';
  p = decimal::Put(p, t.Minute, 2);
  *p++ = ':';
  p = decimal::Put(p, t.Second, 2);
  *p++ = '.';
  p = decimal::Put(p, t.Millisecond, 3);
  *p++ = ' ';
  return static_cast<std::size_t>(p - out);
}

std::string TimeStampText(const LocalTime& t) {
  char buffer[kTimeStampMax];
  return std::string(buffer, FormatTimeStamp(t, buffer));
}

std::string TimeStampText() { return TimeStampText(LocalTimeNow()); }
