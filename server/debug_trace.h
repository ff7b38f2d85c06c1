// The server's debug trace: one routine, DebugLog, that writes one message
// behind the time stamp of the moment, to the debug window or to the file
// "DebugLog.txt", as DebugLogMode says:
//   1  the debug window gets the whole line;
//   2  the file gets the line cut to its first 1024 bytes (time stamp
//      included; a longer line loses its end and its CR LF);
//   0, 3 and anything else: nothing.
// Callers test the flags of each step; DebugLog tests only the mode.
//
// Threads: DebugLog runs on the main thread, except one message of the
// display thread in mode 2. File writes are serialised by a lock, and each is
// one append of the whole cut line, so two calls at once each leave their own
// complete line. The window is written only on the main thread.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "common/clock.h"

inline constexpr char kDebugLogFile[] = "DebugLog.txt";
inline constexpr std::size_t kDebugLogFileLineMax = 1024;

class DebugTrace {
 public:
  // Where mode 1 puts each line: the debug window.
  using WindowSink = std::function<void(std::string_view line)>;

  // `filePath` is opened anew for every message; a relative path is taken
  // from the current folder at that moment.
  explicit DebugTrace(std::string filePath = kDebugLogFile, Clock clock = LocalTimeNow);

  // The mode is set once at start, before the display thread exists.
  void SetMode(int mode) { mode_.store(mode, std::memory_order_relaxed); }
  int Mode() const { return mode_.load(std::memory_order_relaxed); }

  // The debug window, once it exists; an empty sink drops mode-1 messages.
  void SetWindow(WindowSink sink) { window_ = std::move(sink); }

  void DebugLog(std::string_view message);

 private:
  void AppendToFile(std::string_view line);

  const std::string filePath_;
  const Clock clock_;
  std::atomic<int> mode_{0};
  WindowSink window_;
  std::mutex fileMutex_;
};
