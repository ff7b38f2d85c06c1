// Decimal digits straight into a buffer, for the hot paths that build lines
// without allocating.
#pragma once

namespace decimal {

// Writes `value` in decimal, padded with zeros to at least `width` digits, and
// returns the end of what it wrote (at most 10 characters, or `width`).
inline char* Put(char* out, unsigned value, int width = 0) {
  char digits[10];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (int i = n; i < width; ++i) *out++ = '0';
  while (n > 0) *out++ = digits[--n];
  return out;
}

}  // namespace decimal
