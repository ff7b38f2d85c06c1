// The receiver's debug trace: the program trace (common/trace.h) on the file
// "UDPRecvLog.txt" in the current folder, opened without sharing, with no time
// stamp of its own: callers pass whole lines ending in CR LF (the received
// lines of stand-alone mode carry their stamp already). In window mode the
// lines go to the receiver's memo, which keeps its newest lines. Main thread
// only.
#pragma once

#include <string_view>

#include "common/trace.h"

namespace receiver {

class DebugTrace : public shell::Trace {
 public:
  static constexpr std::size_t kFileTextMax = kFileLineMax;
  static constexpr char kFileName[] = "UDPRecvLog.txt";

  // `mode` is the stored DebugLogMode.
  explicit DebugTrace(int mode);

  void DebugLog(std::string_view text) { Write(text); }
  bool on() const { return On(); }
};

}  // namespace receiver
