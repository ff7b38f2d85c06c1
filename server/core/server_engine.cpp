#include "server/core/server_engine.h"

#include <new>
#include <utility>

#include "common/names.h"
#include "platform/report.h"

namespace server {

ServerEngine::ServerEngine(const ServerSettings& settings, DebugTrace& trace, Clock clock, LogSink* sink,
                           LineTally::SteadyClock steady)
    : settings_(settings),
      trace_(trace),
      logFiles_(settings, trace, clock, sink),
      tally_(clock, steady),
      alerts_(std::move(steady)) {
  logFiles_.SetRingFaultListener([this](FifoFault fault) { RingFault(fault); });
  // What the walks meet in the header the drains meet as well, and report.
  logFiles_.SetPeekListener([this] { tally_.Walk(); });
  // The spool's lines never pass the ring's readers: counted and shown here.
  logFiles_.SetPieceListener([this](std::string_view lines) {
    tally_.Count(lines);
    dispText_.Append(lines, settings_.LogDisplayLinesMax);
    fifoEvent_.Set();
  });
}

void ServerEngine::AttachRing(TMMFIFO* ring) {
  ring_ = ring;
  logFiles_.AttachRing(ring);
  tally_.AttachRing(ring);
}

std::string ServerEngine::PendingLogText() const {
  if (ring_ == nullptr) return {};
  // A walk from RP2 itself: what it may meet in the header the drains meet
  // as well, and report.
  std::int32_t position = LoadFifoPositions(*ring_).RP2;
  FifoFault fault = FifoFault::None;
  const FifoLogBytes bytes = PeekFifoFrom(*ring_, position, fault);
  std::string text;
  text.reserve(bytes.size());
  text.append(bytes.first).append(bytes.second);
  return text;
}

void ServerEngine::Tick() {
  tally_.Walk();
  logFiles_.Tick();
  alerts_.Tick();
}

void ServerEngine::SetAlertRules(std::vector<AlertRule> rules) {
  alerts_.SetRules(std::move(rules), settings_.AlertRateLimit);
  tally_.SetObserver(alerts_.Active() ? &alerts_ : nullptr);
}

void ServerEngine::OnLinesWaiting(std::uint64_t wParam, std::uint64_t lParam) {
  if (wParam != FIFO_MARKER1 || lParam != FIFO_MARKER2) return;
  if (trace_.Traces(TraceStep::LinesWaiting)) trace_.DebugLog("WMFIFOMessage\r\n");
  // Every line is counted, also those the display drain skips in a flood.
  tally_.Walk();
  // The drain stops at its own errors and keeps what it took; nothing leaves it.
  if (ring_ != nullptr) RingFault(dispText_.DrainFrom(*ring_, settings_.LogDisplayLinesMax));
  fifoEvent_.Set();
  logFiles_.FlushIfBacklogged(LogFiles::Trigger::Notification);
}

void ServerEngine::RingFault(FifoFault fault) {
  // Only a crashed or confused process leaves such positions; once is enough
  // to say so, however many drains meet them.
  if (fault == FifoFault::None || ringFaultReported_) return;
  ringFaultReported_ = true;
  try {
    const std::string text = std::string("The receive ring's positions were impossible (") + FifoFaultText(fault) +
                             "); the ring was taken as empty.";
    platform::ReportText(text);
    if (trace_.Traces(TraceStep::LinesWaiting)) trace_.DebugLog(text + "\r\n");
    if (ringFaultListener_) ringFaultListener_(text);
  } catch (const std::bad_alloc&) {
    // The report is lost; the ring was repaired all the same.
  }
}

}  // namespace server
