// How the programs turn stored setting values into what they hold.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace platform {
class ProfileWriter;
}

namespace settings {

// 8-bit settings keep the low byte of the stored number: 256 is 0, 257 is 1.
inline std::uint8_t LowByte(int value) { return static_cast<std::uint8_t>(value & 0xFF); }

// 16-bit settings (ports) keep the low 16 bits: 65536 is 0, -1 is 65535.
inline std::uint16_t Low16Bits(int value) { return static_cast<std::uint16_t>(value & 0xFFFF); }

// A window saved beyond the virtual screen (a monitor was removed since) comes
// back at 16, 16: when its left edge is at or past the screen's width, or its
// top at or past its height. Negative positions stay as they are.
inline void BringOnScreen(int& left, int& top, int virtualScreenWidth, int virtualScreenHeight) {
  if (left >= virtualScreenWidth || top >= virtualScreenHeight) {
    top = 16;
    left = 16;
  }
}

// A main window's placement, as every program saves it: "WindowState", then
// "Top", "Left", "Height" and "Width" only when the window is in its normal
// state, so that closing it minimized or maximized keeps the last normal
// placement.
void PutWindowPlacement(platform::ProfileWriter& writer, int windowState, bool windowIsNormal, int top, int left,
                        int height, int width);

// A program keeps its settings beside its executable, in the executable's
// path with ".ini" added: "/opt/veltrad/veltrad" -> "/opt/veltrad/veltrad.ini".
std::string IniPathFor(std::string_view executablePath);

// IniPathFor the running executable; fails as platform::ExecutablePath does.
platform::Error ProgramIniPath(std::string& path);

}  // namespace settings
