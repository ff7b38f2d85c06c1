#include "server/view/display_text.h"

#include <algorithm>
#include <utility>

#include "common/newest_lines.h"

namespace server {

namespace {

// Cuts `text` to its newest `linesMax` lines, with the break before them.
void KeepNewestLines(std::string& text, int linesMax) {
  if (linesMax == kAllDisplayLines) return;
  if (linesMax <= 0) {
    text.clear();  // the memo shows nothing
    return;
  }
  const std::size_t lineBreak = BreakBeforeNewestLines(text, linesMax);
  if (lineBreak != std::string::npos && lineBreak > 0) text.erase(0, lineBreak);
}

}  // namespace

void DisplayText::Append(std::string_view lines, int linesMax) {
  if ((linesMax <= 0 && linesMax != kAllDisplayLines) || lines.empty()) return;
  std::lock_guard lock(mutex_);
  // Only the newest lines the memo can show, with the break before them, as
  // the display drain copies them.
  std::string_view kept = lines;
  if (linesMax != kAllDisplayLines) {
    const std::size_t lineBreak = BreakBeforeNewestLines(lines, linesMax);
    if (lineBreak != std::string_view::npos && lineBreak > 0) kept = lines.substr(lineBreak);
  }
  text_.append(kept);
  breaks_ += static_cast<std::size_t>(std::count(kept.begin(), kept.end(), '\n'));
  if (linesMax != kAllDisplayLines && breaks_ > 2 * static_cast<std::size_t>(std::max(linesMax, 0)) + 1) {
    KeepNewestLines(text_, linesMax);
    breaks_ = static_cast<std::size_t>(std::count(text_.begin(), text_.end(), '\n'));
  }
  linesMax_ = linesMax;
}

FifoFault DisplayText::DrainFrom(TMMFIFO& ring, int linesMax) {
  std::lock_guard lock(mutex_);
  const std::size_t before = text_.size();
  FifoFault fault = FifoFault::None;
  ReadFifoDisp(ring, text_, linesMax, fault);
  breaks_ +=
      static_cast<std::size_t>(std::count(text_.begin() + static_cast<std::ptrdiff_t>(before), text_.end(), '\n'));
  // Each drain holds at most the memo's lines; the text is cut back only when
  // drains have piled up twice as many, so a drain costs about what it took.
  if (linesMax != kAllDisplayLines && breaks_ > 2 * static_cast<std::size_t>(std::max(linesMax, 0)) + 1) {
    KeepNewestLines(text_, linesMax);
    breaks_ = static_cast<std::size_t>(std::count(text_.begin(), text_.end(), '\n'));
  }
  linesMax_ = linesMax;
  return fault;
}

std::string DisplayText::Take() {
  std::lock_guard lock(mutex_);
  KeepNewestLines(text_, linesMax_);
  breaks_ = 0;
  return std::exchange(text_, std::string());
}

bool DisplayText::Empty() const {
  std::lock_guard lock(mutex_);
  return text_.empty();
}

}  // namespace server
