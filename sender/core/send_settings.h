// pondrel's settings: ten send settings and the main window's placement, read
// from its ini file (section "Setup") at start and written back at each close.
#pragma once

#include <cstdint>
#include <string>

#include "platform/error.h"

#include "common/window_placement.h"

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
  bool DummyDataFromFile = false;        // false: the sample line; true: the file's bytes
  std::string DummyDataFileName;
};

// Missing keys (or a missing file) give the defaults above and those of
// shell::WindowPlacement. 8-bit values (the window state too) keep the low
// byte of the number read, the port its low 16 bits; texts are cut to 1023
// characters.
void ReadSenderSettings(const std::string& iniPath, shell::WindowPlacement& placement, SendSettings& settings);

// Writes every key, the position and size only while the stored window state
// is normal: a minimized or maximized close keeps the last normal placement in
// the file. The address goes under "IPAddr", which replaces an entry spelt in
// any letter case. Every key is tried; returns the first write's error.
platform::Error WriteSenderSettings(const std::string& iniPath, const shell::WindowPlacement& placement,
                        const SendSettings& settings);

}  // namespace sender
