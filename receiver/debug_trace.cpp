#include "receiver/debug_trace.h"

#include <algorithm>
#include <cstring>

#include "common/memo_update.h"
#include "platform/exclusive_file.h"

ReceiverTrace::ReceiverTrace(int mode, int linesMax, QPlainTextEdit* memo)
    : mode_(mode), linesMax_(std::max(linesMax, 0)), memo_(memo) {}

void ReceiverTrace::DebugLog(std::string_view text) {
  if (mode_ == 1) {
    if (memo_ != nullptr) AppendToMemo(*memo_, text, linesMax_);
  } else if (mode_ == 2) {
    const std::size_t n = std::min(text.size(), kFileTextMax);
    std::memcpy(buffer_.data(), text.data(), n);
    // A trace has nowhere to report its own failure: the text is lost and
    // the next trace tries again.
    [[maybe_unused]] const platform::Error lost = platform::AppendToFileExclusively(kFileName, {buffer_.data(), n});
  }
}
