// The sizes a program icon carries, for checking that a window has the whole
// set of the icon theme and not one picture scaled.
#pragma once

#include <algorithm>
#include <vector>

#include <QIcon>
#include <QSize>

// The widths of the icon's square sizes, smallest first; a size that is not
// square shows up as -1.
inline std::vector<int> IconSizes(const QIcon& icon) {
  std::vector<int> widths;
  for (const QSize& size : icon.availableSizes()) widths.push_back(size.width() == size.height() ? size.width() : -1);
  std::sort(widths.begin(), widths.end());
  return widths;
}

// Every size of data/icons/hicolor.
inline const std::vector<int> kThemeIconSizes{16, 22, 24, 32, 48, 64, 128, 256};
