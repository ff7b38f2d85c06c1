#include "server/display_text.h"

#include <utility>

void DisplayText::DrainFrom(TMMFIFO& ring) {
  std::lock_guard lock(mutex_);
  ReadFifoDisp(ring, text_);
}

void DisplayText::Append(std::string_view text) {
  std::lock_guard lock(mutex_);
  text_ += text;
}

std::string DisplayText::Take() {
  std::lock_guard lock(mutex_);
  return std::exchange(text_, std::string());
}
