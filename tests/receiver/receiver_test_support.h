// What the receiver's tests share: real UDP on loopback, the event loop,
// files, and a stand-in for the server (its window and its ring).
#pragma once

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <QCoreApplication>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common/names.h"
#include "common/ring/fifo_mapping.h"
#include "error_check.h"
#include "file_text.h"
#include "platform/private_profile.h"
#include "platform/shared_memory.h"
#include "platform/unique_fd.h"
#include "platform/window_endpoint.h"
#include "pump_until.h"

namespace receiver_test {

// The ring's file: the one Open would take, or where Create would make one.
inline std::string RingFile() {
  std::string file;
  EXPECT_TRUE(Succeeded(platform::FileMappingPath(names::kFifoMapping, file)));
  return file;
}
// The folder the ring is in, as the start traces name it.
inline std::string RingFolder() {
  const std::string file = RingFile();
  return file.substr(0, file.rfind('/'));
}
// What the receiver says when there is no ring to open: the step and the file.
inline std::string NoRingReason() { return "open " + RingFile() + ": " + platform::ErrorText(ENOENT); }

// A UDP socket bound to 0.0.0.0:`port` (0: any free port), for a test that
// needs a port held or a free port number. Loopback only is ever sent to.
class UdpSocket {
 public:
  explicit UdpSocket(std::uint16_t port = 0) : fd_(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    bind_error_ = bind(fd_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 ? 0 : errno;
    socklen_t length = sizeof address;
    getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  int bind_error() const { return bind_error_; }
  std::uint16_t port() const { return port_; }

  // Sends one datagram to 127.0.0.1:`port`; true when it went out whole.
  bool SendTo(std::uint16_t port, const std::string& bytes) const {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const ssize_t n = sendto(fd_.get(), bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    return n == static_cast<ssize_t>(bytes.size());
  }

 private:
  platform::UniqueFd fd_;
  int bind_error_ = 0;
  std::uint16_t port_ = 0;
};

// A port that was free a moment ago (the kernel's pick, well above 1024).
inline std::uint16_t FreeUdpPort() { return UdpSocket(0).port(); }

// A TCP port that is free now (bound by the kernel's choice, then let go).
inline std::uint16_t FreeTcpPort() {
  const platform::UniqueFd fd(socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  socklen_t length = sizeof address;
  if (bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return 0;
  }
  return ntohs(address.sin6_port);
}

inline int IniInt(const std::string& ini, const char* key, int missing = -99999) {
  return platform::GetPrivateProfileInt("Setup", key, missing, ini);
}

// Stands in for veltrad: its window (class "Tveltrad_form", caption
// "veltrad"), which counts the WM_FIFOMessage notifications that carry both
// markers and the requests to come to the front; and, on request, its ring
// with the port the receiver is to listen on, which it may drain at each
// notification as veltrad does. XDG_RUNTIME_DIR must be set first.
class FakeServer {
 public:
  FakeServer() { OpenWindow(); }
  ~FakeServer() {
    // Only a server whose test called CreateRing has a name to remove.
    [[maybe_unused]] const platform::Error ignored = RemoveFifoMapping();
  }

  // The window is open from the start; these take it away and bring it back.
  void CloseWindow() { endpoint_.Close(); }
  void OpenWindow() {
    auto on_message = [this](std::uint32_t msg, platform::WPARAM w, platform::LPARAM l) -> platform::LRESULT {
      if (msg == WM_FIFOMessage && w == FIFO_MARKER1 && static_cast<std::uint32_t>(l) == FIFO_MARKER2) {
        ++notifications;
        if (drain_at_notification_) {
          for (std::string& line : DrainLines()) announced.push_back(std::move(line));
        }
        if (after_notification) after_notification();
      } else if (msg == WM_ReceiverCounters) {
        counter_messages.emplace_back(w, l);
      } else {
        ++other_messages;
      }
      return 0;
    };
    EXPECT_TRUE(Succeeded(
        endpoint_.Listen(names::kServerClass, names::kServerCaption, on_message, [this] { ++foreground_requests; })));
  }

  void CreateRing(std::uint16_t port) {
    ASSERT_TRUE(Succeeded(CreateFifoMapping(mapping_)));
    ASSERT_TRUE(Succeeded(MapFifoView(mapping_, view_)));
    InitFifoHeader(*ring(), port);
  }
  TMMFIFO* ring() const { return FifoOf(view_); }

  // The whole lines the log drain finds. A drain may end inside a line that
  // the receiver is still writing; its beginning waits for the next drain.
  std::vector<std::string> DrainLines() {
    partial_ += ReadFifoLog(*ring());
    const size_t end = partial_.rfind("\r\n");
    if (end == std::string::npos) return {};
    std::vector<std::string> lines = Lines(partial_.substr(0, end + 2));
    partial_.erase(0, end + 2);
    return lines;
  }

  // From now on each notification drains the ring into `announced`, as the
  // server's handler does; a line the receiver left unannounced never gets there.
  void DrainAtEachNotification() { drain_at_notification_ = true; }

  int notifications = 0;
  int other_messages = 0;
  // Each WM_ReceiverCounters as it came: which counter, its value.
  std::vector<std::pair<std::uint64_t, std::int64_t>> counter_messages;
  int foreground_requests = 0;
  std::vector<std::string> announced;
  // Runs in the handler of each notification, after its drain.
  std::function<void()> after_notification;

 private:
  bool drain_at_notification_ = false;
  platform::WindowEndpoint endpoint_;
  std::string partial_;
  platform::FileMapping mapping_;
  platform::MappedView view_;
};

// "YYYY-MM-DD hh:mm:ss.mmm 127.0.0.1(<port>) " and the rest of a line.
inline ::testing::AssertionResult SplitLine(const std::string& line, const std::string& port, std::string& payload) {
  const std::string sender = " 127.0.0.1(" + port + ") ";
  if (line.size() < 23 + sender.size() || line.compare(23, sender.size(), sender) != 0) {
    return ::testing::AssertionFailure() << "not a loopback line for port " << port << ": " << line.substr(0, 80);
  }
  for (size_t i : {4u, 7u}) {
    if (line[i] != '-') return ::testing::AssertionFailure() << "bad time stamp: " << line.substr(0, 24);
  }
  if (line[10] != ' ' || line[13] != ':' || line[16] != ':' || line[19] != '.') {
    return ::testing::AssertionFailure() << "bad time stamp: " << line.substr(0, 24);
  }
  payload = line.substr(23 + sender.size());
  return ::testing::AssertionSuccess();
}

}  // namespace receiver_test
