// An address's text read back (what a log line names its sender by), and a
// network of addresses ("10.0.0.0/8", "2001:db8::/32") that a filter matches
// senders against.
#pragma once

#include <optional>
#include <string_view>

#include "platform/ip_address.h"

// Dotted decimal IPv4 ("192.0.2.7") or any valid IPv6 text ("2001:db8::1",
// "::ffff:192.0.2.7", which is that IPv4 address); none for anything else,
// blanks and zones included.
std::optional<IpAddress> ParseIpAddress(std::string_view text);

class IpNetwork {
 public:
  // An address and a prefix length ("10.0.0.0/8": 0..32 for IPv4, 0..128 for
  // IPv6), or one address alone (all its bits). Bits after the prefix do not
  // matter ("10.1.2.3/8" is 10.0.0.0/8). An IPv4-mapped network
  // ("::ffff:10.0.0.0/104") is that IPv4 network. None for a bad address or
  // prefix.
  static std::optional<IpNetwork> Parse(std::string_view text);

  // An IPv4 network holds only IPv4 addresses, an IPv6 one only IPv6 ones.
  bool Contains(const IpAddress& address) const;

 private:
  IpAddress base_;
  int prefix_ = 0;
};
