// Where the newest lines of a text begin, for the views that keep only their
// newest lines (the memos) and the drains that feed them.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

// The position of the LF that ends the line before the newest `lines` lines
// of `text` (a line without its end counting as one), or npos when the text
// holds no more than `lines` lines, or lines <= 0. Looks at the bytes from
// the end back to that LF only.
inline std::size_t BreakBeforeNewestLines(std::string_view text, int lines) {
  if (lines <= 0) return std::string_view::npos;
  std::size_t end = text.size();
  if (end > 0 && text[end - 1] == '\n') --end;  // the break that ends the newest line
  for (int found = 0; end > 0;) {
    const void* lf = ::memrchr(text.data(), '\n', end);
    if (lf == nullptr) break;
    end = static_cast<std::size_t>(static_cast<const char*>(lf) - text.data());
    if (++found == lines) return end;
  }
  return std::string_view::npos;
}
