// Binding a listening socket to every local address: "[::]" with IPv4 taken
// as well, whatever the system's default (net.ipv6.bindv6only), or
// "0.0.0.0" where the machine has no IPv6. The UDP and the TCP listeners
// share it, so both fall back to IPv4 alike.
#pragma once

#include <cstdint>
#include <string>

#include "platform/error.h"

namespace platform {

// How errors name the address: "[::]:514" (AF_INET6) or "0.0.0.0:514".
std::string EveryAddressText(int family, std::uint16_t port);

// Binds `fd`, a socket of `family` (AF_INET6 or AF_INET), to every address
// on `port` (0: the kernel picks) and sets `bound` to the port bound. Fails
// with the error of "setsockopt", "bind" or "getsockname", naming the address.
Error BindEveryAddress(int fd, int family, std::uint16_t port, std::uint16_t& bound);

// Whether `err`, from making or binding an IPv6 socket, says that this
// machine has no IPv6 (a kernel without it, or it switched off: no "::" to
// bind), so that IPv4 alone is what it offers. A port in use is no such
// answer.
bool NoIpv6(const Error& err);

}  // namespace platform
