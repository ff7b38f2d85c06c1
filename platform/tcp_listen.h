// The listening socket of a TCP server: bound on every local interface, both
// IPv6 and IPv4 where the machine has IPv6, for the owner to accept from.
#pragma once

#include <cstdint>

#include "platform/error.h"
#include "platform/unique_fd.h"

namespace platform {

struct TcpListenSocket {
  UniqueFd fd;             // non-blocking, close-on-exec, listening
  std::uint16_t port = 0;  // the port bound (the kernel's pick for 0)
  bool dualStack = false;  // false: IPv4 alone (no IPv6 on this machine)
};

// Binds [::]:`port` with IPv6-only off, or 0.0.0.0:`port` where IPv6 is not
// available, and listens with `backlog`. Fails with the error of "socket",
// "bind", "listen" or "getsockname", naming the address ("[::]:514"):
// EADDRINUSE when the port is taken, EACCES when binding it is not allowed.
Error ListenTcp(std::uint16_t port, int backlog, TcpListenSocket& out);

}  // namespace platform
