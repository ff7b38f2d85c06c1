// The receiver's link to the server: the server's window and the ring found
// at the first activation, the line for each datagram and its hand-off, and
// the release of the ring at close.
//
// Outside stand-alone mode every datagram becomes one line in the ring,
// followed by a WM_FIFOMessage to the server's window; in stand-alone mode
// the line goes to the trace only. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "common/fifo_mapping.h"
#include "common/log_line.h"
#include "platform/window_messages.h"
#include "receiver/debug_trace.h"

namespace receiver {

class RingConnection {
 public:
  // The stand-alone receiver's fixed port.
  static constexpr std::uint16_t kStandAlonePort = 514;

  // `trace` must outlive the core; `sendAsyncProc` runs once for each
  // notification the server's window has handled.
  RingConnection(bool standAlone, DebugTrace& trace, std::function<void()> sendAsyncProc);
  RingConnection(const RingConnection&) = delete;  // the completion holds `this`
  RingConnection& operator=(const RingConnection&) = delete;

  // Outside stand-alone mode: finds the server's window, opens the ring and
  // maps it, tracing each step; a failed step leaves its part unset. In
  // stand-alone mode: nothing.
  void ConnectToServer();

  // The port to listen on: 514 in stand-alone mode, else the ring's
  // PortNumber; none when the ring is not mapped (there is then nothing to
  // receive into).
  std::optional<std::uint16_t> ListenPort() const;

  // Turns one datagram into its line and hands it on. A datagram that comes
  // without a mapped ring (after ReleaseRing) is not written anywhere.
  void HandleDatagram(std::uint32_t sender, std::span<const unsigned char> datagram);

  // Unmaps the ring and closes its handle; nothing reaches the ring after
  // this. Returns the error of the unmapping.
  platform::Error ReleaseRing();

  bool standAlone() const { return standAlone_; }
  bool ringMapped() const { return ring_ != nullptr; }
  // Lines the ring had no room for since the start.
  std::uint64_t droppedLines() const { return droppedLines_; }

 private:
  void ReportRingFault(FifoFault fault);

  bool standAlone_;
  DebugTrace& trace_;
  std::function<void()> sendAsyncProc_;
  platform::SendAsyncProc completion_;
  platform::Window serverWnd_;
  platform::FileMapping fifoMapping_;
  platform::MappedView fifoView_;
  TMMFIFO* ring_ = nullptr;
  LogLineBuilder builder_;
  std::uint64_t droppedLines_ = 0;
  bool ringFaultReported_ = false;
};

}  // namespace receiver
