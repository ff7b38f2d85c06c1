#include "platform/window_wire.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/runtime_dir.h"

namespace platform::wire {
namespace {

// Escaping the dot keeps the separators unambiguous: "a.b" with "c" gives window.a%2Eb.c, while
// "a" with "b.c" gives window.a.b%2Ec.
void AppendEscaped(std::string& out, std::string_view name) {
  for (unsigned char c : name) {
    const bool plain =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      // Room for '%', two digits and the terminating NUL; c is unsigned, so it never needs a third
      // digit.
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
}

Error PeerCredentials(int fd, ucred& cred) {
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return Error::FromErrno("getsockopt");
  return Error();
}

}  // namespace

Error WindowSocketPath(std::string_view class_name, std::string_view caption, std::string& path) {
  std::string name = "window.";
  AppendEscaped(name, class_name);
  name += '.';
  AppendEscaped(name, caption);
  if (Error err = RuntimePath(name, path); !err.ok()) return err;
  // Equality fails too, because the terminating NUL needs a byte of sun_path.
  if (path.size() >= sizeof(sockaddr_un::sun_path)) return Error(ENAMETOOLONG, "WindowSocketPath", path);
  return Error();
}

Error PeerUid(int fd, unsigned& uid) {
  ucred cred{};
  if (Error err = PeerCredentials(fd, cred); !err.ok()) return err;
  uid = cred.uid;
  return Error();
}

Error PeerPid(int fd, int& pid) {
  ucred cred{};
  if (Error err = PeerCredentials(fd, cred); !err.ok()) return err;
  pid = cred.pid;
  return Error();
}

Error ConnectToWindow(const std::string& path, UniqueFd& fd) {
  sockaddr_un addr{};
  if (path.size() >= sizeof addr.sun_path) return Error(ENAMETOOLONG, "connect", path);
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);

  UniqueFd sock(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!sock.valid()) return Error::FromErrno("socket", path);
  // A Unix-domain connect completes at once or fails; with a full backlog it
  // fails with EAGAIN instead of waiting for a busy owner.
  if (connect(sock.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    return Error::FromErrno("connect", path);
  }
  unsigned uid = 0;
  if (Error err = PeerUid(sock.get(), uid); !err.ok()) return Error(err.code(), err.call(), path);
  if (uid != geteuid()) return Error(EPERM, "getsockopt", path);
  // Handed over only after the owner check, so a failure leaves the caller's fd untouched.
  fd = std::move(sock);
  return Error();
}

Decoded DecodeRequest(std::string_view bytes, Request& request) {
  if (bytes.size() < sizeof request) return Decoded::kMore;
  // Copied rather than cast, since the bytes may not be aligned for a Request.
  std::memcpy(&request, bytes.data(), sizeof request);
  const bool known = request.kind == static_cast<std::uint32_t>(Kind::kMessage) ||
                     request.kind == static_cast<std::uint32_t>(Kind::kForeground);
  return known ? Decoded::kFrame : Decoded::kInvalid;
}

Decoded DecodeReply(std::string_view bytes, Reply& reply) {
  if (bytes.size() < sizeof reply) return Decoded::kMore;
  std::memcpy(&reply, bytes.data(), sizeof reply);
  return Decoded::kFrame;
}

void OutBuffer::Append(const void* bytes, std::size_t size) {
  const char* p = static_cast<const char*>(bytes);
  data_.insert(data_.end(), p, p + size);
}

Error OutBuffer::Write(int fd) {
  while (pending() > 0) {
    const ssize_t n = send(fd, data_.data() + begin_, pending(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      return Error::FromErrno("send");
    }
    // A send may stop inside a frame: with 48 bytes pending and 30 taken, begin_ becomes 30, the
    // 18 left move to the front below, and the next call resumes mid-frame.
    begin_ += static_cast<std::size_t>(n);
  }
  if (begin_ == data_.size()) {
    Clear();
  } else if (begin_ >= data_.size() / 2) {
    // Keep the buffer from creeping: move the unsent tail to the front once
    // the written part is the larger half.
    data_.erase(data_.begin(), data_.begin() + static_cast<std::ptrdiff_t>(begin_));
    begin_ = 0;
  }
  return Error();
}

void OutBuffer::Clear() {
  data_.clear();
  begin_ = 0;
}

long InBuffer::Fill(int fd) {
  // Whole frames were consumed; keep a partial one at the front.
  if (begin_ > 0) {
    std::memmove(data_.data(), data_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  // The vector's size is only room; end_ marks the received bytes. Resizing may move the storage,
  // so views from bytes() don't outlive a Fill.
  if (data_.size() < end_ + kChunk) data_.resize(end_ + kChunk);
  for (;;) {
    const ssize_t n = recv(fd, data_.data() + end_, kChunk, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -errno;
    end_ += static_cast<std::size_t>(n);
    return n;
  }
}

}  // namespace platform::wire
