/*
 * Buffers text between the ring and the display thread under one mutex: DrainFrom appends and
 * trims, Take hands over everything and leaves an empty string.
 */
#include "server/display_text.h"

#include <utility>

#include "common/newest_lines.h"

namespace server {

FifoFault DisplayText::DrainFrom(TMMFIFO& ring, int linesMax) {
  std::lock_guard lock(mutex_);
  FifoFault fault = FifoFault::None;
  ReadFifoDisp(ring, text_, linesMax, fault);
  // The limit covers the whole untaken text, earlier drains included, so the oldest lines go
  // first.
  if (linesMax <= 0) {
    text_.clear();  // the memo shows nothing
  } else if (const std::size_t lineBreak = BreakBeforeNewestLines(text_, linesMax); lineBreak > 0 &&
                                                                                     lineBreak != std::string::npos) {
    text_.erase(0, lineBreak);
  }
  return fault;
}

std::string DisplayText::Take() {
  std::lock_guard lock(mutex_);
  return std::exchange(text_, std::string());
}

bool DisplayText::Empty() const {
  std::lock_guard lock(mutex_);
  return text_.empty();
}

}  // namespace server
