// An IP address, IPv4 or IPv6, and its text (what a log line names a sender by).
//
// IPv4 is written in dotted decimal ("192.0.2.7"); IPv6 in its recommended
// text form (RFC 5952): lower-case hex fields without leading zeros, the
// longest run of two or more zero fields (the first of equal runs) written
// as "::", no zone. An IPv4-mapped IPv6 address (::ffff:a.b.c.d), which is
// how a dual-stack socket reports an IPv4 peer, is taken as that IPv4
// address, so such a peer reads as on an IPv4 socket.
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "platform/decimal_text.h"

class IpAddress {
 public:
  // The longest text Put writes: eight fields of four hex digits and seven colons.
  static constexpr std::size_t kTextMax = 39;

  IpAddress() = default;  // 0.0.0.0

  static IpAddress FromIpv4(std::uint32_t hostOrder) {
    IpAddress a;
    a.ipv4_ = hostOrder;
    return a;
  }

  static IpAddress FromIpv6(std::span<const unsigned char, 16> bytes) {
    static constexpr unsigned char kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    if (std::memcmp(bytes.data(), kMappedPrefix, sizeof kMappedPrefix) == 0) {
      return FromIpv4(std::uint32_t{bytes[12]} << 24 | std::uint32_t{bytes[13]} << 16 | std::uint32_t{bytes[14]} << 8 |
                      std::uint32_t{bytes[15]});
    }
    IpAddress a;
    a.isIpv4_ = false;
    std::memcpy(a.ipv6_.data(), bytes.data(), 16);
    return a;
  }

  bool IsIpv4() const { return isIpv4_; }
  // The IPv4 address in host byte order; 0 for an IPv6 one.
  std::uint32_t Ipv4() const { return ipv4_; }
  // The IPv6 address's bytes in network order; all zero for an IPv4 one.
  const std::array<unsigned char, 16>& Ipv6() const { return ipv6_; }

  // Writes the address's text to `out` (room for kTextMax) and returns its end.
  char* Put(char* out) const { return isIpv4_ ? PutIpv4(out) : PutIpv6(out); }

  // Equal when the text is; the order is only good for keys.
  friend auto operator<=>(const IpAddress&, const IpAddress&) = default;

 private:
  char* PutIpv4(char* out) const {
    for (int shift = 24; shift >= 0; shift -= 8) {
      out = decimal::Put(out, (ipv4_ >> shift) & 0xFF);
      if (shift != 0) *out++ = '.';
    }
    return out;
  }

  char* PutIpv6(char* out) const {
    static constexpr char kHex[] = "0123456789abcdef";
    unsigned fields[8];
    for (int i = 0; i < 8; ++i) fields[i] = unsigned{ipv6_[2 * i]} << 8 | ipv6_[2 * i + 1];
    // The longest run of zero fields, the first of equal ones; a lone zero stays.
    int runStart = -1;
    int runLength = 1;
    for (int i = 0; i < 8;) {
      if (fields[i] != 0) {
        ++i;
        continue;
      }
      int j = i;
      while (j < 8 && fields[j] == 0) ++j;
      if (j - i > runLength) {
        runStart = i;
        runLength = j - i;
      }
      i = j;
    }
    for (int i = 0; i < 8; ++i) {
      if (i == runStart) {
        *out++ = ':';
        if (i == 0) *out++ = ':';  // "::" also when the run opens the address
        i += runLength - 1;
        continue;
      }
      const unsigned f = fields[i];
      for (int shift = 12; shift > 0; shift -= 4) {
        if ((f >> shift) != 0) *out++ = kHex[(f >> shift) & 0xF];
      }
      *out++ = kHex[f & 0xF];
      if (i != 7) *out++ = ':';
    }
    return out;
  }

  std::array<unsigned char, 16> ipv6_{};
  std::uint32_t ipv4_ = 0;
  bool isIpv4_ = true;
};
