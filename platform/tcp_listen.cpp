/*
 * Runs socket, bind and listen as one sequence, first for IPv6 and, only when NoIpv6 accepts the
 * error, once more for IPv4. The caller's `out` is written only after one of the two has
 * succeeded.
 */
#include "platform/tcp_listen.h"

#include <sys/socket.h>

#include "platform/every_address.h"

namespace platform {

namespace {

// On failure `fd` may still hold a half-made socket: the next reset, or the end of the caller's
// scope, closes it.
Error Open(int family, std::uint16_t port, int backlog, UniqueFd& fd, std::uint16_t& bound) {
  fd.reset(socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return Error::FromErrno("socket", EveryAddressText(family, port));
  // A server started again soon after its end finds the port free, though
  // the last connections still linger in TIME_WAIT.
  const int on = 1;
  // Has to be set before the bind, which is when the option counts.
  if (setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
    return Error::FromErrno("setsockopt", EveryAddressText(family, port));
  }
  if (Error err = BindEveryAddress(fd.get(), family, port, bound); !err.ok()) return err;
  if (listen(fd.get(), backlog) != 0) return Error::FromErrno("listen", EveryAddressText(family, port));
  return Error();
}

}  // namespace

Error ListenTcp(std::uint16_t port, int backlog, TcpListenSocket& out) {
  UniqueFd fd;
  std::uint16_t bound = 0;
  bool dualStack = true;
  if (Error err = Open(AF_INET6, port, backlog, fd, bound); !err.ok()) {
    if (!NoIpv6(err)) return err;
    dualStack = false;
    if (Error v4 = Open(AF_INET, port, backlog, fd, bound); !v4.ok()) return v4;
  }
  out.fd = std::move(fd);
  out.port = bound;
  out.dualStack = dualStack;
  return Error();
}

}  // namespace platform
