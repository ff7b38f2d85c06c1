// Where a main window was last seen, as every program keeps it in its ini
// file: "WindowState", then "Top", "Left", "Height" and "Width".
//
// Top and Left are the position of the window's frame; Height and Width the
// size inside the frame. The frame's own size is known only once the window
// manager has framed the window, too late to restore an outer size by, and a
// window that saved its outer size would grow by its frame at every start.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {
class ProfileWriter;
}

namespace shell {

// The stored state of a main window. A stored number other than these three
// is kept as it was read (and written back as it is) but opens the window in
// its normal state.
enum class WindowState : std::uint8_t { Normal = 0, Minimized = 1, Maximized = 2 };

struct WindowPlacement {
  WindowState state = WindowState::Normal;
  int top = 16;
  int left = 16;
  int height = 240;
  int width = 320;

  bool operator==(const WindowPlacement&) const = default;
};

// How a program reads its stored "WindowState".
enum class StoredState {
  LowByte,    // the low byte of the number, kept as it is
  ZeroToTwo,  // 0, 1 or 2; any other number reads as normal
};

// Reads the five keys from `section`; a missing file or key gives its value
// in `defaults`.
WindowPlacement ReadWindowPlacement(const std::string& iniPath, std::string_view section,
                                    const WindowPlacement& defaults, StoredState rule);

// Writes "WindowState", then the four geometry keys only when `windowIsNormal`,
// so that closing a window minimized or maximized keeps its last normal
// placement in the file.
void PutWindowPlacement(platform::ProfileWriter& writer, const WindowPlacement& placement, bool windowIsNormal);

// The size of the virtual screen: all screens together.
struct ScreenSize {
  int width = 0;
  int height = 0;
};

// A window saved beyond the virtual screen (a monitor was removed since) comes
// back at 16, 16: when its left edge is at or past the screen's width, or its
// top at or past its height. Negative positions stay as they are.
void BringOnScreen(WindowPlacement& placement, ScreenSize screen);

}  // namespace shell
