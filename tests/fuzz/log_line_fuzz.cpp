// Fuzz target for the log line builder. The first bytes choose the sender and
// the port, the rest is the datagram:
//   even flags byte: 4 bytes IPv4 address, 2 bytes port;
//   odd flags byte:  a mask byte, 16 bytes IPv6 address, 2 bytes port; each
//                    set bit of the mask zeroes one of the eight fields (so
//                    that zero runs of every shape come up), and flag 0x02
//                    makes the address IPv4-mapped.
// Invariants of every line:
//   * the sender's text reads back as the sender's address: dotted decimal
//     for IPv4 and mapped addresses, else the short IPv6 form (lower case,
//     no leading zeros, "::" for the longest zero run of two or more fields,
//     the first of equal ones, and for no other);
//   * exactly one CR LF, at the end;
//   * nothing outside 0x20..0x7E before it;
//   * at most 8192 characters of payload;
//   * an uncut payload unescapes to the datagram less its one final CR LF.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include <arpa/inet.h>

#include "common/syslog/log_line.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

// Reads the payload back against the datagram byte by byte: a printable byte
// stands for itself, any other one must be "<XX>" with its value. (A datagram
// may itself hold the text "<41>", so the payload alone cannot say which
// sequences were escapes.)
bool UnescapesTo(std::string_view payload, std::span<const unsigned char> bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::size_t at = 0;
  for (unsigned char byte : bytes) {
    if (byte >= 0x20 && byte <= 0x7E) {
      if (at >= payload.size() || payload[at] != static_cast<char>(byte)) return false;
      at += 1;
    } else {
      const char expected[4] = {'<', kHex[byte >> 4], kHex[byte & 0x0F], '>'};
      if (payload.substr(at, 4) != std::string_view(expected, 4)) return false;
      at += 4;
    }
  }
  return at == payload.size();
}

// The IPv6 text is the short form of `bytes` (see the head of this file).
void RequireShortIpv6(std::string_view text, const std::array<unsigned char, 16>& bytes) {
  std::array<unsigned char, 16> back{};
  Require(inet_pton(AF_INET6, std::string(text).c_str(), back.data()) == 1 && back == bytes);
  const std::size_t gap = text.find("::");
  Require(text.find("::", gap == std::string_view::npos ? 0 : gap + 1) == std::string_view::npos);
  // The fields written out, with the place of the "::" among them.
  std::string_view fields[8];
  int written = 0, gapAt = -1;
  for (std::size_t at = 0; at < text.size();) {
    if (at == gap) {
      gapAt = written;
      at += 2;
      continue;
    }
    const std::size_t end = std::min(text.find(':', at), text.size());
    Require(written < 8);
    fields[written++] = text.substr(at, end - at);
    at = end == gap ? end : end + 1;
  }
  const int gapLength = 8 - written;
  Require(gapAt < 0 ? gapLength == 0 : gapLength >= 2);
  for (int i = 0; i < written; ++i) {
    const std::string_view f = fields[i];
    Require(!f.empty() && f.size() <= 4 && (f.size() == 1 || f[0] != '0'));
    for (char c : f) Require((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
  }
  // No zero run left written out that the "::" should have taken.
  for (int i = 0; i < written;) {
    int j = i;
    while (j < written && fields[j] == "0") ++j;
    const int run = j - i;
    Require(run < 2 || run < gapLength || (run == gapLength && i >= gapAt));
    i = j > i ? j : i + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const bool ipv6 = (data[0] & 1) != 0;
  const std::size_t headSize = ipv6 ? 20 : 7;
  if (size < headSize) return 0;
  IpAddress sender;
  std::array<unsigned char, 16> bytes{};
  std::uint32_t ipv4 = 0;
  if (ipv6) {
    std::memcpy(bytes.data(), data + 2, 16);
    for (int i = 0; i < 8; ++i) {
      if ((data[1] >> i) & 1) bytes[2 * i] = bytes[2 * i + 1] = 0;
    }
    if ((data[0] & 2) != 0) {
      std::memset(bytes.data(), 0, 10);
      bytes[10] = bytes[11] = 0xFF;
    }
    sender = IpAddress::FromIpv6(bytes);
    ipv4 = std::uint32_t{bytes[12]} << 24 | std::uint32_t{bytes[13]} << 16 | std::uint32_t{bytes[14]} << 8 | bytes[15];
  } else {
    ipv4 = (std::uint32_t{data[1]} << 24) | (std::uint32_t{data[2]} << 16) | (std::uint32_t{data[3]} << 8) | data[4];
    sender = IpAddress::FromIpv4(ipv4);
  }
  const std::uint16_t port = static_cast<std::uint16_t>((data[headSize - 2] << 8) | data[headSize - 1]);
  const std::span<const unsigned char> datagram(data + headSize, size - headSize);

  static LogLineBuilder builder;
  const LocalTime time{2024, 3, 5, 14, 7, 9, 42};
  const std::string_view line = builder.Build(time, sender, port, datagram);
  Require(line.size() <= LogLineBuilder::kLineMax);

  // The address runs from after the time stamp and its blank to the "(".
  const std::size_t open = line.find('(', 24);
  Require(open != std::string_view::npos && open - 24 <= IpAddress::kTextMax);
  const std::string address(line.substr(24, open - 24));
  std::string portText = std::to_string(port);
  portText.insert(portText.begin(), '(');
  portText.push_back(')');
  Require(line.substr(open, portText.size()) == portText);
  // Mapped by the flag, or by chance: the bytes may spell ::ffff:a.b.c.d themselves.
  static constexpr unsigned char kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  const bool mapped = ipv6 && std::memcmp(bytes.data(), kMappedPrefix, sizeof kMappedPrefix) == 0;
  Require(sender.IsIpv4() == (!ipv6 || mapped));
  if (sender.IsIpv4()) {
    in_addr back{};
    Require(inet_pton(AF_INET, address.c_str(), &back) == 1 && ntohl(back.s_addr) == ipv4);
    Require(sender.Ipv4() == ipv4);
  } else {
    RequireShortIpv6(address, bytes);
  }

  Require(line.size() >= 2 && line.substr(line.size() - 2) == "\r\n");
  for (std::size_t i = 0; i + 2 < line.size(); ++i) {
    Require(static_cast<unsigned char>(line[i]) >= 0x20 && static_cast<unsigned char>(line[i]) <= 0x7E);
  }
  const std::size_t head = line.find(") ");
  Require(head != std::string_view::npos);
  const std::string_view payload = line.substr(head + 2, line.size() - head - 4);
  Require(payload.size() <= LogLineBuilder::kPayloadMax);

  std::size_t n = datagram.size() < LogLineBuilder::kDatagramMax ? datagram.size() : LogLineBuilder::kDatagramMax;
  if (n == 1 && (datagram[0] == '\r' || datagram[0] == '\n'))
    n = 0;
  else if (n >= 2 && datagram[n - 2] == '\r' && datagram[n - 1] == '\n')
    n -= 2;
  std::size_t escapedSize = 0;
  for (std::size_t i = 0; i < n; ++i) escapedSize += (datagram[i] >= 0x20 && datagram[i] <= 0x7E) ? 1 : 4;
  if (escapedSize <= LogLineBuilder::kPayloadMax) {
    Require(payload.size() == escapedSize);
    Require(UnescapesTo(payload, datagram.first(n)));
  } else {
    Require(payload.size() == LogLineBuilder::kPayloadMax);
  }
  return 0;
}
