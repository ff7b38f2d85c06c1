// What travels on a window's socket, and the buffers on both of its ends.
// Shared by the endpoint (window_endpoint.cpp) and the sender
// (window_messages.cpp); nothing else should need it.
//
// The stream carries fixed-size frames in the machine's own byte order (both
// ends are on one machine): the sender writes Requests, the endpoint answers
// every Request with one Reply, in the order the Requests came. So the sender
// matches replies to requests by counting, and no frame needs an id.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/unique_fd.h"

namespace platform::wire {

enum class Kind : std::uint32_t { kMessage = 1, kForeground = 2 };

struct Request {
  std::uint32_t kind;  // a Kind
  std::uint32_t msg;
  std::uint64_t wparam;
  std::int64_t lparam;
};
static_assert(sizeof(Request) == 24);

struct Reply {
  std::int64_t result;
};
static_assert(sizeof(Reply) == 8);

// What the bytes at the front of a received stream hold.
enum class Decoded { kFrame, kMore, kInvalid };

// The Request at the front of `bytes`: kMore while fewer than sizeof(Request)
// bytes have come, kInvalid when its kind is none of Kind (the peer does not
// speak this protocol), else kFrame. `request` is set unless kMore. Either of
// the last two takes sizeof(Request) bytes from the stream.
Decoded DecodeRequest(std::string_view bytes, Request& request);

// The Reply at the front of `bytes`: kMore while fewer than sizeof(Reply)
// bytes have come, else kFrame with `reply` set (any result is one).
Decoded DecodeReply(std::string_view bytes, Reply& reply);

// "<runtime folder>/window.<class>.<caption>", each name with every byte
// other than A-Z a-z 0-9 _ - written as %XX, so that no two windows share a
// name and no name leaves the folder. Fails with the runtime folder's error,
// or with ENAMETOOLONG ("WindowSocketPath", the path) when the path does not
// fit a socket address.
Error WindowSocketPath(std::string_view class_name, std::string_view caption, std::string& path);

// A non-blocking, close-on-exec stream socket connected to `path`, whose
// listener must belong to this user (EPERM, "getsockopt", otherwise). Errors
// name `path`; "connect" fails with ENOENT when nobody listens there and
// ECONNREFUSED when the listener has gone.
Error ConnectToWindow(const std::string& path, UniqueFd& fd);

// The user id of the process at the other end of a Unix-domain socket;
// fails in "getsockopt".
Error PeerUid(int fd, unsigned& uid);
// The process id of that process; fails in "getsockopt".
Error PeerPid(int fd, int& pid);

// Bytes waiting to be written to a non-blocking socket.
class OutBuffer {
 public:
  std::size_t pending() const { return data_.size() - begin_; }
  void Append(const void* bytes, std::size_t size);
  // A frame as it travels: the bytes the Decode functions read back.
  void Append(const Request& request) { Append(&request, sizeof request); }
  void Append(const Reply& reply) { Append(&reply, sizeof reply); }
  // Writes as much as the socket takes now. Success when that was all of it
  // or the socket is full (pending() tells which), else the error of "send"
  // (EPIPE, ECONNRESET: the peer has gone). Never raises SIGPIPE.
  Error Write(int fd);
  void Clear();

 private:
  std::vector<char> data_;
  std::size_t begin_ = 0;
};

// Bytes read from a non-blocking socket, consumed in whole frames.
class InBuffer {
 public:
  // The most one Fill reads.
  static constexpr std::size_t kChunk = 64 * 1024;

  // Reads what the socket has, up to a chunk. Returns the number of bytes
  // read, 0 at end of stream, or minus the error number (-EAGAIN: nothing yet).
  long Fill(int fd);
  const char* data() const { return data_.data() + begin_; }
  std::size_t size() const { return end_ - begin_; }
  std::string_view bytes() const { return {data(), size()}; }
  void Consume(std::size_t size) { begin_ += size; }

 private:
  std::vector<char> data_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

}  // namespace platform::wire
