/*
 * Builds the wildcard address for one family, binds the socket to it and asks the kernel which
 * port it got. Each failure carries the name of its call. NoIpv6 compares those names as text, so
 * changing one here changes its verdict.
 */
#include "platform/every_address.h"

#include <cerrno>
#include <string_view>

#include <netinet/in.h>
#include <sys/socket.h>

namespace platform {

std::string EveryAddressText(int family, std::uint16_t port) {
  return (family == AF_INET6 ? "[::]:" : "0.0.0.0:") + std::to_string(port);
}

Error BindEveryAddress(int fd, int family, std::uint16_t port, std::uint16_t& bound) {
  const std::string where = EveryAddressText(family, port);
  sockaddr_storage address{};
  socklen_t size = 0;
  if (family == AF_INET6) {
    // Has to come before bind, because Linux refuses to change this option on a bound socket.
    const int off = 0;
    if (setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) != 0) return Error::FromErrno("setsockopt", where);
    auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
    v6.sin6_family = AF_INET6;
    v6.sin6_addr = in6addr_any;
    v6.sin6_port = htons(port);
    size = sizeof v6;
  } else {
    auto& v4 = reinterpret_cast<sockaddr_in&>(address);
    v4.sin_family = AF_INET;
    v4.sin_addr.s_addr = htonl(INADDR_ANY);
    v4.sin_port = htons(port);
    size = sizeof v4;
  }
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), size) != 0) return Error::FromErrno("bind", where);
  sockaddr_storage name{};
  socklen_t length = sizeof name;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&name), &length) != 0) {
    return Error::FromErrno("getsockname", where);
  }
  // The kernel's answer matters when port is 0: bound then gets the chosen port, say 40001, while
  // the error texts still say 0.
  bound = ntohs(name.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6&>(name).sin6_port
                                           : reinterpret_cast<const sockaddr_in&>(name).sin_port);
  return Error();
}

// The same code from another call does not count: EADDRNOTAVAIL from setsockopt gives false.
bool NoIpv6(const Error& err) {
  const std::string_view call = err.call();
  return ((err.code() == EAFNOSUPPORT || err.code() == EPROTONOSUPPORT) && call == "socket") ||
         (err.code() == EADDRNOTAVAIL && call == "bind");
}

}  // namespace platform
