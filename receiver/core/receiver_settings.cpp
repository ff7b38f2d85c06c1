#include "receiver/core/receiver_settings.h"

#include <string>

#include "common/setting_rules.h"
#include "platform/private_profile.h"

namespace receiver {

namespace {

constexpr char kSection[] = "Setup";

int Read(const char* key, int defaultValue, const std::string& file) {
  return platform::GetPrivateProfileInt(kSection, key, defaultValue, file);
}

}  // namespace

ReceiverSettings LoadReceiverSettings(const std::string& iniFile) {
  const ReceiverSettings defaults;
  ReceiverSettings s;
  s.Placement = shell::ReadWindowPlacement(iniFile, kSection, defaults.Placement, shell::StoredState::ZeroToTwo);
  s.DebugLogMode = Read("DebugLogMode", defaults.DebugLogMode, iniFile);
  s.DebugDisplayLinesMax = Read("DebugDisplayLinesMax", defaults.DebugDisplayLinesMax, iniFile);
  s.FormHide = settings::LowByte(Read("FormHide", defaults.FormHide, iniFile));
  s.ForthRun = settings::LowByte(Read("ForthRun", defaults.ForthRun, iniFile));
  return s;
}

platform::Error SaveReceiverSettings(const ReceiverSettings& s, const std::string& iniFile) {
  platform::ProfileWriter w(kSection, iniFile);
  shell::PutWindowPlacement(w, s.Placement, s.Placement.state == shell::WindowState::Normal);
  w.Put("DebugLogMode", s.DebugLogMode);
  w.Put("DebugDisplayLinesMax", s.DebugDisplayLinesMax);
  w.Put("FormHide", s.FormHide);
  w.Put("ForthRun", s.ForthRun);
  return w.Commit();
}

std::uint8_t RewriteForthRun(const std::string& iniFile) {
  const std::uint8_t forthRun = settings::LowByte(Read("ForthRun", 0, iniFile));
  // Start-up goes on whether or not the file could be written; as with its
  // other settings, the receiver has nobody to tell.
  [[maybe_unused]] const platform::Error ignored =
      platform::WritePrivateProfileString(kSection, "ForthRun", std::to_string(forthRun), iniFile);
  return forthRun;
}

}  // namespace receiver
