// Where the newest lines of a text begin, for the views that keep only their
// newest lines (the memos) and the drains that feed them.
#pragma once

#include <cstddef>
#include <string_view>

// Of a text of `size` bytes, read backwards through `at(i)`, the position of
// the LF that ends the line before the newest `lines` lines (a line without
// its end counting as one), or npos when the text holds no more than `lines`
// lines, or lines <= 0. `at` is called for the bytes from the end back to that
// LF only.
template <typename ByteAt>
std::size_t BreakBeforeNewestLines(std::size_t size, int lines, ByteAt at) {
  if (lines <= 0) return std::string_view::npos;
  std::size_t end = size;
  if (end > 0 && at(end - 1) == '\n') --end;  // the break that ends the newest line
  int found = 0;
  for (std::size_t i = end; i > 0; --i) {
    if (at(i - 1) == '\n' && ++found == lines) return i - 1;
  }
  return std::string_view::npos;
}

inline std::size_t BreakBeforeNewestLines(std::string_view text, int lines) {
  return BreakBeforeNewestLines(text.size(), lines, [text](std::size_t i) { return text[i]; });
}
