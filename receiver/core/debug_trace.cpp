/*
 * Sets the program trace up with the receiver's file and stored mode.
 */
#include "receiver/core/debug_trace.h"

namespace receiver {

DebugTrace::DebugTrace(int mode) : shell::Trace({kFileName, /*exclusive=*/true, /*timeStamped=*/false}) {
  SetTarget(shell::TraceTargetFromSetting(mode));
}

}  // namespace receiver
