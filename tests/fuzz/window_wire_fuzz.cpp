// Fuzz target for the frames on a window's socket, read as both ends read
// them: the bytes come through a real socket in pieces, InBuffer::Fill
// gathers them and the decoder takes whole frames from the front. The input:
//   byte 0    bit 0 clear: a stream of Requests (what an endpoint reads),
//             set: a stream of Replies (what a sender reads);
//   bytes 1-2 the sizes of the pieces the stream comes in, in turn (0: all
//             the rest at once); the last of at most kMaxPieces takes the rest;
//   the rest  the stream, up to kMaxStream bytes.
// Invariants:
//   * the buffer holds the bytes not yet taken, in the order they came;
//   * a frame is decoded once all its bytes have come; fewer ask for more;
//   * a Request is invalid exactly when its kind is neither kMessage (1) nor
//     kForeground (2), and the reading stops there, as the endpoint stops
//     reading from such a peer; a Reply is never invalid;
//   * the fields are at their fixed places: kind, msg, wparam, lparam at 0,
//     4, 8, 16; result at 0;
//   * every decoded frame, sent back through an OutBuffer, is the bytes it
//     was decoded from.
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include <sys/socket.h>

#include "platform/unique_fd.h"
#include "platform/window_wire.h"

namespace {

using platform::wire::Decoded;
using platform::wire::InBuffer;
using platform::wire::OutBuffer;
using platform::wire::Reply;
using platform::wire::Request;

constexpr std::size_t kMaxPieces = 64;
constexpr std::size_t kMaxStream = 4096;

void Require(bool condition) {
  if (!condition) std::abort();
}

template <typename T>
T FieldAt(std::string_view frame, std::size_t offset) {
  T value;
  std::memcpy(&value, frame.data() + offset, sizeof value);
  return value;
}

// A connected pair of stream sockets, made once: bytes written to `in` are
// read from `out`.
struct SocketPair {
  platform::UniqueFd in;
  platform::UniqueFd out;
  SocketPair() {
    int fds[2];
    Require(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0);
    in.reset(fds[0]);
    out.reset(fds[1]);
  }
};

void SendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    Require(n > 0);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Takes every whole frame from the front of `in` and sends it on through
// `echo`; `taken` counts the bytes taken. False at an invalid frame.
bool TakeFrames(InBuffer& in, bool replies, OutBuffer& echo, std::size_t& taken) {
  for (;;) {
    const std::string_view front = in.bytes();
    if (replies) {
      Reply reply{};
      const Decoded decoded = platform::wire::DecodeReply(front, reply);
      if (front.size() < sizeof reply) {
        Require(decoded == Decoded::kMore);
        return true;
      }
      Require(decoded == Decoded::kFrame && reply.result == FieldAt<std::int64_t>(front, 0));
      echo.Append(reply);
      in.Consume(sizeof reply);
      taken += sizeof reply;
      continue;
    }
    Request request{};
    const Decoded decoded = platform::wire::DecodeRequest(front, request);
    if (front.size() < sizeof request) {
      Require(decoded == Decoded::kMore);
      return true;
    }
    const std::uint32_t kind = FieldAt<std::uint32_t>(front, 0);
    const bool known = kind == 1 || kind == 2;
    Require(decoded == (known ? Decoded::kFrame : Decoded::kInvalid));
    Require(request.kind == kind && request.msg == FieldAt<std::uint32_t>(front, 4) &&
            request.wparam == FieldAt<std::uint64_t>(front, 8) && request.lparam == FieldAt<std::int64_t>(front, 16));
    in.Consume(sizeof request);
    taken += sizeof request;
    if (!known) return false;
    echo.Append(request);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const bool replies = (data[0] & 1) != 0;
  const std::size_t pieceSizes[2] = {data[1], data[2]};
  const std::string_view stream(reinterpret_cast<const char*>(data + 3), std::min(size - 3, kMaxStream));
  const std::size_t frame = replies ? sizeof(Reply) : sizeof(Request);

  // Kept from input to input, as a peer's buffers are from read to read.
  static const SocketPair sockets;
  static InBuffer in;
  static OutBuffer echo;
  Require(in.size() == 0 && echo.pending() == 0);
  std::size_t sent = 0;
  std::size_t taken = 0;
  bool stopped = false;
  for (std::size_t piece = 0; sent < stream.size() && !stopped; ++piece) {
    std::size_t n = pieceSizes[piece % 2];
    if (n == 0 || piece + 1 == kMaxPieces) n = stream.size() - sent;
    n = std::min(n, stream.size() - sent);
    SendAll(sockets.in.get(), stream.substr(sent, n));
    sent += n;
    for (std::size_t got = 0; got < n;) {
      const long read = in.Fill(sockets.out.get());
      Require(read > 0);
      got += static_cast<std::size_t>(read);
    }
    Require(in.bytes() == stream.substr(taken, sent - taken));
    stopped = !TakeFrames(in, replies, echo, taken);
  }
  Require(taken % frame == 0);
  if (!stopped) Require(taken == stream.size() - stream.size() % frame && in.size() == stream.size() % frame);

  // What was decoded goes back out as the very bytes it came as.
  const std::size_t decodedBytes = stopped ? taken - frame : taken;
  Require(echo.pending() == decodedBytes);
  Require(echo.Write(sockets.in.get()).ok() && echo.pending() == 0);
  static std::string back;
  back.assign(decodedBytes + 1, '\0');
  std::size_t got = 0;
  while (got < decodedBytes) {
    const ssize_t n = recv(sockets.out.get(), back.data() + got, back.size() - got, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    Require(n > 0);
    got += static_cast<std::size_t>(n);
  }
  Require(got == decodedBytes && std::string_view(back.data(), got) == stream.substr(0, decodedBytes));
  // Nothing is left on the socket for the next input; the bytes after an
  // invalid frame or short of a whole one go as the peer's would.
  Require(recv(sockets.out.get(), back.data(), 1, MSG_DONTWAIT) < 0 && errno == EAGAIN);
  in.Consume(in.size());
  return 0;
}
