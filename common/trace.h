// A program's debug trace: one routine, Write, that sends one message to the
// trace window or to the trace file, as the stored "DebugLogMode" says:
//   1  the window sink gets the whole line;
//   2  the file gets the line cut to its first 1024 bytes (a longer line loses
//      its end and its CR LF); the file is opened anew for every line, so a
//      trace file that was moved away is made again;
//   0, 3 and anything else: nothing.
// A line is the message as given, or behind the time stamp of the moment when
// the file policy asks for one. A trace that cannot be written is lost without
// a report: the trace is the only place such a report could go. One case is
// told on stderr: the name holds something other than a regular file of the
// program's user (a symbolic link, a FIFO, a folder, another user's file; see
// platform/checked_open.h), which the trace refuses to write to. That is said
// once for each run of refused lines.
//
// Threads: the target is set at start, before any other thread exists. File
// writes are serialised, and each is one append of the whole cut line, so two
// calls at once each leave their own complete line. The window sink is called
// on the writing thread: only the main thread may write in window mode.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "common/clock.h"

namespace shell {

enum class TraceTarget { Nowhere, Window, File };

// The stored "DebugLogMode": 1 the window, 2 the file, anything else nowhere.
TraceTarget TraceTargetFromSetting(int mode);

class Trace {
 public:
  static constexpr std::size_t kFileLineMax = 1024;

  struct FilePolicy {
    std::string path;  // relative paths are taken from the current folder at each write
    // Exclusive: the file is opened without sharing (an exclusive lock taken at
    // open); while another holder has it, the line is lost.
    bool exclusive = false;
    bool timeStamped = false;  // each line begins with the time stamp of the moment
  };
  using WindowSink = std::function<void(std::string_view line)>;

  explicit Trace(FilePolicy file, Clock clock = LocalTimeNow);
  Trace(const Trace&) = delete;
  Trace& operator=(const Trace&) = delete;

  void SetTarget(TraceTarget target) { target_.store(target, std::memory_order_relaxed); }
  TraceTarget Target() const { return target_.load(std::memory_order_relaxed); }
  // Whether a message would go anywhere.
  bool On() const { return Target() != TraceTarget::Nowhere; }

  // The trace window, once it exists; without one, window-mode lines are dropped.
  void SetWindow(WindowSink sink) { window_ = std::move(sink); }

  void Write(std::string_view message);

 private:
  void WriteToFile(std::string_view message);

  const FilePolicy file_;
  const Clock clock_;
  std::atomic<TraceTarget> target_{TraceTarget::Nowhere};
  WindowSink window_;
  std::mutex fileMutex_;
  std::array<char, kFileLineMax> fileLine_;  // set aside once, under fileMutex_
  bool refusalReported_ = false;             // under fileMutex_
};

}  // namespace shell
