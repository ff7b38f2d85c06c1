/*
 * Moves the receiver's settings between the ini file and a ReceiverSettings by walking
 * kReceiverSettings, so loading and saving cover the same keys in the same order. The member
 * pointer set in a row picks the conversion: window placement, low byte or plain int.
 * RewriteForthRun skips that walk and handles its one key alone.
 */
#include "receiver/core/receiver_settings.h"

#include <algorithm>
#include <string>

#include "common/setting_rules.h"
#include "platform/private_profile.h"

namespace receiver {

namespace {

constexpr char kSection[] = "Setup";

int Read(std::string_view key, int defaultValue, const std::string& file) {
  return platform::GetPrivateProfileInt(kSection, key, defaultValue, file);
}

}  // namespace

ReceiverSettings LoadReceiverSettings(const std::string& iniFile) {
  const ReceiverSettings defaults;
  ReceiverSettings s;
  for (const ReceiverSetting& row : kReceiverSettings) {
    if (row.placement != nullptr) {
      s.*row.placement =
          shell::ReadWindowPlacement(iniFile, kSection, defaults.*row.placement, shell::StoredState::ZeroToTwo);
    } else if (row.lowByte != nullptr) {
      // Wider numbers wrap: a stored 256 loads as 0, 257 as 1.
      s.*row.lowByte = settings::LowByte(Read(row.key, defaults.*row.lowByte, iniFile));
    } else {
      s.*row.number = Read(row.key, defaults.*row.number, iniFile);
    }
  }
  return s;
}

platform::Error SaveReceiverSettings(const ReceiverSettings& s, const std::string& iniFile) {
  platform::ProfileWriter w(kSection, iniFile);
  for (const ReceiverSetting& row : kReceiverSettings) {
    if (row.placement != nullptr) {
      // In any other state the geometry stored earlier stays in the file.
      shell::PutWindowPlacement(w, s.*row.placement, (s.*row.placement).state == shell::WindowState::Normal);
    } else if (row.lowByte != nullptr) {
      w.Put(row.key, s.*row.lowByte);
    } else {
      w.Put(row.key, s.*row.number);
    }
  }
  return w.Commit();
}

std::uint8_t RewriteForthRun(const std::string& iniFile) {
  // Looked up at compile time by member pointer, so the key is spelled in the table alone; a table
  // without that row would not compile.
  constexpr std::string_view key =
      std::ranges::find(kReceiverSettings, &ReceiverSettings::ForthRun, &ReceiverSetting::lowByte)->key;
  const std::uint8_t forthRun = settings::LowByte(Read(key, ReceiverSettings{}.ForthRun, iniFile));
  // Start-up goes on whether or not the file could be written; as with its
  // other settings, the receiver has nobody to tell.
  [[maybe_unused]] const platform::Error ignored =
      platform::WritePrivateProfileString(kSection, key, std::to_string(forthRun), iniFile);
  return forthRun;
}

}  // namespace receiver
