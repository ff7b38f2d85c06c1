// The receiver's debug trace, DebugLog: where the texts of its traces go,
// and in stand-alone mode the received lines themselves.
//
// Callers pass whole lines ending in CR LF; nothing is added. The mode decides:
//   1  the memo: the whole text is appended, the caret put at the end, and the
//      oldest lines dropped while more than the line limit remain (a final
//      line break starts no counted line; a negative limit counts as 0);
//   2  the file "UDPRecvLog.txt" in the current folder: the first 1024 bytes
//      are appended, the file opened without sharing; when it cannot be
//      opened (another holder has it) the text is lost without a report;
//   any other mode: nothing.
// Main thread only.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

class QPlainTextEdit;

class ReceiverTrace {
 public:
  static constexpr std::size_t kFileTextMax = 1024;
  static constexpr char kFileName[] = "UDPRecvLog.txt";

  // `memo` may be null (mode 1 then shows nothing); it must outlive the trace.
  ReceiverTrace(int mode, int linesMax, QPlainTextEdit* memo);

  void DebugLog(std::string_view text);

  bool on() const { return mode_ == 1 || mode_ == 2; }

 private:
  int mode_;
  int linesMax_;
  QPlainTextEdit* memo_;
  std::array<char, kFileTextMax> buffer_;  // set aside once
};
