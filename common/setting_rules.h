// How the programs turn stored setting values into what they hold.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace settings {

// The whole numbers a setting or an option may take, both ends included.
struct Range {
  std::int64_t min;
  std::int64_t max;

  constexpr bool Holds(std::int64_t value) const { return value >= min && value <= max; }
};

// 8-bit settings keep the low byte of the stored number: 256 is 0, 257 is 1.
inline std::uint8_t LowByte(int value) { return static_cast<std::uint8_t>(value & 0xFF); }

// 16-bit settings (ports) keep the low 16 bits: 65536 is 0, -1 is 65535.
inline std::uint16_t Low16Bits(int value) { return static_cast<std::uint16_t>(value & 0xFFFF); }

// A program keeps its settings beside its executable, in the executable's
// path with ".ini" added: "/opt/veltrad/veltrad" -> "/opt/veltrad/veltrad.ini".
std::string IniPathFor(std::string_view executablePath);

// The running program's ini file, where places::ProgramPlaces puts it: beside
// the executable (IniPathFor) in a folder its user can write, else under
// $XDG_CONFIG_HOME/veltrad/, whose missing folders this makes (0700). Fails
// when the place cannot be found or its folder cannot be made; `path` is then
// empty, so every setting reads as its default and nothing is saved.
platform::Error ProgramIniPath(std::string& path);

// The server's default LogSaveFolder, where places::ProgramPlaces puts it:
// the executable's folder when its user can write it, else
// $XDG_STATE_HOME/veltrad/logs, whose missing folders this makes (0700).
// `folder` is set even when making them fails, so that the log files' own
// checks report the folder that cannot be written.
platform::Error ProgramLogFolder(std::string& folder);

// The running program's state folder (places::Places::stateFolder). Decides
// only: whoever keeps something there makes its own folder in it.
platform::Error ProgramStateFolder(std::string& folder);

}  // namespace settings
