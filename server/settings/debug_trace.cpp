/*
 * Turns the stored debug settings into the trace's state: one target, and a mask that callers test
 * by step before they write a line.
 */
#include "server/settings/debug_trace.h"

#include <utility>

#include "server/settings/server_settings.h"

namespace server {

namespace {

// The enumerator's position picks the bit: DisplayThread (0) gives 1, MinuteFlush (6) gives 64.
unsigned Bit(TraceStep step) { return 1u << static_cast<unsigned>(step); }

}  // namespace

DebugTrace::DebugTrace(std::string filePath, Clock clock)
    : shell::Trace({std::move(filePath), /*exclusive=*/false, /*timeStamped=*/true}, std::move(clock)) {}

void DebugTrace::Configure(const ServerSettings& s) {
  SetMode(s.DebugLogMode);
  SetSteps(s);
}

void DebugTrace::SetSteps(const ServerSettings& s) {
  // Clearing first lets a later call switch steps off as well; any nonzero flag, even a negative
  // one, sets its bit.
  steps_ = 0;
  for (const auto& [step, flag] : {std::pair{TraceStep::DisplayThread, s.DebugLogDispThread},
                                   {TraceStep::LinesWaiting, s.DebugLogMsgRecv},
                                   {TraceStep::LogFileWrite, s.DebugLogWriteFile},
                                   {TraceStep::Start, s.DebugLogInit},
                                   {TraceStep::Finish, s.DebugLogFinish},
                                   {TraceStep::CloseQuery, s.DebugLogCloseQuery},
                                   {TraceStep::MinuteFlush, s.DebugLog1minTimer}}) {
    if (flag != 0) steps_ |= Bit(step);
  }
}

bool DebugTrace::Traces(TraceStep step) const { return (steps_ & Bit(step)) != 0; }

}  // namespace server
