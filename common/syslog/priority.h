// The PRI that opens a syslog message (RFC 5424, RFC 3164): "<", one to three
// decimal digits, ">", the value being facility * 8 + severity, 0 to 191.
// The live view colours a log line by it, and forwarding adds a header of its
// own only to a message that has none.
//
// Leading zeros are digits like any other: "<007>" is 7 and "<0>", "<00>" and
// "<000>" are all 0, but they still count towards the three ("<0013>" is no
// PRI). No sign, no space, nothing before the "<" and nothing between the
// digits and the ">". What follows the ">" does not matter, nor does a
// message end right after it ("<13>" alone is a PRI).
#pragma once

#include <optional>
#include <span>
#include <string_view>

struct SyslogPriority {
  int facility = 0;  // 0 (kern) .. 23 (local7)
  int severity = 0;  // 0 (emergency) .. 7 (debug)
};

// The PRI at the very start of `message`; none when it does not start with one.
std::optional<SyslogPriority> ParseSyslogPriority(std::string_view message);

inline std::optional<SyslogPriority> ParseSyslogPriority(std::span<const unsigned char> message) {
  return ParseSyslogPriority(std::string_view(reinterpret_cast<const char*>(message.data()), message.size()));
}
