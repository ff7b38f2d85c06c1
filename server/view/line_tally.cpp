#include "server/view/line_tally.h"

#include <new>
#include <string_view>
#include <utility>

#include "common/syslog/syslog_fields.h"

namespace server {

// Room for the longest line the receiver stores (8192 characters of escaped
// payload and the head before it), so that joining one does not allocate.
constexpr std::size_t kJoinedReserve = 16'384;

LineTally::LineTally(Clock clock, SteadyClock steady) : clock_(std::move(clock)), steady_(std::move(steady)) {
  joined_.reserve(kJoinedReserve);
}

void LineTally::AttachRing(const TMMFIFO* ring) {
  ring_ = ring;
  if (ring_ != nullptr) position_ = LoadFifoPositions(*ring_).WP;
}

void LineTally::Add(std::string_view line, const StatisticsMoment& at) {
  // Parsed once, for the statistics and the observer.
  const SyslogFields fields = ParseLogLine(line);
  stats_.Add(fields, at);
  if (observer_ != nullptr) observer_->OnLine(line, fields);
}

FifoFault LineTally::Walk() {
  FifoFault fault = FifoFault::None;
  if (ring_ == nullptr) return fault;
  const std::int32_t from = position_;
  const FifoLogBytes bytes = PeekFifoFrom(*ring_, position_, fault);
  if (position_ != from) ++restarts_;
  if (bytes.size() == 0) return fault;
  // One moment for the whole walk: a walk takes a few milliseconds at most.
  const StatisticsMoment at{steady_(), clock_()};
  auto countLines = [&](std::string_view part) {
    std::size_t start = 0;
    for (std::size_t end = part.find('\n'); end != std::string_view::npos; end = part.find('\n', start)) {
      Add(part.substr(start, end + 1 - start), at);
      start = end + 1;
    }
    return start;
  };
  const std::size_t firstUsed = countLines(bytes.first);
  std::size_t used = firstUsed;  // bytes of whole lines counted
  if (!bytes.second.empty()) {
    // The line that crosses the end: its head ends `first`, its rest begins `second`.
    const std::size_t rest = bytes.second.find('\n');
    if (rest != std::string_view::npos) {
      const std::string_view head = bytes.first.substr(firstUsed);
      const std::string_view second = bytes.second;
      if (head.empty()) {
        used += countLines(second);
      } else {
        try {
          joined_.assign(head);
          joined_.append(second.substr(0, rest + 1));
          Add(joined_, at);
        } catch (const std::bad_alloc&) {
          Add(head, at);  // its sender and fields all the same, as far as the head goes
        }
        used = bytes.first.size() + rest + 1;
        used += countLines(second.substr(rest + 1));
      }
    }
  }
  position_ = NextFifoPosition(position_, static_cast<std::int32_t>(used));
  if (observer_ != nullptr) observer_->OnBatchEnd();
  return fault;
}

void LineTally::Count(std::string_view lines) {
  if (lines.empty()) return;
  const StatisticsMoment at{steady_(), clock_()};
  std::size_t start = 0;
  for (std::size_t end = lines.find('\n'); end != std::string_view::npos; end = lines.find('\n', start)) {
    Add(lines.substr(start, end + 1 - start), at);
    start = end + 1;
  }
  if (observer_ != nullptr) observer_->OnBatchEnd();
}

}  // namespace server
