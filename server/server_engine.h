// The server's work on its main thread, apart from its windows: the handler of
// the receiver's notification, the log duties of the 200 ms timer and the last
// flush at close. The main window owns one, and the display thread (TMonDisp)
// waits on its FifoEvent and takes its DispText.
#pragma once

#include <cstdint>

#include "common/mmfifo.h"
#include "platform/auto_reset_event.h"
#include "common/clock.h"
#include "server/debug_trace.h"
#include "server/display_text.h"
#include "server/log_files.h"
#include "server/server_settings.h"

class ServerEngine {
 public:
  // `settings` and `trace` must outlive the engine.
  ServerEngine(const ServerSettings& settings, DebugTrace& trace, Clock clock = LocalTimeNow);

  // The ring, once mapped. Until then a notification drains nothing and a
  // flush writes an empty text.
  void AttachRing(TMMFIFO* ring);

  // WM_FIFOMessage. Only a message whose wParam is FIFO_MARKER1 and lParam
  // FIFO_MARKER2 (both taken whole, so a wider value never matches) is acted
  // on: trace, drain RP1 into DispText, wake the display thread, and flush
  // the log file at once when the ring is more than half full behind RP2
  // (unless the last write failed: the timer retries that).
  void WMFIFOMessage(std::uint64_t wParam, std::uint64_t lParam);

  // The log duties of one Timer1 tick, after its geometry step.
  void Timer1Timer() { logFiles_.Timer1Timer(); }

  // The last flush of a real close, after the receiver was told to close.
  void FinalFlush() { logFiles_.FinalFlush(); }

  platform::AutoResetEvent& FifoEvent() { return fifoEvent_; }
  DisplayText& DispText() { return dispText_; }
  LogFiles& Log() { return logFiles_; }

 private:
  const ServerSettings& settings_;
  DebugTrace& trace_;
  TMMFIFO* ring_ = nullptr;
  platform::AutoResetEvent fifoEvent_;
  DisplayText dispText_;
  LogFiles logFiles_;
};
