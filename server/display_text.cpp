#include "server/display_text.h"

#include <utility>

namespace server {

void DisplayText::DrainFrom(TMMFIFO& ring) {
  std::lock_guard lock(mutex_);
  ReadFifoDisp(ring, text_);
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
