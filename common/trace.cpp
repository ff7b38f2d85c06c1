/*
 * Sends a trace message to a window callback or a file, depending on the current target. File
 * lines are built in one shared buffer, and the mutex is held from filling it until the write and
 * the refusal flag are done. Window lines go out on the calling thread without that lock.
 */
#include "common/trace.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/append_file.h"
#include "platform/checked_open.h"
#include "platform/exclusive_file.h"
#include "platform/report.h"

namespace shell {

namespace {

// One line appended to the file opened shared; the first step that failed.
platform::Error AppendShared(const std::string& path, std::string_view line) {
  platform::UniqueFd fd;
  if (platform::Error err = platform::OpenFileForAppend(path, fd); !err.ok()) return err;
  std::size_t written = 0;
  if (platform::Error err = platform::WriteAll(fd, line, written); !err.ok()) return err;
  // The result of closing counts as well, since a write error can surface only at close.
  return platform::CloseFile(fd);
}

}  // namespace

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
  // The stamp uses up part of the 1024 bytes: behind a 24-character stamp, 1000 bytes of the
  // message fit and the rest is dropped.
  const std::size_t take = std::min(message.size(), fileLine_.size() - n);
  // An empty view may carry a null pointer, which memcpy must not get even for zero bytes.
  if (take > 0) std::memcpy(fileLine_.data() + n, message.data(), take);
  n += take;
  const std::string_view line(fileLine_.data(), n);

  // A line that cannot be written is lost without a report, unless the file
  // was refused (see the header).
  const platform::Error err =
      file_.exclusive ? platform::AppendToFileExclusively(file_.path, line) : AppendShared(file_.path, line);
  // Success and ordinary failures both end a run of refusals, so the next refused line is reported
  // again.
  if (!platform::IsRefusedFile(err)) {
    refusalReported_ = false;
    return;
  }
  if (!refusalReported_) platform::ReportError("the trace file is refused, its lines are lost", err);
  refusalReported_ = true;
}

}  // namespace shell
