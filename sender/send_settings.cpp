#include "sender/send_settings.h"

#include <string_view>

#include "common/setting_rules.h"
#include "platform/private_profile.h"

namespace {

constexpr char kSection[] = "Setup";

class IniReader {
 public:
  explicit IniReader(const std::string& path) : path_(path) {}
  int Int(std::string_view key, int defaultValue) const {
    return platform::GetPrivateProfileInt(kSection, key, defaultValue, path_);
  }
  std::string Text(std::string_view key, std::string_view defaultValue) const {
    return platform::GetPrivateProfileString(kSection, key, defaultValue, path_);
  }

 private:
  // A reference, not a copy: the path passed in must outlive the reader.
  const std::string& path_;
};

class IniWriter {
 public:
  explicit IniWriter(const std::string& path) : path_(path) {}
  void Text(std::string_view key, std::string_view value) {
    const int err = platform::WritePrivateProfileString(kSection, key, value, path_);
    if (firstError_ == 0) firstError_ = err;
  }
  void Int(std::string_view key, long long value) { Text(key, std::to_string(value)); }
  int firstError() const { return firstError_; }

 private:
  const std::string& path_;
  int firstError_ = 0;
};

}  // namespace

void ReadSenderSettings(const std::string& iniPath, WindowGeometry& geometry, SendSettings& settings) {
  const IniReader ini(iniPath);
  const WindowGeometry g;
  const SendSettings s;
  geometry.WindowState = settings::LowByte(ini.Int("WindowState", g.WindowState));
  geometry.Top = ini.Int("Top", g.Top);
  geometry.Left = ini.Int("Left", g.Left);
  geometry.Height = ini.Int("Height", g.Height);
  geometry.Width = ini.Int("Width", g.Width);
  settings.IpAddr = ini.Text("IpAddr", s.IpAddr);
  settings.LocalPort = settings::Low16Bits(ini.Int("LocalPort", s.LocalPort));
  settings.TimeInterval = ini.Int("TimeInterval", s.TimeInterval);
  settings.CounterSetting = ini.Int("CounterSetting", s.CounterSetting);
  settings.CountTimeSetting = settings::LowByte(ini.Int("CountTimeSetting", s.CountTimeSetting));
  settings.SecondsSetting = ini.Int("SecondsSetting", s.SecondsSetting);
  settings.MinutesSetting = ini.Int("MinutesSetting", s.MinutesSetting);
  settings.HoursSetting = ini.Int("HoursSetting", s.HoursSetting);
  settings.DummyDataFromFile = ini.Int("DummyDataFromFile", s.DummyDataFromFile ? 1 : 0) != 0;
  settings.DummyDataFileName = ini.Text("DummyDataFileName", s.DummyDataFileName);
}

int WriteSenderSettings(const std::string& iniPath, const WindowGeometry& geometry, const SendSettings& settings) {
  IniWriter ini(iniPath);
  ini.Int("WindowState", geometry.WindowState);
  if (geometry.WindowState == 0) {
    ini.Int("Top", geometry.Top);
    ini.Int("Left", geometry.Left);
    ini.Int("Height", geometry.Height);
    ini.Int("Width", geometry.Width);
  }
  ini.Text("IPAddr", settings.IpAddr);
  ini.Int("LocalPort", settings.LocalPort);
  ini.Int("TimeInterval", settings.TimeInterval);
  ini.Int("CounterSetting", settings.CounterSetting);
  ini.Int("CountTimeSetting", settings.CountTimeSetting);
  ini.Int("SecondsSetting", settings.SecondsSetting);
  ini.Int("MinutesSetting", settings.MinutesSetting);
  ini.Int("HoursSetting", settings.HoursSetting);
  ini.Int("DummyDataFromFile", settings.DummyDataFromFile ? 1 : 0);
  ini.Text("DummyDataFileName", settings.DummyDataFileName);
  return ini.firstError();
}
