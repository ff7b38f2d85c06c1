/*
 * Moves the server's settings between the ini file's setup section and a ServerSettings value.
 * Reading replaces values outside their rules with defaults, so the caller gets a usable set, and
 * describes those replacements in optional notes. Two writers put back different groups of keys:
 * one the window placement, trace and limit values, the other the tray keys; the ports, log folder
 * and stream keys are in both. Server::Start saves right after reading, so corrected values also
 * replace the bad ones in the file.
 */
#include "server/server_settings.h"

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

// A missing key and an empty value both come back as an empty string.
std::string ReadText(const std::string& ini, std::string_view key) {
  return platform::GetPrivateProfileString(kSetupSection, key, "", ini);
}

using Note = std::function<void(std::string)>;

// A number that must lie in min..max: else its default, and a note.
int ReadInRange(const std::string& ini, std::string_view key, int defaultValue, int min, int max, const Note& note) {
  const int value = ReadInt(ini, key, defaultValue);
  if (value >= min && value <= max) return value;
  // The note quotes the text as it stands in the file, not the parsed number. For example,
  // TcpPortNumber=70000 fails 1..65535, so the note ends "is not in 1..65535; 514 is used." and
  // 514 is returned.
  note(std::string(key) + "=" + ReadText(ini, key) + " in " + ini + " is not " +
       (min == 0 && max == 1 ? std::string("0 or 1") : "in " + std::to_string(min) + ".." + std::to_string(max)) +
       "; " + std::to_string(defaultValue) + " is used.");
  return defaultValue;
}

// A file that must be a full path, or none.
std::string ReadFilePath(const std::string& ini, std::string_view key, const Note& note) {
  std::string path = ReadText(ini, key);
  // Empty means that no file is set, which is valid and gives no note.
  if (path.empty() || path.front() == '/') return path;
  note(std::string(key) + "=" + path + " in " + ini + " is not a full file path; none is used.");
  return {};
}

// The stream keys the Setup dialog shows, in their order.
void PutStreamKeys(platform::ProfileWriter& w, const ServerSettings& s) {
  // Both writers call this, so a stream key added here is saved by either of them.
  w.Put("TcpReceive", s.TcpReceive);
  w.Put("TcpPortNumber", s.TcpPortNumber);
  w.Put("TlsReceive", s.TlsReceive);
  w.Put("TlsPortNumber", s.TlsPortNumber);
  w.Put("TlsCertFile", s.TlsCertFile);
  w.Put("TlsKeyFile", s.TlsKeyFile);
  w.Put("TlsCaFile", s.TlsCaFile);
}

}  // namespace

ServerSettings ReadServerSettings(const std::string& ini, const std::string& defaultLogFolder,
                                  std::vector<std::string>* notes) {
  ServerSettings s;
  // The placement's own initial values are passed in as the defaults.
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
  // The current tray mode starts from the stored at-run mode; the StayInTray key is not read here.
  s.StayInTray = s.StayInTrayAtRun;

  // With a null `notes` the corrections below still happen, only without a message.
  const Note note = [&](std::string text) {
    if (notes != nullptr) notes->push_back(std::move(text));
  };
  // The ring header takes only the low 16 bits of the port, so those decide. 65536 has none set
  // and is replaced by 514, while 66050 (65536 + 514) is kept and reaches the header as 514.
  if ((s.PortNumber & 0xFFFF) == 0) {
    note("PortNumber=" + platform::GetPrivateProfileString(kSetupSection, "PortNumber", "", ini) + " in " + ini +
         " is no port; 514 is used.");
    s.PortNumber = 514;
  }
  // An empty folder is caught here too, since the default passed to the read above stands in for a
  // missing key.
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
  // This must follow the path reads, because ReadFilePath empties a path that is not full.
  // TlsReceive=1 with TlsCertFile=cert.pem thus gives two notes, one for the path and one here,
  // and TLS is turned off.
  if (s.TlsReceive != 0 && (s.TlsCertFile.empty() || s.TlsKeyFile.empty())) {
    note("TlsReceive=1 in " + ini + " needs TlsCertFile and TlsKeyFile; receiving over TLS stays off.");
    s.TlsReceive = 0;
  }
  return s;
}

platform::Error WritePrivateProfile(const ServerSettings& s, bool windowIsNormal, const std::string& ini) {
  platform::ProfileWriter w(kSetupSection, ini);
  shell::PutWindowPlacement(w, s.Placement, windowIsNormal);
  // The first element spells out the pair type so that the compiler can deduce the list's type;
  // the bare braces after it convert to the same pair.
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
  return w.Commit();
}

// Saves just the tray, port, folder and stream keys, so the trace flags, line limits and
// connection limits are not put from `s`.
platform::Error WriteSetupKeys(const ServerSettings& s, const std::string& ini) {
  platform::ProfileWriter w(kSetupSection, ini);
  w.Put("StayInTray", s.StayInTray);
  w.Put("StayInTrayAtRun", s.StayInTrayAtRun);
  w.Put("PortNumber", s.PortNumber);
  w.Put("LogSaveFolder", s.LogSaveFolder);
  PutStreamKeys(w, s);
  return w.Commit();
}

// Returns the first problem as a sentence for the user, or an empty string when there is none.
// Paths are checked even while TLS is off, in the order certificate, key, CA.
std::string TlsFilesProblem(const ServerSettings& s) {
  // The pairs hold references into `s`, so no path is copied.
  for (const auto& [what, path] : {std::pair<const char*, const std::string&>{"certificate", s.TlsCertFile},
                                   {"key", s.TlsKeyFile},
                                   {"CA", s.TlsCaFile}}) {
    if (!path.empty() && path.front() != '/') {
      return std::string("The TLS ") + what + " file " + path + " is not a full path.";
    }
  }
  // The CA file is left out of this test, so TLS may be on without one.
  if (s.TlsReceive != 0 && (s.TlsCertFile.empty() || s.TlsKeyFile.empty())) {
    return "Receiving over TLS needs the certificate file and the key file.";
  }
  return {};
}

}  // namespace server
