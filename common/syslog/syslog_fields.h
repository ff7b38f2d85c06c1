// The syslog fields of a stored log line (common/syslog/log_line.h): what the
// receiver stored in front of the payload, and what the payload says of
// itself as RFC 5424, as RFC 3164 in the forms real devices send, or as
// nothing at all. One parser for the view's colours, its columns and filters,
// and forwarding's header check.
//
// Every field is a view into the line given (empty when absent); nothing is
// allocated, the parser never reads outside the line, takes time linear in
// its length and accepts any bytes at all.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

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
struct SyslogPriority {
  int facility = 0;  // 0 (kern) .. 23 (local7)
  int severity = 0;  // 0 (emergency) .. 7 (debug)
};

// The PRI at the very start of `message`; none when it does not start with one.
// The first step of the field parser, cheap enough to be called alone.
std::optional<SyslogPriority> ParseSyslogPriority(std::string_view message);

inline std::optional<SyslogPriority> ParseSyslogPriority(std::span<const unsigned char> message) {
  return ParseSyslogPriority(std::string_view(reinterpret_cast<const char*>(message.data()), message.size()));
}

enum class SyslogFormat {
  kNone,     // no PRI: the whole payload is the message
  kRfc3164,  // a PRI and anything after it that is not RFC 5424
  kRfc5424,  // a PRI, a version ("1") and a blank
};

// What one payload says. Nil values of RFC 5424 ("-") are empty, as are
// fields a message does not have.
struct SyslogMessageFields {
  std::optional<SyslogPriority> priority;
  SyslogFormat format = SyslogFormat::kNone;
  // As the sender wrote it: "2024-01-01T00:00:00.000Z", "Mar  1 00:00:00.123",
  // "Mar  1 2024 00:00:00", "Mar  1 00:00:00 UTC". Cisco's "*" or "." before
  // it (time not in sync) is left out.
  std::string_view timestamp;
  // The zone at the end of the time stamp: "Z", "+01:00", "UTC"; empty when
  // the time stamp names none.
  std::string_view zone;
  std::string_view host;
  std::string_view app;
  std::string_view procId;
  std::string_view msgId;  // RFC 5424 only
  // RFC 5424 only: every element with its brackets ("[a x=\"1\"][b]").
  std::string_view structuredData;
  // The free text, without a leading UTF-8 byte order mark (stored escaped,
  // "<EF><BB><BF>") and without the line's CR LF.
  std::string_view message;
};

// The fields of one payload: the escaped datagram as a log line stores it,
// with or without its CR LF.
//
// RFC 3164 is read as devices send it: an optional Cisco sequence number
// ("123: ") and "*" or "." before the time stamp; a BSD time stamp with or
// without milliseconds, a year (before or after the time) and, ended by ":",
// a zone; or an ISO time stamp; then the host (only after a time stamp: a
// message without one starts with its tag, as busybox and systemd send
// "systemd[1]: ..."), then a tag "app[proc]:" or "app:" when the next word is
// one. After a Cisco time stamp ended by ":" the rest is the message.
SyslogMessageFields ParseSyslogMessage(std::string_view payload) noexcept;

// A stored line: the receiver's part, then the payload's fields.
struct SyslogFields : SyslogMessageFields {
  std::string_view received;  // "2024-03-05 14:07:09.042"
  std::string_view sender;    // "192.0.2.7", "2001:db8::1"
  std::string_view portText;  // "514"
  std::uint16_t port = 0;     // 0 when portText is not a port
  std::string_view payload;   // without the CR LF
};

// The fields of `line`. The payload starts after the first "(" and the ") "
// that follows it; a line without them has an empty payload and no fields.
SyslogFields ParseLogLine(std::string_view line) noexcept;
