/*
 * Builds what goes ahead of a forwarded message; both functions write to the caller's buffer and
 * return the length, so the caller can add the header's to the message's before it writes the
 * frame prefix.
 */
#include "receiver/forward/forward_message.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/decimal_text.h"

namespace receiver {

std::size_t PutForwardHeader(char* out, std::chrono::system_clock::time_point received, const IpAddress& sender) {
  using namespace std::chrono;
  const auto since = duration_cast<microseconds>(received.time_since_epoch()).count();
  // Whole seconds rounded down, so that a moment before 1970 keeps a
  // fraction in 0..999999.
  std::time_t seconds = static_cast<std::time_t>(since / 1'000'000);
  long micros = static_cast<long>(since % 1'000'000);
  // The remainder takes the sign of the dividend: 1 microsecond before 1970 gives seconds 0 and
  // micros -1, made -1 and 999999 here.
  if (micros < 0) {
    micros += 1'000'000;
    --seconds;
  }
  std::tm local{};
  localtime_r(&seconds, &local);
  const long offset = local.tm_gmtoff / 60;  // minutes east of UTC
  // The sign is printed on its own, so the parts must be positive: -12600 seconds are -210
  // minutes, written as -03:30.
  const long offsetAbs = offset < 0 ? -offset : offset;
  const int n = std::snprintf(out, kForwardHeaderMax, "<13>1 %04d-%02d-%02dT%02d:%02d:%02d.%06ld%c%02ld:%02ld ",
                              local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                              local.tm_sec, micros, offset < 0 ? '-' : '+', offsetAbs / 60, offsetAbs % 60);
  char* end = out + n;
  end = sender.Put(end);
  // Nine bytes, without the string's terminating zero.
  std::memcpy(end, " - - - - ", 9);
  return static_cast<std::size_t>(end + 9 - out);
}

std::size_t PutFrameLength(char* out, std::uint32_t length) {
  char* end = decimal::Put(out, length);
  *end++ = ' ';
  return static_cast<std::size_t>(end - out);
}

}  // namespace receiver
