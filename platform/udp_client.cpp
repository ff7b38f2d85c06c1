#include "platform/udp_client.h"

#include <cerrno>
#include <utility>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace platform {

namespace {

// Folds ASCII letters by hand, so the locale has no say. The length check first keeps the index
// within both texts.
bool IsLocalhost(std::string_view host) {
  constexpr std::string_view kLocalhost = "localhost";
  if (host.size() != kLocalhost.size()) return false;
  for (size_t i = 0; i < host.size(); ++i) {
    const char c = (host[i] >= 'A' && host[i] <= 'Z') ? static_cast<char>(host[i] - 'A' + 'a') : host[i];
    if (c != kLocalhost[i]) return false;
  }
  return true;
}

// Fills `address` (network byte order) or `error`.
bool Resolve(std::string_view host, in_addr& address, UdpError& error) {
  if (IsLocalhost(host)) {
    address.s_addr = htonl(INADDR_LOOPBACK);
    return true;
  }
  const std::string name(host);
  if (inet_pton(AF_INET, name.c_str(), &address) == 1) return true;

  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  const int rc = getaddrinfo(name.c_str(), nullptr, &hints, &found);
  if (rc != 0) {
    if (rc == EAI_SYSTEM) {
      error = {"getaddrinfo", errno, ErrorText(errno)};
    } else {
      error = {"getaddrinfo", rc, gai_strerror(rc)};
    }
    return false;
  }
  address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
  freeaddrinfo(found);
  return true;
}

}  // namespace

Error UdpClient::Open() {
  UniqueFd fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return Error::FromErrno("socket");
  const int off = 0;
  if (setsockopt(fd.get(), SOL_SOCKET, SO_BROADCAST, &off, sizeof off) != 0) return Error::FromErrno("setsockopt");
  // Reached only when both calls succeeded, so a failed Open leaves an earlier socket in use.
  socket_ = std::move(fd);
  return Error();
}

bool UdpClient::Send(std::string_view host, std::uint16_t port, std::string_view payload, UdpError& error) {
  if (!socket_.valid()) {
    error = {"sendto", EBADF, ErrorText(EBADF)};
    return false;
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  if (!Resolve(host, to.sin_addr, error)) return false;

  ssize_t sent;
  do {
    sent = sendto(socket_.get(), payload.data(), payload.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  } while (sent < 0 && errno == EINTR);
  if (sent < 0) {
    error = {"sendto", errno, ErrorText(errno)};
    return false;
  }
  if (static_cast<size_t>(sent) != payload.size()) {
    // UDP sends all or nothing; should a datagram ever be cut, say so.
    error = {"sendto", EMSGSIZE, ErrorText(EMSGSIZE)};
    return false;
  }
  return true;
}

}  // namespace platform
