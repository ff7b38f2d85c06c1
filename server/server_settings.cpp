#include "server/server_settings.h"

#include <initializer_list>
#include <string_view>
#include <utility>

#include "common/setting_rules.h"
#include "platform/private_profile.h"

namespace {

int ReadInt(const std::string& ini, std::string_view key, int defaultValue) {
  return platform::GetPrivateProfileInt(kSetupSection, key, defaultValue, ini);
}

// Writes each key in turn, also after a failure; remembers the first error.

}  // namespace

ServerSettings ReadServerSettings(const std::string& ini, const std::string& executableFolder) {
  ServerSettings s;
  s.WindowState = settings::LowByte(ReadInt(ini, "WindowState", 0));
  s.Top = ReadInt(ini, "Top", 16);
  s.Left = ReadInt(ini, "Left", 16);
  s.Height = ReadInt(ini, "Height", 240);
  s.Width = ReadInt(ini, "Width", 320);
  s.DebugLogMode = ReadInt(ini, "DebugLogMode", 0);
  s.DebugLogDispThread = ReadInt(ini, "DebugLogDispThread", 0);
  s.DebugLogMsgRecv = ReadInt(ini, "DebugLogMsgRecv", 0);
  s.DebugLogWriteFile = ReadInt(ini, "DebugLogWriteFile", 0);
  s.DebugLogInit = ReadInt(ini, "DebugLogInit", 0);
  s.DebugLogFinish = ReadInt(ini, "DebugLogFinish", 0);
  s.DebugLogCloseQuery = ReadInt(ini, "DebugLogCloseQuery", 0);
  s.DebugLog1minTimer = ReadInt(ini, "DebugLog1minTimer", 0);
  s.LogDisplayLinesMax = ReadInt(ini, "LogDisplayLinesMax", 100);
  s.DebugDisplayLinesMax = ReadInt(ini, "DebugDisplayLinesMax", 100);
  s.PortNumber = ReadInt(ini, "PortNumber", 514);
  s.LogSaveFolder = platform::GetPrivateProfileString(kSetupSection, "LogSaveFolder", executableFolder, ini);
  s.StayInTrayAtRun = settings::LowByte(ReadInt(ini, "StayInTrayAtRun", 0));
  s.StayInTray = s.StayInTrayAtRun;
  return s;
}

void BringOnScreen(ServerSettings& s, int virtualScreenWidth, int virtualScreenHeight) {
  settings::BringOnScreen(s.Left, s.Top, virtualScreenWidth, virtualScreenHeight);
}

int WritePrivateProfile(const ServerSettings& s, bool windowIsNormal, const std::string& ini) {
  platform::ProfileWriter w(kSetupSection, ini);
  settings::PutWindowPlacement(w, s.WindowState, windowIsNormal, s.Top, s.Left, s.Height, s.Width);
  for (const auto& [key, value] : {std::pair<const char*, int>{"DebugLogMode", s.DebugLogMode},
                                   {"DebugLogDispThread", s.DebugLogDispThread},
                                   {"DebugLogMsgRecv", s.DebugLogMsgRecv},
                                   {"DebugLogWriteFile", s.DebugLogWriteFile},
                                   {"DebugLogInit", s.DebugLogInit},
                                   {"DebugLogFinish", s.DebugLogFinish},
                                   {"DebugLogCloseQuery", s.DebugLogCloseQuery},
                                   {"DebugLog1minTimer", s.DebugLog1minTimer},
                                   {"LogDisplayLinesMax", s.LogDisplayLinesMax},
                                   {"DebugDisplayLinesMax", s.DebugDisplayLinesMax},
                                   {"PortNumber", s.PortNumber}}) {
    w.Put(key, value);
  }
  w.Put("LogSaveFolder", s.LogSaveFolder);
  return w.Commit().code();
}

int WriteSetupKeys(const ServerSettings& s, const std::string& ini) {
  platform::ProfileWriter w(kSetupSection, ini);
  w.Put("StayInTray", s.StayInTray);
  w.Put("StayInTrayAtRun", s.StayInTrayAtRun);
  w.Put("PortNumber", s.PortNumber);
  w.Put("LogSaveFolder", s.LogSaveFolder);
  return w.Commit().code();
}
