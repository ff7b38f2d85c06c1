// How the programs turn stored setting values into what they hold.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace settings {

// 8-bit settings keep the low byte of the stored number: 256 is 0, 257 is 1.
inline std::uint8_t LowByte(int value) { return static_cast<std::uint8_t>(value & 0xFF); }

// 16-bit settings (ports) keep the low 16 bits: 65536 is 0, -1 is 65535.
inline std::uint16_t Low16Bits(int value) { return static_cast<std::uint16_t>(value & 0xFFFF); }

// A program keeps its settings beside its executable, in the executable's
// path with ".ini" added: "/opt/veltrad/veltrad" -> "/opt/veltrad/veltrad.ini".
std::string IniPathFor(std::string_view executablePath);

// IniPathFor the running executable; fails as platform::ExecutablePath does.
platform::Error ProgramIniPath(std::string& path);

}  // namespace settings
