#include "server/server_settings.h"

#include <initializer_list>
#include <string_view>
#include <utility>

#include "common/setting_rules.h"
#include "platform/private_profile.h"

namespace server {

namespace {

int ReadInt(const std::string& ini, std::string_view key, int defaultValue) {
  return platform::GetPrivateProfileInt(kSetupSection, key, defaultValue, ini);
}

}  // namespace

ServerSettings ReadServerSettings(const std::string& ini, const std::string& defaultLogFolder,
                                  std::vector<std::string>* notes) {
  ServerSettings s;
  s.Placement = shell::ReadWindowPlacement(ini, kSetupSection, s.Placement, shell::StoredState::LowByte);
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
  s.LogSaveFolder = platform::GetPrivateProfileString(kSetupSection, "LogSaveFolder", defaultLogFolder, ini);
  s.StayInTrayAtRun = settings::LowByte(ReadInt(ini, "StayInTrayAtRun", 0));
  s.StayInTray = s.StayInTrayAtRun;

  auto note = [&](std::string text) {
    if (notes != nullptr) notes->push_back(std::move(text));
  };
  if ((s.PortNumber & 0xFFFF) == 0) {
    note("PortNumber=" + platform::GetPrivateProfileString(kSetupSection, "PortNumber", "", ini) + " in " + ini +
         " is no port; 514 is used.");
    s.PortNumber = 514;
  }
  if (s.LogSaveFolder.empty() || s.LogSaveFolder.front() != '/') {
    note("LogSaveFolder=" + s.LogSaveFolder + " in " + ini + " is not a full folder path; " + defaultLogFolder +
         " is used.");
    s.LogSaveFolder = defaultLogFolder;
  }
  return s;
}

platform::Error WritePrivateProfile(const ServerSettings& s, bool windowIsNormal, const std::string& ini) {
  platform::ProfileWriter w(kSetupSection, ini);
  shell::PutWindowPlacement(w, s.Placement, windowIsNormal);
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
  return w.Commit();
}

platform::Error WriteSetupKeys(const ServerSettings& s, const std::string& ini) {
  platform::ProfileWriter w(kSetupSection, ini);
  w.Put("StayInTray", s.StayInTray);
  w.Put("StayInTrayAtRun", s.StayInTrayAtRun);
  w.Put("PortNumber", s.PortNumber);
  w.Put("LogSaveFolder", s.LogSaveFolder);
  return w.Commit();
}

}  // namespace server
