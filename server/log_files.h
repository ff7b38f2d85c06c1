// The daily log files: everything the receiver puts into the ring reaches
// "log-YYYY-MM-DD.log" in LogSaveFolder, byte for byte, in order, once.
//
// Rhythm. The 200 ms tick drains the ring behind RP2 into the current file
// once a minute, at its first tick after second 30 has passed (second 0 to
// 30 following 31 to 59), so the first flush comes with the first tick of the
// first full minute after start. When more than half of the ring is pending,
// a tick or a notification flushes at once, so a burst never fills the ring
// while the disk could take it.
//
// Day. A tick whose date differs from the date of the current file name
// switches to that date's file before its own flush: the minute flush at
// 00:00 writes the lines of 23:59 into the new day's file, and a machine that
// slept through midnight starts the new file at its first tick awake.
//
// Failures. A flush copies the pending bytes without taking them from the
// ring, writes them, and only then moves RP2 past what reached the file. A
// failed open or write therefore loses nothing: the bytes wait in the ring
// (whose full test then pushes back on the receiver) and the next flush that
// succeeds writes them first, going on exactly where a short write stopped.
// The traces of a failed write are written once per run of failures, not at
// every retry.
//
// Main thread only.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "common/mmfifo.h"
#include "server/debug_trace.h"
#include "server/log_sink.h"
#include "server/server_settings.h"

namespace server {

// "log-%4.4d-%2.2d-%2.2d.log" of the date of `t`.
std::string MakeLogFileName(const LocalTime& t);

class LogFiles {
 public:
  // Reads LogSaveFolder from `settings` at each use, so a folder changed in
  // the Setup dialog counts from the next write. Appends through `sink`, which
  // must outlive this object (the server's own FileLogSink when none is
  // given). Reserves the write buffer (FIFO_SIZE bytes) now.
  LogFiles(const ServerSettings& settings, DebugTrace& trace, Clock clock, LogSink* sink = nullptr);

  // The ring to drain; until then (or when it could not be mapped) a flush
  // writes an empty text.
  void AttachRing(TMMFIFO* ring) { ring_ = ring; }

  // LogFileName from the clock; the main window's creation calls it.
  void Start();
  const std::string& LogFileName() const { return logFileName_; }

  // Appends `text` to LogSaveFolder + "/" + LogFileName, opening and closing
  // the file; an empty text still creates a missing file. Returns the number
  // of bytes that reached the file.
  std::size_t WriteLog(std::string_view text);

  // The log duties of one 200 ms tick: the day test, the minute flush, the
  // early flush.
  void Tick();

  // Flushes at once when more than half of the ring waits behind RP2. After a
  // failed write only the timer retries: a notification comes with every
  // line, and retrying at each would open the file thousands of times a
  // second while the disk stays full.
  enum class Trigger { Tick, Notification };
  void FlushIfBacklogged(Trigger trigger);

  // The last flush when the server closes, into the current file.
  void FinalFlush() { Flush(); }

 private:
  void Flush();

  const ServerSettings& settings_;
  DebugTrace& trace_;
  const Clock clock_;
  FileLogSink fileSink_;
  LogSink& sink_;
  TMMFIFO* ring_ = nullptr;

  std::string logFileName_;
  LocalTime fileDate_{};
  bool isLateInMinute_ = false;
  bool wasLateInMinute_ = false;
  bool failing_ = false;  // the last write failed; its traces are written

  // What a flush takes from the ring, reserved once, so a flush allocates
  // nothing for the bytes it writes.
  std::string logWriteBuffer_;
};

}  // namespace server
