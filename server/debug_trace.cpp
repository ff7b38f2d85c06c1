#include "server/debug_trace.h"

#include <algorithm>
#include <utility>

#include "platform/append_file.h"

DebugTrace::DebugTrace(std::string filePath, Clock clock) : filePath_(std::move(filePath)), clock_(std::move(clock)) {}

void DebugTrace::DebugLog(std::string_view message) {
  const int mode = Mode();
  if (mode != 1 && mode != 2) return;
  char stamp[kTimeStampMax];
  std::string line(stamp, FormatTimeStamp(clock_(), stamp));
  line += message;
  if (mode == 1) {
    if (window_) window_(line);
  } else {
    AppendToFile(std::string_view(line).substr(0, std::min(line.size(), kDebugLogFileLineMax)));
  }
}

void DebugTrace::AppendToFile(std::string_view line) {
  // A trace that cannot be written is lost without a report: the trace is the
  // only place such a report could go.
  std::lock_guard lock(fileMutex_);
  platform::UniqueFd fd;
  if (!platform::OpenFileForAppend(filePath_, fd).ok()) return;
  std::size_t written = 0;
  // Lost without a report as well, for the same reason.
  [[maybe_unused]] const platform::Error writeError = platform::WriteAll(fd, line, written);
  [[maybe_unused]] const platform::Error closeError = platform::CloseFile(fd);
}
