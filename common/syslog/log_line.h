// The log line: what the receiver makes of one datagram, and what the server's
// memo and daily files hold byte for byte.
//
//   time stamp | sender's address | "(" port ")" | " " | payload | CR LF
//
// The sender's address is dotted decimal for IPv4 and RFC 5952 text for IPv6
// ("2001:db8::1"); an IPv4 sender reaching a dual-stack socket is shown as
// IPv4 (platform/ip_address.h).
// The payload is the datagram less one final CR LF, with every byte outside
// 0x20..0x7E written as "<XX>" (upper-case hex), cut at 8192 characters even
// inside a sequence. So a line is printable ASCII ending in one CR LF, at most
// 8265 bytes long (for a four-digit year and the longest IPv6 text).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/time_stamp.h"
#include "platform/ip_address.h"

class LogLineBuilder {
 public:
  static constexpr std::size_t kDatagramMax = 8192;  // bytes of a datagram that count
  static constexpr std::size_t kPayloadMax = 8192;   // characters of escaped payload
  static constexpr std::size_t kLineMax = kTimeStampMax + IpAddress::kTextMax + 8 + kPayloadMax + 2;

  // Builds the line into this builder's own buffer; the view stays valid until
  // the next call. `port` is the port the receiver listens on (not the sender's).
  std::string_view Build(const LocalTime& time, const IpAddress& sender, std::uint16_t port,
                         std::span<const unsigned char> datagram);
  // The same for an IPv4 sender given in host byte order.
  std::string_view Build(const LocalTime& time, std::uint32_t sender, std::uint16_t port,
                         std::span<const unsigned char> datagram) {
    return Build(time, IpAddress::FromIpv4(sender), port, datagram);
  }

  // The line of the stand-alone receiver, which always names port 514.
  std::string_view BuildStandAlone(const LocalTime& time, const IpAddress& sender,
                                   std::span<const unsigned char> datagram);
  std::string_view BuildStandAlone(const LocalTime& time, std::uint32_t sender,
                                   std::span<const unsigned char> datagram) {
    return BuildStandAlone(time, IpAddress::FromIpv4(sender), datagram);
  }

 private:
  std::string_view Finish(char* end, std::span<const unsigned char> datagram);

  // Set aside once: building a line allocates nothing. Three spare bytes let
  // the last escape sequence be written whole before the cut.
  std::array<char, kLineMax + 3> buffer_;
};

// Writes the escaped payload of `datagram` to `out` (room for kPayloadMax + 3)
// and returns its length (at most kPayloadMax).
std::size_t EscapePayload(std::span<const unsigned char> datagram, char* out);

// The folder of the sender's own files with LogFilePerHost=1: the sender's
// address as the line names it after its time stamp ("192.0.2.7",
// "2001:db8::1"), with every ':' as '_' ("2001_db8__1") and the '%' of a
// zone as '-' ("fe80__1-eth0"), so that a file name never comes from what a
// sender wrote. Empty when the line names no address there (it then goes
// into the log folder itself). The server's log files and the History
// window meet by these names.
std::string HostFolderOfLine(std::string_view line);

// Whether `name` is such a folder: an IPv4 or IPv6 address written so, with
// a zone of at most 16 letters and digits; a folder of any other name is not
// a sender's.
bool IsHostFolderName(std::string_view name);
inline constexpr std::size_t kHostFolderMax = IpAddress::kTextMax + 17;
