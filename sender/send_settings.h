// pondrel's settings: ten send settings and five window geometry values, read
// from its ini file (section "Setup") when the main window is made and
// written back each time it is asked to close.
#pragma once

#include <cstdint>
#include <string>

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

// Top and Left are the position of the window's frame; Height and Width the
// size inside the frame. The frame's own size is known only once the window
// manager has framed the window, too late to restore an outer size by, and a
// window that saved its outer size would grow by its frame at every start.
struct WindowGeometry {
  std::uint8_t WindowState = 0;  // 0 normal, 1 minimized, 2 maximized
  std::int32_t Top = 16;
  std::int32_t Left = 16;
  std::int32_t Height = 240;
  std::int32_t Width = 320;
};

// Missing keys (or a missing file) give the defaults above. 8-bit values keep
// the low byte of the number read, the port its low 16 bits; texts are cut
// to 1023 characters.
void ReadSenderSettings(const std::string& iniPath, WindowGeometry& geometry, SendSettings& settings);

// Writes every key, the position and size only while the window state is
// normal (0): a minimized or maximized close keeps the last normal geometry in
// the file. The address goes under "IPAddr", which replaces an entry spelt in
// any letter case. Every key is tried; returns 0 or the first write's error.
int WriteSenderSettings(const std::string& iniPath, const WindowGeometry& geometry, const SendSettings& settings);

}  // namespace sender
