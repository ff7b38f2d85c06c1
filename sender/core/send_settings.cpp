#include "sender/core/send_settings.h"

#include "common/setting_rules.h"
#include "platform/private_profile.h"

namespace sender {

namespace {

constexpr char kSection[] = "Setup";

int ReadInt(const std::string& path, std::string_view key, int defaultValue) {
  return platform::GetPrivateProfileInt(kSection, key, defaultValue, path);
}

}  // namespace

void ReadSenderSettings(const std::string& iniPath, shell::WindowPlacement& placement, SendSettings& settings) {
  const SendSettings defaults;
  for (const SendSetting& row : kSendSettings) {
    if (row.placement) {
      placement = shell::ReadWindowPlacement(iniPath, kSection, shell::WindowPlacement{}, shell::StoredState::LowByte);
    } else if (row.text != nullptr) {
      settings.*row.text = platform::GetPrivateProfileString(kSection, row.key, defaults.*row.text, iniPath);
    } else if (row.number != nullptr) {
      settings.*row.number = ReadInt(iniPath, row.key, defaults.*row.number);
    } else if (row.low16Bits != nullptr) {
      settings.*row.low16Bits = settings::Low16Bits(ReadInt(iniPath, row.key, defaults.*row.low16Bits));
    } else if (row.lowByte != nullptr) {
      settings.*row.lowByte =
          static_cast<RunLength>(settings::LowByte(ReadInt(iniPath, row.key, static_cast<int>(defaults.*row.lowByte))));
    } else {
      settings.*row.notZero = ReadInt(iniPath, row.key, defaults.*row.notZero ? 1 : 0) != 0;
    }
  }
}

platform::Error WriteSenderSettings(const std::string& iniPath, const shell::WindowPlacement& placement,
                                    const SendSettings& settings) {
  platform::ProfileWriter ini(kSection, iniPath);
  for (const SendSetting& row : kSendSettings) {
    if (row.placement) {
      shell::PutWindowPlacement(ini, placement, placement.state == shell::WindowState::Normal);
    } else if (row.text != nullptr) {
      ini.Put(row.key, settings.*row.text);
    } else if (row.number != nullptr) {
      ini.Put(row.key, settings.*row.number);
    } else if (row.low16Bits != nullptr) {
      ini.Put(row.key, settings.*row.low16Bits);
    } else if (row.lowByte != nullptr) {
      ini.Put(row.key, static_cast<int>(settings.*row.lowByte));
    } else {
      ini.Put(row.key, settings.*row.notZero ? 1 : 0);
    }
  }
  return ini.Commit();
}

}  // namespace sender
