#include "server/settings/server_settings.h"

#include <functional>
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

std::string ReadText(const std::string& ini, std::string_view key) {
  return platform::GetPrivateProfileString(kSetupSection, key, "", ini);
}

using Note = std::function<void(std::string)>;

// Whether a stored value starts as a number does. Text that does not reads
// as 0, which is a value of its own for a flag or ForwardTransport.
bool LooksLikeNumber(const std::string& text) {
  const std::size_t digit = !text.empty() && (text[0] == '-' || text[0] == '+') ? 1 : 0;
  return text.empty() || (digit < text.size() && text[digit] >= '0' && text[digit] <= '9');
}

// A number that must lie in min..max: else its default, and a note.
int ReadInRange(const std::string& ini, std::string_view key, int defaultValue, int min, int max, const Note& note) {
  const int value = ReadInt(ini, key, defaultValue);
  if (value >= min && value <= max && LooksLikeNumber(ReadText(ini, key))) return value;
  note(std::string(key) + "=" + ReadText(ini, key) + " in " + ini + " is not " +
       (min == 0 && max == 1 ? std::string("0 or 1") : "in " + std::to_string(min) + ".." + std::to_string(max)) +
       "; " + std::to_string(defaultValue) + " is used.");
  return defaultValue;
}

// A file that must be a full path, or none.
std::string ReadFilePath(const std::string& ini, std::string_view key, const Note& note) {
  std::string path = ReadText(ini, key);
  if (path.empty() || path.front() == '/') return path;
  note(std::string(key) + "=" + path + " in " + ini + " is not a full file path; none is used.");
  return {};
}

// The stream keys the Setup dialog shows, in their order.
void PutStreamKeys(platform::ProfileWriter& w, const ServerSettings& s) {
  w.Put("TcpReceive", s.TcpReceive);
  w.Put("TcpPortNumber", s.TcpPortNumber);
  w.Put("TlsReceive", s.TlsReceive);
  w.Put("TlsPortNumber", s.TlsPortNumber);
  w.Put("TlsCertFile", s.TlsCertFile);
  w.Put("TlsKeyFile", s.TlsKeyFile);
  w.Put("TlsCaFile", s.TlsCaFile);
}

void PutForwardKeys(platform::ProfileWriter& w, const ServerSettings& s) {
  w.Put("Forward", s.Forward);
  w.Put("ForwardHost", s.ForwardHost);
  w.Put("ForwardPort", s.ForwardPort);
  w.Put("ForwardTransport", s.ForwardTransport);
  w.Put("ForwardCaFile", s.ForwardCaFile);
  w.Put("ForwardCertFile", s.ForwardCertFile);
  w.Put("ForwardKeyFile", s.ForwardKeyFile);
  w.Put("ForwardAddHeader", s.ForwardAddHeader);
  w.Put("ForwardQueueMB", s.ForwardQueueMB);
}

// Spaces around a host name are a slip of the typing; inside one they make
// no host at all.
std::string Trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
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

  const Note note = [&](std::string text) {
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

  s.TcpReceive = ReadInRange(ini, "TcpReceive", 0, 0, 1, note);
  s.TcpPortNumber = ReadInRange(ini, "TcpPortNumber", 514, 1, 65535, note);
  s.TlsReceive = ReadInRange(ini, "TlsReceive", 0, 0, 1, note);
  s.TlsPortNumber = ReadInRange(ini, "TlsPortNumber", 6514, 1, 65535, note);
  s.TlsCertFile = ReadFilePath(ini, "TlsCertFile", note);
  s.TlsKeyFile = ReadFilePath(ini, "TlsKeyFile", note);
  s.TlsCaFile = ReadFilePath(ini, "TlsCaFile", note);
  s.StreamMaxConnections = ReadInRange(ini, "StreamMaxConnections", 256, 1, kStreamMaxConnectionsLimit, note);
  s.StreamMaxPerAddress = ReadInRange(ini, "StreamMaxPerAddress", 32, 1, kStreamMaxConnectionsLimit, note);
  s.StreamIdleSeconds = ReadInRange(ini, "StreamIdleSeconds", 300, 1, kStreamIdleSecondsLimit, note);
  if (s.TlsReceive != 0 && (s.TlsCertFile.empty() || s.TlsKeyFile.empty())) {
    note("TlsReceive=1 in " + ini + " needs TlsCertFile and TlsKeyFile; receiving over TLS stays off.");
    s.TlsReceive = 0;
  }

  s.Forward = ReadInRange(ini, "Forward", 0, 0, 1, note);
  s.ForwardHost = Trimmed(ReadText(ini, "ForwardHost"));
  s.ForwardPort = ReadInRange(ini, "ForwardPort", 514, 1, 65535, note);
  s.ForwardTransport = ReadInRange(ini, "ForwardTransport", kForwardTcp, kForwardUdp, kForwardTls, note);
  s.ForwardCaFile = ReadFilePath(ini, "ForwardCaFile", note);
  s.ForwardCertFile = ReadFilePath(ini, "ForwardCertFile", note);
  s.ForwardKeyFile = ReadFilePath(ini, "ForwardKeyFile", note);
  s.ForwardAddHeader = ReadInRange(ini, "ForwardAddHeader", 0, 0, 1, note);
  s.ForwardQueueMB = ReadInRange(ini, "ForwardQueueMB", 64, 1, kForwardQueueMBLimit, note);
  if (s.Forward != 0 && s.ForwardHost.empty()) {
    note("Forward=1 in " + ini + " needs ForwardHost; forwarding stays off.");
    s.Forward = 0;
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
  PutStreamKeys(w, s);
  w.Put("StreamMaxConnections", s.StreamMaxConnections);
  w.Put("StreamMaxPerAddress", s.StreamMaxPerAddress);
  w.Put("StreamIdleSeconds", s.StreamIdleSeconds);
  PutForwardKeys(w, s);
  return w.Commit();
}

platform::Error WriteSetupKeys(const ServerSettings& s, const std::string& ini) {
  platform::ProfileWriter w(kSetupSection, ini);
  w.Put("StayInTray", s.StayInTray);
  w.Put("StayInTrayAtRun", s.StayInTrayAtRun);
  w.Put("PortNumber", s.PortNumber);
  w.Put("LogSaveFolder", s.LogSaveFolder);
  PutStreamKeys(w, s);
  PutForwardKeys(w, s);
  return w.Commit();
}

std::string TlsFilesProblem(const ServerSettings& s) {
  for (const auto& [what, path] : {std::pair<const char*, const std::string&>{"certificate", s.TlsCertFile},
                                   {"key", s.TlsKeyFile},
                                   {"CA", s.TlsCaFile}}) {
    if (!path.empty() && path.front() != '/') {
      return std::string("The TLS ") + what + " file " + path + " is not a full path.";
    }
  }
  if (s.TlsReceive != 0 && (s.TlsCertFile.empty() || s.TlsKeyFile.empty())) {
    return "Receiving over TLS needs the certificate file and the key file.";
  }
  return {};
}

std::string ForwardProblem(const ServerSettings& s) {
  for (const auto& [what, path] : {std::pair<const char*, const std::string&>{"CA", s.ForwardCaFile},
                                   {"client certificate", s.ForwardCertFile},
                                   {"client key", s.ForwardKeyFile}}) {
    if (!path.empty() && path.front() != '/') {
      return std::string("The forwarding ") + what + " file " + path + " is not a full path.";
    }
  }
  if (s.Forward == 0) return {};
  if (s.ForwardHost.empty()) return "Forwarding needs the collector's host name or address.";
  for (const char c : s.ForwardHost) {
    if (static_cast<unsigned char>(c) <= ' ' || c == '\x7F') {
      return "The collector's host \"" + s.ForwardHost + "\" is no host name or address.";
    }
  }
  if (s.ForwardTransport == kForwardTls && s.ForwardCertFile.empty() != s.ForwardKeyFile.empty()) {
    return "A client certificate for forwarding over TLS needs both the certificate file and the key file.";
  }
  return {};
}

}  // namespace server
