#include "platform/tcp_listen.h"

#include <cerrno>
#include <string>

#include <netinet/in.h>
#include <sys/socket.h>

namespace platform {

namespace {

// No IPv6 on this machine (a kernel without it, or it switched off).
bool NoIpv6(int err) { return err == EAFNOSUPPORT || err == EADDRNOTAVAIL || err == EPROTONOSUPPORT; }

Error Bind(int family, std::uint16_t port, UniqueFd& fd) {
  const std::string where = (family == AF_INET6 ? "[::]:" : "0.0.0.0:") + std::to_string(port);
  fd.reset(socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return Error::FromErrno("socket", where);
  // A server started again soon after its end finds the port free, though
  // the last connections still linger in TIME_WAIT.
  const int on = 1;
  if (setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
    return Error::FromErrno("setsockopt", where);
  }
  if (family == AF_INET6) {
    const int off = 0;
    if (setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) != 0) {
      return Error::FromErrno("setsockopt", where);
    }
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_any;
    address.sin6_port = htons(port);
    if (bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      return Error::FromErrno("bind", where);
    }
  } else {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(port);
    if (bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      return Error::FromErrno("bind", where);
    }
  }
  return Error();
}

}  // namespace

Error ListenTcp(std::uint16_t port, int backlog, TcpListenSocket& out) {
  UniqueFd fd;
  bool dualStack = true;
  if (Error err = Bind(AF_INET6, port, fd); !err.ok()) {
    if (!NoIpv6(err.code())) return err;
    dualStack = false;
    if (Error v4 = Bind(AF_INET, port, fd); !v4.ok()) return v4;
  }
  const std::string where = (dualStack ? "[::]:" : "0.0.0.0:") + std::to_string(port);
  if (listen(fd.get(), backlog) != 0) return Error::FromErrno("listen", where);
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  if (getsockname(fd.get(), reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
    return Error::FromErrno("getsockname", where);
  }
  out.port = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6&>(bound).sin6_port
                                               : reinterpret_cast<const sockaddr_in&>(bound).sin_port);
  out.fd = std::move(fd);
  out.dualStack = dualStack;
  return Error();
}

}  // namespace platform
