#include "sender/core/send_settings.h"

#include <string_view>

#include "common/setting_rules.h"
#include "platform/private_profile.h"

namespace sender {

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
  const std::string& path_;
};


}  // namespace

void ReadSenderSettings(const std::string& iniPath, shell::WindowPlacement& placement, SendSettings& settings) {
  const IniReader ini(iniPath);
  const SendSettings s;
  placement = shell::ReadWindowPlacement(iniPath, kSection, shell::WindowPlacement{}, shell::StoredState::LowByte);
  settings.IpAddr = ini.Text("IpAddr", s.IpAddr);
  settings.LocalPort = settings::Low16Bits(ini.Int("LocalPort", s.LocalPort));
  settings.TimeInterval = ini.Int("TimeInterval", s.TimeInterval);
  settings.CounterSetting = ini.Int("CounterSetting", s.CounterSetting);
  settings.CountTimeSetting =
      static_cast<RunLength>(settings::LowByte(ini.Int("CountTimeSetting", static_cast<int>(s.CountTimeSetting))));
  settings.SecondsSetting = ini.Int("SecondsSetting", s.SecondsSetting);
  settings.MinutesSetting = ini.Int("MinutesSetting", s.MinutesSetting);
  settings.HoursSetting = ini.Int("HoursSetting", s.HoursSetting);
  settings.DummyDataFromFile = ini.Int("DummyDataFromFile", s.DummyDataFromFile ? 1 : 0) != 0;
  settings.DummyDataFileName = ini.Text("DummyDataFileName", s.DummyDataFileName);
}

platform::Error WriteSenderSettings(const std::string& iniPath, const shell::WindowPlacement& placement,
                        const SendSettings& settings) {
  platform::ProfileWriter ini(kSection, iniPath);
  shell::PutWindowPlacement(ini, placement, placement.state == shell::WindowState::Normal);
  ini.Put("IPAddr", settings.IpAddr);
  ini.Put("LocalPort", settings.LocalPort);
  ini.Put("TimeInterval", settings.TimeInterval);
  ini.Put("CounterSetting", settings.CounterSetting);
  ini.Put("CountTimeSetting", static_cast<int>(settings.CountTimeSetting));
  ini.Put("SecondsSetting", settings.SecondsSetting);
  ini.Put("MinutesSetting", settings.MinutesSetting);
  ini.Put("HoursSetting", settings.HoursSetting);
  ini.Put("DummyDataFromFile", settings.DummyDataFromFile ? 1 : 0);
  ini.Put("DummyDataFileName", settings.DummyDataFileName);
  return ini.Commit();
}

}  // namespace sender
