// The server's debug trace: the program trace (common/trace.h) on the file
// "DebugLog.txt", every line behind the time stamp of the moment, opened
// shared; in window mode the lines go to the debug window.
//
// Each step of the server traces only when its own flag is set in the
// settings, and some steps only in file mode; the trace answers that itself
// (Traces, TracesToFile), so callers name the step, not the setting.
#pragma once

#include <string>
#include <string_view>

#include "common/clock.h"
#include "common/trace.h"

namespace server {

struct ServerSettings;

inline constexpr char kDebugLogFile[] = "DebugLog.txt";
inline constexpr std::size_t kDebugLogFileLineMax = shell::Trace::kFileLineMax;

// The steps that have a flag of their own in the settings.
enum class TraceStep {
  DisplayThread,  // DebugLogDispThread
  LinesWaiting,   // DebugLogMsgRecv
  LogFileWrite,   // DebugLogWriteFile
  Start,          // DebugLogInit
  Finish,         // DebugLogFinish
  CloseQuery,     // DebugLogCloseQuery
  MinuteFlush,    // DebugLog1minTimer
};

class DebugTrace : public shell::Trace {
 public:
  // `filePath` is opened anew for every message; a relative path is taken
  // from the current folder at that moment.
  explicit DebugTrace(std::string filePath = kDebugLogFile, Clock clock = LocalTimeNow);

  // Takes the target (DebugLogMode) and the step flags; once, at start,
  // before the display thread exists.
  void Configure(const ServerSettings& settings);
  // The step flags alone.
  void SetSteps(const ServerSettings& settings);
  // The target alone, as the stored DebugLogMode gives it (tests and tools).
  void SetMode(int mode) { SetTarget(shell::TraceTargetFromSetting(mode)); }

  // The step's flag is set: its lines go wherever the target says.
  bool Traces(TraceStep step) const;
  // The step's flag is set and the target is the file.
  bool TracesToFile(TraceStep step) const { return Traces(step) && Target() == shell::TraceTarget::File; }

  void DebugLog(std::string_view message) { Write(message); }

 private:
  unsigned steps_ = 0;  // one bit per TraceStep
};

}  // namespace server
