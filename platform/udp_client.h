// A UDP client: one IPv4 datagram socket, made once, that sends whole
// datagrams to a host and port given with every send.
//
// The socket is never bound explicitly: the system picks the local address
// and port at the first send, and every later datagram leaves from that port.
// Broadcast permission is off, so a broadcast destination is refused by the
// system (EACCES).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/unique_fd.h"

namespace platform {

// Why a send failed: the step that failed, its error number and the system's
// text for it (no line break). `code` is an errno value, except for the
// "getaddrinfo" step, where it is getaddrinfo's own EAI_* code.
struct UdpError {
  std::string step;
  int code = 0;
  std::string text;
};

class UdpClient {
 public:
  UdpClient() = default;

  // Makes the socket (close-on-exec, broadcast off); fails in "socket" or
  // "setsockopt".
  Error Open();
  bool open() const { return socket_.valid(); }

  // Resolves `host` anew and sends `payload` (possibly empty) as one datagram
  // to host:port. "LOCALHOST" in any letter case is 127.0.0.1, a dotted IPv4
  // address is used as it is, any other text is looked up as an IPv4 host
  // name. A datagram the system took only in part counts as a failure.
  // Returns true, or false with `error` set.
  bool Send(std::string_view host, std::uint16_t port, std::string_view payload, UdpError& error);

 private:
  UniqueFd socket_;
};

}  // namespace platform
