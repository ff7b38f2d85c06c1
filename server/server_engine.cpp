#include "server/server_engine.h"

#include <utility>

#include "common/names.h"

ServerEngine::ServerEngine(const ServerSettings& settings, DebugTrace& trace, Clock clock)
    : settings_(settings), trace_(trace), logFiles_(settings, trace, std::move(clock)) {}

void ServerEngine::AttachRing(TMMFIFO* ring) {
  ring_ = ring;
  logFiles_.AttachRing(ring);
}

void ServerEngine::WMFIFOMessage(std::uint64_t wParam, std::uint64_t lParam) {
  if (wParam != FIFO_MARKER1 || lParam != FIFO_MARKER2) return;
  if (settings_.DebugLogMsgRecv != 0) trace_.DebugLog("WMFIFOMessage\r\n");
  // The drain stops at its own errors and keeps what it took; nothing leaves it.
  if (ring_ != nullptr) dispText_.DrainFrom(*ring_);
  fifoEvent_.Set();
  logFiles_.FlushIfBacklogged(LogFiles::Trigger::Notification);
}
