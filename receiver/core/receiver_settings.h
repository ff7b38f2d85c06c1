// The receiver's settings: section "Setup" of the ini file beside its
// executable. Every value is stored as decimal text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/window_placement.h"
#include "platform/error.h"

namespace receiver {

struct ReceiverSettings {
  // With the default place the window lies off screen. A stored state other
  // than 0, 1 and 2 reads as normal.
  shell::WindowPlacement Placement{.top = 10000, .left = 10000};
  int DebugLogMode = 0;  // 0 nowhere, 1 the memo, 2 "UDPRecvLog.txt"; others nowhere
  int DebugDisplayLinesMax = 100;
  std::uint8_t FormHide = 1;  // the low byte of the stored value
  std::uint8_t ForthRun = 0;  // not 0: stand-alone, no server and no ring
};

// One setting: its key and the field it goes to (exactly one of `number`,
// `lowByte` and `placement`). Its default is the field's in a default
// ReceiverSettings.
struct ReceiverSetting {
  std::string_view key{};
  int ReceiverSettings::*number = nullptr;
  std::uint8_t ReceiverSettings::*lowByte = nullptr;  // the low byte of the stored number
  // "WindowState", "Top", "Left", "Height" and "Width", as
  // shell::ReadWindowPlacement reads them (a state of 0, 1 or 2) and
  // shell::PutWindowPlacement writes them.
  shell::WindowPlacement ReceiverSettings::*placement = nullptr;
};

// Every setting, in the order they are read and written.
inline constexpr ReceiverSetting kReceiverSettings[] = {
    {.placement = &ReceiverSettings::Placement},
    {.key = "DebugLogMode", .number = &ReceiverSettings::DebugLogMode},
    {.key = "DebugDisplayLinesMax", .number = &ReceiverSettings::DebugDisplayLinesMax},
    {.key = "FormHide", .lowByte = &ReceiverSettings::FormHide},
    {.key = "ForthRun", .lowByte = &ReceiverSettings::ForthRun},
};

// Reads every setting; a missing file or key gives the default.
ReceiverSettings LoadReceiverSettings(const std::string& iniFile);

// Writes every setting in the table's order, the window's geometry only while
// its state is normal (0). Returns the first write's error; the writes after
// a failed one are still made.
platform::Error SaveReceiverSettings(const ReceiverSettings& settings, const std::string& iniFile);

// The start-up step: reads "ForthRun", writes its low byte back at once and
// returns that low byte (not 0: stand-alone mode).
std::uint8_t RewriteForthRun(const std::string& iniFile);

}  // namespace receiver
