// pondrel's settings: ten send settings and the main window's placement, read
// from its ini file (section "Setup") at start and written back at each close.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/window_placement.h"
#include "platform/error.h"

namespace sender {

// How a run ends, as "CountTimeSetting" stores it. The type holds the stored
// byte as it was read: a number set by hand other than these two runs until
// Stop and is written back unchanged.
enum class RunLength : std::uint8_t {
  Count = 0,  // after CounterSetting datagrams
  Time = 1,   // after HoursSetting:MinutesSetting:SecondsSetting
};

struct SendSettings {
  std::string IpAddr = "192.168.0.255";  // destination host: dotted IPv4 address or host name
  std::uint16_t LocalPort = 514;         // destination UDP port
  std::int32_t CounterSetting = 1;       // datagrams per count-mode run
  std::int32_t TimeInterval = 20;        // milliseconds between two sends
  RunLength CountTimeSetting = RunLength::Count;
  std::int32_t SecondsSetting = 0;
  std::int32_t MinutesSetting = 0;
  std::int32_t HoursSetting = 0;
  bool DummyDataFromFile = false;  // false: the sample line; true: the file's bytes
  std::string DummyDataFileName;
};

// One setting: its key and the field it goes to (exactly one of the
// pointers, which says how the stored number goes in), or the main window's
// placement, which is kept apart from SendSettings. Its default is the
// field's in a default SendSettings.
struct SendSetting {
  std::string_view key{};
  std::string SendSettings::*text = nullptr;         // cut to 1023 characters
  std::int32_t SendSettings::*number = nullptr;      // as read
  std::uint16_t SendSettings::*low16Bits = nullptr;  // the low 16 bits of the stored number
  RunLength SendSettings::*lowByte = nullptr;        // the low byte of the stored number
  bool SendSettings::*notZero = nullptr;             // any number but 0 is true; written as 1 or 0
  // "WindowState" (its low byte), "Top", "Left", "Height" and "Width", as
  // shell::ReadWindowPlacement reads them and shell::PutWindowPlacement
  // writes them, with the defaults of shell::WindowPlacement.
  bool placement = false;
};

// Every setting, in the order they are read and written. The address goes
// under "IPAddr", which replaces an entry spelt in any letter case.
inline constexpr SendSetting kSendSettings[] = {
    {.placement = true},
    {.key = "IPAddr", .text = &SendSettings::IpAddr},
    {.key = "LocalPort", .low16Bits = &SendSettings::LocalPort},
    {.key = "TimeInterval", .number = &SendSettings::TimeInterval},
    {.key = "CounterSetting", .number = &SendSettings::CounterSetting},
    {.key = "CountTimeSetting", .lowByte = &SendSettings::CountTimeSetting},
    {.key = "SecondsSetting", .number = &SendSettings::SecondsSetting},
    {.key = "MinutesSetting", .number = &SendSettings::MinutesSetting},
    {.key = "HoursSetting", .number = &SendSettings::HoursSetting},
    {.key = "DummyDataFromFile", .notZero = &SendSettings::DummyDataFromFile},
    {.key = "DummyDataFileName", .text = &SendSettings::DummyDataFileName},
};

// Reads every setting; missing keys (or a missing file) give the defaults.
void ReadSenderSettings(const std::string& iniPath, shell::WindowPlacement& placement, SendSettings& settings);

// Writes every setting, the position and size only while the stored window
// state is normal: a minimized or maximized close keeps the last normal
// placement in the file. Every key is tried; returns the first write's error.
platform::Error WriteSenderSettings(const std::string& iniPath, const shell::WindowPlacement& placement,
                                    const SendSettings& settings);

}  // namespace sender
