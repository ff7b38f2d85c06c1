// The server's work on its main thread, apart from its windows: the handler of
// the receiver's notification that lines wait in the ring, the log duties of
// the 200 ms tick and the last flush at close. The server core owns one, and
// the display thread (TMonDisp) waits on its FifoEvent and takes its DispText.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/ring/mmfifo.h"
#include "platform/auto_reset_event.h"
#include "server/alerts/alert_engine.h"
#include "server/logfiles/log_files.h"
#include "server/settings/debug_trace.h"
#include "server/settings/server_settings.h"
#include "server/view/display_text.h"
#include "server/view/line_tally.h"

namespace server {

class ServerEngine {
 public:
  // `settings`, `trace` and `sink` (when given) must outlive the engine.
  // `steady` is the time the statistics count lines at.
  ServerEngine(const ServerSettings& settings, DebugTrace& trace, Clock clock = LocalTimeNow, LogSink* sink = nullptr,
               LineTally::SteadyClock steady = std::chrono::steady_clock::now);

  // The ring, once mapped and its header prepared (the statistics count
  // from its WP on). Until then a notification drains nothing and a flush
  // writes an empty text.
  void AttachRing(TMMFIFO* ring);
  // The overflow spool's folder (LogFiles::AttachSpool); its lines are
  // counted and shown as they are written.
  void AttachSpool(std::string folder) { logFiles_.AttachSpool(std::move(folder)); }

  // The receiver's WM_FIFOMessage. Only a message whose wParam is FIFO_MARKER1
  // and lParam FIFO_MARKER2 (both taken whole, so a wider value never matches)
  // is acted on: trace, count every new line (Tally), drain RP1 into
  // DispText (the newest lines the memo can show), wake the display thread,
  // and flush the log file at once when
  // enough waits behind RP2 (unless the last write failed: the tick retries
  // that).
  void OnLinesWaiting(std::uint64_t wParam, std::uint64_t lParam);

  // The log duties of one 200 ms tick, after counting the new lines (and
  // checking them against the alert rules), and the alerts' held-back counts.
  void Tick();

  // The alert rules every counted line is checked against, with the
  // settings' rate limit; with none on, the lines are not looked at.
  void SetAlertRules(std::vector<AlertRule> rules);
  AlertEngine& Alerts() { return alerts_; }

  // The last flush of a real close, after the receiver was told to close.
  FinalFlushResult FinalFlush() { return logFiles_.FinalFlush(); }

  // Called once, the first time a drain meets impossible positions in the
  // ring's header (after it was reported on stderr and traced), with the
  // report's text.
  void SetRingFaultListener(std::function<void(const std::string& text)> listener) {
    ringFaultListener_ = std::move(listener);
  }

  // A copy of the bytes waiting in the ring for the log files (from RP2 up
  // to WP: whole lines, unless a short write left RP2 inside one), read in
  // place without moving anything; "" before the ring is attached. At most
  // the ring's size. Main thread (as the log drain).
  std::string PendingLogText() const;

  platform::AutoResetEvent& FifoEvent() { return fifoEvent_; }
  DisplayText& DispText() { return dispText_; }
  LogFiles& Log() { return logFiles_; }
  // The count of every line received, and its statistics.
  LineTally& Tally() { return tally_; }

 private:
  void RingFault(FifoFault fault);

  const ServerSettings& settings_;
  DebugTrace& trace_;
  TMMFIFO* ring_ = nullptr;
  bool ringFaultReported_ = false;
  std::function<void(const std::string&)> ringFaultListener_;
  platform::AutoResetEvent fifoEvent_;
  DisplayText dispText_;
  LogFiles logFiles_;
  LineTally tally_;
  AlertEngine alerts_;
};

}  // namespace server
