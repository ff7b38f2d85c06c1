// DispText: the text that the display drain has taken from the ring and the
// display thread has not yet copied. The main thread appends every drain; the
// display thread takes everything at once and leaves it empty. So a batch that
// arrives before the display thread's copy of the one before is shown too,
// although the wake-up event does not count signals.
//
// The memo keeps only its newest lines, so DispText keeps little more than
// the memo can show: each drain copies only the newest lines of what is
// pending, older text waiting here is cut once drains have piled up twice
// the memo's lines, and Take gives the newest of them only (the text then
// begins with the LF before the lines kept, which tells the memo to replace
// what it showed). During a flood it holds a few hundred lines at most, and
// Take leaves it without its memory. Thread-safe.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "common/ring/mmfifo.h"

namespace server {

class DisplayText {
 public:
  // Appends what the display drain takes from RP1 for a memo that keeps
  // `linesMax` lines; returns what the drain met in the ring's header (None
  // when all was well).
  FifoFault DrainFrom(TMMFIFO& ring, int linesMax);
  // Appends whole lines that do not pass through the ring (the overflow
  // spool's), kept as a drain keeps its lines.
  void Append(std::string_view lines, int linesMax);
  // The newest lines appended since the last Take, as many as the memo of
  // the last drain keeps (everything it would show).
  std::string Take();
  bool Empty() const;

 private:
  mutable std::mutex mutex_;
  std::string text_;
  std::size_t breaks_ = 0;           // LFs in text_
  int linesMax_ = kAllDisplayLines;  // of the last drain
};

}  // namespace server
