// DispText: the text that the display drain has taken from the ring and the
// display thread has not yet copied. The main thread appends every drain; the
// display thread takes everything at once and leaves it empty. So a batch that
// arrives before the display thread's copy of the one before is shown too,
// although the wake-up event does not count signals. Thread-safe.
#pragma once

#include <mutex>
#include <string>

#include "common/mmfifo.h"

namespace server {

class DisplayText {
 public:
  // Appends what ReadFifoDisp drains from RP1; returns what the drain met in
  // the ring's header (None when all was well).
  FifoFault DrainFrom(TMMFIFO& ring);
  // Everything appended since the last Take.
  std::string Take();
  bool Empty() const;

 private:
  mutable std::mutex mutex_;
  std::string text_;
};

}  // namespace server
