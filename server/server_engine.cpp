#include "server/server_engine.h"

#include <utility>

#include "common/names.h"

namespace server {

ServerEngine::ServerEngine(const ServerSettings& settings, DebugTrace& trace, Clock clock, LogSink* sink)
    : trace_(trace), logFiles_(settings, trace, std::move(clock), sink) {}

void ServerEngine::AttachRing(TMMFIFO* ring) {
  ring_ = ring;
  logFiles_.AttachRing(ring);
}

void ServerEngine::OnLinesWaiting(std::uint64_t wParam, std::uint64_t lParam) {
  if (wParam != FIFO_MARKER1 || lParam != FIFO_MARKER2) return;
  if (trace_.Traces(TraceStep::LinesWaiting)) trace_.DebugLog("WMFIFOMessage\r\n");
  // The drain stops at its own errors and keeps what it took; nothing leaves it.
  if (ring_ != nullptr) dispText_.DrainFrom(*ring_);
  fifoEvent_.Set();
  logFiles_.FlushIfBacklogged(LogFiles::Trigger::Notification);
}

}  // namespace server
