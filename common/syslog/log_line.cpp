#include "common/syslog/log_line.h"

#include <algorithm>
#include <cstring>

#include "platform/decimal_text.h"
#include "platform/ip_network.h"

namespace {

// The bytes of one datagram that become the payload: at most kDatagramMax,
// less one final CR LF (or the lone CR or LF of a one-byte datagram).
std::span<const unsigned char> Trimmed(std::span<const unsigned char> datagram) {
  std::size_t n = datagram.size() < LogLineBuilder::kDatagramMax ? datagram.size() : LogLineBuilder::kDatagramMax;
  if (n == 1 && (datagram[0] == '\r' || datagram[0] == '\n')) {
    n = 0;
  } else if (n >= 2 && datagram[n - 2] == '\r' && datagram[n - 1] == '\n') {
    n -= 2;
  }
  return datagram.first(n);
}

bool Printable(unsigned char byte) { return static_cast<unsigned char>(byte - 0x20) < 0x5F; }

// The end of the run of printable bytes that starts at `p`, eight bytes at a
// time while it can: a word passes when none of its bytes is below 0x20 and
// none above 0x7E.
const unsigned char* PrintableRunEnd(const unsigned char* p, const unsigned char* end) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  while (end - p >= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    const std::uint64_t below = (word - kOnes * 0x20) & ~word & kHigh;
    const std::uint64_t above = ((word + kOnes * (127 - 0x7E)) | word) & kHigh;
    if ((below | above) != 0) break;
    p += 8;
  }
  while (p < end && Printable(*p)) ++p;
  return p;
}

}  // namespace

std::size_t EscapePayload(std::span<const unsigned char> datagram, char* out) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  char* const start = out;
  char* const limit = out + LogLineBuilder::kPayloadMax;
  const unsigned char* p = datagram.data();
  const unsigned char* const end = p + datagram.size();
  while (p < end && out < limit) {
    if (Printable(*p)) {
      // Most syslog text is printable: copy each run of it in one go.
      const unsigned char* run = PrintableRunEnd(p + 1, end);
      std::size_t n = static_cast<std::size_t>(run - p);
      if (n > static_cast<std::size_t>(limit - out)) n = static_cast<std::size_t>(limit - out);
      std::memcpy(out, p, n);
      out += n;
      p += n;
    } else {
      do {
        out[0] = '<';
        out[1] = kHex[*p >> 4];
        out[2] = kHex[*p & 0x0F];
        out[3] = '>';
        out += 4;
        ++p;
      } while (p < end && out < limit && !Printable(*p));
    }
  }
  const auto written = static_cast<std::size_t>(out - start);
  return written < LogLineBuilder::kPayloadMax ? written : LogLineBuilder::kPayloadMax;
}

std::string_view LogLineBuilder::Build(const LocalTime& time, const IpAddress& sender, std::uint16_t port,
                                       std::span<const unsigned char> datagram) {
  char* p = buffer_.data();
  p += FormatTimeStamp(time, p);
  p = sender.Put(p);
  *p++ = '(';
  p = decimal::Put(p, port);
  *p++ = ')';
  *p++ = ' ';
  return Finish(p, datagram);
}

std::string_view LogLineBuilder::BuildStandAlone(const LocalTime& time, const IpAddress& sender,
                                                 std::span<const unsigned char> datagram) {
  char* p = buffer_.data();
  p += FormatTimeStamp(time, p);
  p = sender.Put(p);
  std::memcpy(p, "(514) ", 6);
  return Finish(p + 6, datagram);
}

std::string_view LogLineBuilder::Finish(char* p, std::span<const unsigned char> datagram) {
  p += EscapePayload(Trimmed(datagram), p);
  *p++ = '\r';
  *p++ = '\n';
  return std::string_view(buffer_.data(), static_cast<std::size_t>(p - buffer_.data()));
}

bool IsHostFolderName(std::string_view name) {
  if (name.empty() || name.size() > kHostFolderMax) return false;
  // The address, and after a '-' the zone of a scoped IPv6 address.
  const std::size_t dash = name.find('-');
  if (dash != std::string_view::npos) {
    const std::string_view zone = name.substr(dash + 1);
    if (zone.empty() || zone.size() > 16 || !std::all_of(zone.begin(), zone.end(), [](char c) {
          return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        })) {
      return false;
    }
  }
  std::string address(name.substr(0, dash));
  if (address.find(':') != std::string::npos) return false;
  std::replace(address.begin(), address.end(), '_', ':');
  return ParseIpAddress(address).has_value();
}

std::string HostFolderOfLine(std::string_view line) {
  // "YYYY-MM-DD HH:MM:SS.mmm " then the sender's address, then "(" port ")".
  const std::size_t date = line.find(' ');
  if (date == std::string_view::npos) return {};
  const std::size_t time = line.find(' ', date + 1);
  if (time == std::string_view::npos) return {};
  const std::size_t open = line.find('(', time + 1);
  if (open == std::string_view::npos || open == time + 1 || open - time - 1 > kHostFolderMax) return {};
  std::string host(line.substr(time + 1, open - time - 1));
  for (char& c : host) {
    if (c == ':') c = '_';
    if (c == '%') c = '-';
  }
  return IsHostFolderName(host) ? host : std::string();
}
