#include "platform/ip_network.h"

#include <array>
#include <cstdint>

#include <arpa/inet.h>

std::optional<IpAddress> ParseIpAddress(std::string_view text) {
  // inet_pton wants a terminated string; the longest IPv6 text with a dotted
  // tail is 45 characters.
  std::array<char, 48> terminated{};
  if (text.empty() || text.size() >= terminated.size()) return std::nullopt;
  text.copy(terminated.data(), text.size());
  if (text.find(':') == std::string_view::npos) {
    in_addr v4{};
    if (inet_pton(AF_INET, terminated.data(), &v4) != 1) return std::nullopt;
    return IpAddress::FromIpv4(ntohl(v4.s_addr));
  }
  std::array<unsigned char, 16> v6{};
  if (inet_pton(AF_INET6, terminated.data(), v6.data()) != 1) return std::nullopt;
  return IpAddress::FromIpv6(v6);
}

std::optional<IpNetwork> IpNetwork::Parse(std::string_view text) {
  const std::size_t slash = text.find('/');
  const std::optional<IpAddress> base = ParseIpAddress(text.substr(0, slash));
  if (!base) return std::nullopt;
  const bool writtenAsIpv6 = text.substr(0, slash).find(':') != std::string_view::npos;
  int prefix = writtenAsIpv6 ? 128 : 32;
  if (slash != std::string_view::npos) {
    const std::string_view digits = text.substr(slash + 1);
    if (digits.empty() || digits.size() > 3) return std::nullopt;
    prefix = 0;
    for (const char c : digits) {
      if (c < '0' || c > '9') return std::nullopt;
      prefix = prefix * 10 + (c - '0');
    }
    if (prefix > (writtenAsIpv6 ? 128 : 32)) return std::nullopt;
  }
  if (writtenAsIpv6 && base->IsIpv4()) {
    // An IPv4-mapped address: its first 96 bits are the mapping's.
    if (prefix < 96) return std::nullopt;
    prefix -= 96;
  }
  IpNetwork network;
  network.base_ = *base;
  network.prefix_ = prefix;
  return network;
}

bool IpNetwork::Contains(const IpAddress& address) const {
  if (address.IsIpv4() != base_.IsIpv4()) return false;
  if (address.IsIpv4()) {
    const std::uint32_t mask = prefix_ == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix_);
    return (address.Ipv4() & mask) == (base_.Ipv4() & mask);
  }
  const std::array<unsigned char, 16>& a = address.Ipv6();
  const std::array<unsigned char, 16>& b = base_.Ipv6();
  int bits = prefix_;
  for (std::size_t i = 0; i < a.size() && bits > 0; ++i, bits -= 8) {
    const unsigned mask = bits >= 8 ? 0xFFu : (0xFFu << (8 - bits)) & 0xFFu;
    if (((a[i] ^ b[i]) & mask) != 0) return false;
  }
  return true;
}
