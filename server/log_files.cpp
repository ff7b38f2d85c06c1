/*
 * Moves log text from a ring buffer to a file named after the day. Flush peeks at the pending
 * bytes, WriteLog appends them and returns how many got through, and only that many are committed,
 * so the rest waits for the next flush. Start sets the file name and must run before the first
 * write. Timer1Timer drives the regular flushes and FlushIfBacklogged adds earlier ones, with
 * failing_ remembering whether the last write failed.
 */
#include "server/log_files.h"

#include <cerrno>
#include <new>
#include <string_view>
#include <utility>

#include "common/decimal_text.h"
#include "common/error_text.h"
#include "platform/append_file.h"

namespace {

bool SameDate(const LocalTime& a, const LocalTime& b) {
  return a.Year == b.Year && a.Month == b.Month && a.Day == b.Day;
}

}  // namespace

std::string MakeLogFileName(const LocalTime& t) {
  char name[32];  // "log-" and three 16-bit fields of at most 5 digits, ".log"
  char* p = name;
  for (char c : std::string_view("log-")) *p++ = c;
  p = decimal::Put(p, t.Year, 4);
  *p++ = '-';
  p = decimal::Put(p, t.Month, 2);
  *p++ = '-';
  p = decimal::Put(p, t.Day, 2);
  for (char c : std::string_view(".log")) *p++ = c;
  // The end pointer gives the length, so no terminator is needed; the longest name takes 25 of the
  // 32 characters.
  return std::string(name, p);
}

LogFiles::LogFiles(const ServerSettings& settings, DebugTrace& trace, Clock clock)
    : settings_(settings), trace_(trace), clock_(std::move(clock)) {
  logWriteBuffer_.reserve(FIFO_SIZE);
}

void LogFiles::Start() {
  fileDate_ = clock_();
  logFileName_ = MakeLogFileName(fileDate_);
}

std::size_t LogFiles::WriteLog(std::string_view text) {
  // Nothing below throws: a flush must learn how much reached the file.
  platform::UniqueFd fd;
  platform::Error openError;
  try {
    openError = platform::OpenFileForAppend(settings_.LogSaveFolder + "/" + logFileName_, fd);
  } catch (const std::bad_alloc&) {
    // Building the path can run out of memory; that counts as a failed open, so the caller still
    // gets a count.
    openError = platform::Error(ENOMEM, "open");
  }
  const platform::Error seekError = platform::SeekToEnd(fd);
  std::size_t written = 0;
  const platform::Error writeError = platform::WriteAll(fd, text, written);
  const platform::Error closeError = platform::CloseFile(fd);

  const bool failed = !openError.ok() || written < text.size();
  // A run of failed retries traces only its first failure.
  const bool report = settings_.DebugLogWriteFile != 0 && !(failed && failing_);
  // Set only after `report` has read the previous outcome, or a first failure would look like a
  // repeat and go untraced.
  failing_ = failed;
  if (report) {
    try {
      auto step = [](const char* call, int err) {
        return err == 0 ? std::string(call) + ": OK\r\n" : std::string(call) + ": Error " + GetErrorText(err);
      };
      trace_.DebugLog(step("CreateFile", openError.code()));
      trace_.DebugLog(step("SetFilePointer", seekError.code()));
      trace_.DebugLog(step("WriteFile", writeError.code()));
      trace_.DebugLog(closeError.ok() ? std::string("CloseHandle: OK\r\n")
                                      : "CloseHandle: Error " + std::to_string(closeError.code()) + "\r\n");
    } catch (const std::bad_alloc&) {
      // A trace that cannot be built is lost; what reached the file stands.
    }
  }
  return written;
}

void LogFiles::Flush() {
  logWriteBuffer_.clear();
  if (ring_ != nullptr) PeekFifoLog(*ring_, logWriteBuffer_);
  const std::size_t written = WriteLog(logWriteBuffer_);
  if (ring_ != nullptr) CommitFifoLog(*ring_, static_cast<std::int32_t>(written));
}

void LogFiles::FlushIfBacklogged(Trigger trigger) {
  // Notifications do not retry after a failed write; ticks still do, and a successful write clears
  // failing_.
  if (trigger == Trigger::Notification && failing_) return;
  if (ring_ != nullptr && PendingLog(*ring_) > FIFO_SIZE / 2) Flush();
}

void LogFiles::Timer1Timer() {
  const LocalTime now = clock_();
  // The name changes before any flush in this tick, so text still pending from the day before goes
  // to the new file.
  if (!SameDate(now, fileDate_)) {
    fileDate_ = now;
    logFileName_ = MakeLogFileName(now);
  }

  wasLateInMinute_ = isLateInMinute_;
  isLateInMinute_ = now.Second > 30;
  // Holds once as the seconds wrap: a tick at second 58 is late, the next at second 1 is not, and
  // the flush runs.
  if (!isLateInMinute_ && wasLateInMinute_) {
    if (settings_.DebugLog1minTimer != 0 && ring_ != nullptr) {
      const FifoPositions p = LoadFifoPositions(*ring_);
      try {
        trace_.DebugLog("Timer WP: " + std::to_string(p.WP) + ", RP1: " + std::to_string(p.RP1) +
                        ", RP2: " + std::to_string(p.RP2) + "\r\n");
      } catch (const std::bad_alloc&) {
        // The trace is lost; the flush still runs.
      }
    }
    Flush();
  }
  FlushIfBacklogged(Trigger::Tick);
}
