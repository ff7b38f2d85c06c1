// The counting of every received line: a reader of the ring with a position
// of its own, behind WP and never behind RP2 (PeekFifoFrom), that hands each
// line to the statistics exactly once. The display drain takes only the
// newest lines the view can show; this reader takes all of them, and costs
// the ring nothing: it moves no position of the header, so the writer and
// the drains work as without it.
//
// When it walks. On every notification and on the tick, and always before
// the log drain commits (the engine calls it from the log files' hook), so
// RP2 never passes a line it has not counted. Should RP2 pass it all the
// same (or the header be impossible), it starts again at WP: the lines in
// between go uncounted, nothing is read that may be overwritten.
//
// At the start it stands at WP: lines that an earlier run left in the ring
// were that run's, and are not counted again.
//
// Main thread only, as the drains.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "common/ring/mmfifo.h"
#include "common/syslog/syslog_fields.h"
#include "server/view/statistics.h"

namespace server {

// Who else is handed every line the tally counts (the alert rules), on the
// same thread: each whole line once, with its CR LF and the fields the
// statistics parsed of it (ParseLogLine(line)), then the end of the walk or
// count it came in.
class LineObserver {
 public:
  virtual ~LineObserver() = default;
  virtual void OnLine(std::string_view line, const SyslogFields& fields) = 0;
  virtual void OnBatchEnd() = 0;
};

class LineTally {
 public:
  using SteadyClock = std::function<SteadyTime()>;

  // `clock` gives the local wall time of the lines' "last seen"; `steady`
  // the time they are counted at.
  LineTally(Clock clock, SteadyClock steady);

  // The ring to walk, once its header is prepared; the walk starts at its WP.
  void AttachRing(const TMMFIFO* ring);

  // Counts every whole line stored since the last walk; returns what the
  // walk met in the header (None when all was well; the drains meet the same
  // header and report it). A line without its end waits for the next walk.
  FifoFault Walk();

  // The observer of every counted line, or none; it must outlive the tally
  // or be set to none first.
  void SetObserver(LineObserver* observer) { observer_ = observer; }

  // Counts the whole lines of `lines`, which do not pass through the ring
  // (the overflow spool's): each caller hands a line over once.
  void Count(std::string_view lines);

  Statistics& Stats() { return stats_; }
  const Statistics& Stats() const { return stats_; }
  SteadyTime Now() const { return steady_(); }
  // Walks that found their place passed by RP2 or the header impossible, and
  // started again at WP.
  std::uint64_t Restarts() const { return restarts_; }

 private:
  const Clock clock_;
  const SteadyClock steady_;
  const TMMFIFO* ring_ = nullptr;
  std::int32_t position_ = 0;
  std::uint64_t restarts_ = 0;
  // A line that crosses the end of the ring, put together.
  std::string joined_;
  Statistics stats_;
  LineObserver* observer_ = nullptr;

  void Add(std::string_view line, const StatisticsMoment& at);
};

}  // namespace server
