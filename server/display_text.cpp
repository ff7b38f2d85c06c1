#include "server/display_text.h"

#include <utility>

namespace server {

FifoFault DisplayText::DrainFrom(TMMFIFO& ring) {
  std::lock_guard lock(mutex_);
  FifoFault fault = FifoFault::None;
  ReadFifoDisp(ring, text_, fault);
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
