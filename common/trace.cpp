#include "common/trace.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/append_file.h"
#include "platform/exclusive_file.h"

namespace shell {

TraceTarget TraceTargetFromSetting(int mode) {
  switch (mode) {
    case 1: return TraceTarget::Window;
    case 2: return TraceTarget::File;
    default: return TraceTarget::Nowhere;
  }
}

Trace::Trace(FilePolicy file, Clock clock) : file_(std::move(file)), clock_(std::move(clock)) {}

void Trace::Write(std::string_view message) {
  switch (Target()) {
    case TraceTarget::Window: {
      if (!window_) return;
      if (!file_.timeStamped) {
        window_(message);
        return;
      }
      char stamp[kTimeStampMax];
      std::string line(stamp, FormatTimeStamp(clock_(), stamp));
      line += message;
      window_(line);
      return;
    }
    case TraceTarget::File: WriteToFile(message); return;
    case TraceTarget::Nowhere: return;
  }
}

void Trace::WriteToFile(std::string_view message) {
  std::lock_guard lock(fileMutex_);
  std::size_t n = 0;
  if (file_.timeStamped) {
    char stamp[kTimeStampMax];
    const std::size_t stampSize = FormatTimeStamp(clock_(), stamp);
    n = std::min(stampSize, fileLine_.size());
    std::memcpy(fileLine_.data(), stamp, n);
  }
  const std::size_t take = std::min(message.size(), fileLine_.size() - n);
  if (take > 0) std::memcpy(fileLine_.data() + n, message.data(), take);
  n += take;
  const std::string_view line(fileLine_.data(), n);

  // A line that cannot be written is lost without a report (see the header).
  if (file_.exclusive) {
    (void)platform::AppendToFileExclusively(file_.path, line);
    return;
  }
  platform::UniqueFd fd;
  if (!platform::OpenFileForAppend(file_.path, fd).ok()) return;
  std::size_t written = 0;
  (void)platform::WriteAll(fd, line, written);
  (void)platform::CloseFile(fd);
}

}  // namespace shell
