// The server's settings: read once from its ini file while the main window is
// created, written back at once and again when the server really closes; the
// Setup dialog changes some of them and saves those itself.
//
// Section "Setup"; each key is named after its field. The tray keys are
// written only by the Setup dialog: StayInTray is never read (it starts as
// StayInTrayAtRun), and WritePrivateProfile writes neither.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/error.h"

#include "common/window_placement.h"

namespace server {

struct ServerSettings {
  // The main window's state, and its placement as last seen in the normal
  // state: "WindowState", "Top", "Left", "Height", "Width". The form copies
  // them from the window at every tick of its timer.
  shell::WindowPlacement Placement;

  // Debug trace: its target (0 none, 1 window, 2 "DebugLog.txt") and the
  // flags of the steps that trace (0 off, anything else on), as stored: the
  // trace takes them in once (DebugTrace::Configure).
  int DebugLogMode = 0;
  int DebugLogDispThread = 0;
  int DebugLogMsgRecv = 0;
  int DebugLogWriteFile = 0;
  int DebugLogInit = 0;
  int DebugLogFinish = 0;
  int DebugLogCloseQuery = 0;
  int DebugLog1minTimer = 0;

  int LogDisplayLinesMax = 100;    // lines kept in the main memo
  int DebugDisplayLinesMax = 100;  // lines kept in the debug window

  int PortNumber = 514;        // its low 16 bits go into the ring header
  std::string LogSaveFolder;   // folder of the daily log files

  std::uint8_t StayInTrayAtRun = 0;
  std::uint8_t StayInTray = 0;

  // Receiving over TCP and TLS beside UDP, each switched on by its flag (0
  // off, 1 on). TLS needs the server's certificate and key as PEM files
  // (full paths); with a CA file, clients must show a certificate it signed.
  int TcpReceive = 0;
  int TcpPortNumber = 514;
  int TlsReceive = 0;
  int TlsPortNumber = 6514;
  std::string TlsCertFile;
  std::string TlsKeyFile;
  std::string TlsCaFile;
  // The stream listeners' limits, set in the ini file only: connections open
  // at once, in all and from one address, and the seconds a connection may
  // stay silent before it is closed.
  int StreamMaxConnections = 256;
  int StreamMaxPerAddress = 32;
  int StreamIdleSeconds = 300;
};

// The ranges the stream settings must lie in; a value outside falls back to
// its default when read.
inline constexpr int kStreamMaxConnectionsLimit = 65535;
inline constexpr int kStreamIdleSecondsLimit = 86400;

inline constexpr char kSetupSection[] = "Setup";

// Reads every setting, in the order the main window reads them; a missing
// file or key gives its default, and LogSaveFolder defaults to
// `defaultLogFolder` (a full path without a trailing "/": the server's own
// folder when it is portable, else its folder under $XDG_STATE_HOME).
// StayInTray takes the value of StayInTrayAtRun.
// Two values are checked here, as they would otherwise do harm quietly: an
// empty or relative LogSaveFolder (the files would go to the root of the
// file system, or wherever the server was started) and a PortNumber whose
// low 16 bits are 0 (text such as "abc" reads as 0, and the receiver would
// listen on a random port). The stream settings are checked as well: a flag
// other than 0 or 1, a port outside 1..65535, a limit below 1 or above its
// range (connections and per address up to kStreamMaxConnectionsLimit, idle
// seconds up to kStreamIdleSecondsLimit) or a file that is not a full path.
// Each falls back to its default, and `notes`, when given, gets a sentence
// that says so. TlsReceive=1 without a certificate or key file is switched
// off, with a note: there is nothing to listen with.
ServerSettings ReadServerSettings(const std::string& iniPath, const std::string& defaultLogFolder,
                                  std::vector<std::string>* notes = nullptr);

// Writes the settings back in this order: WindowState; Top, Left, Height and
// Width only when the window is in the normal state now; the eight debug
// keys, both line limits, PortNumber, LogSaveFolder, then the stream keys:
// TcpReceive, TcpPortNumber, TlsReceive, TlsPortNumber, TlsCertFile,
// TlsKeyFile, TlsCaFile, StreamMaxConnections, StreamMaxPerAddress,
// StreamIdleSeconds. Every key is attempted; returns the first error.
platform::Error WritePrivateProfile(const ServerSettings& settings, bool windowIsNormal, const std::string& iniPath);

// The Setup dialog's OK: StayInTray, StayInTrayAtRun, PortNumber, LogSaveFolder,
// then TcpReceive, TcpPortNumber, TlsReceive, TlsPortNumber, TlsCertFile,
// TlsKeyFile, TlsCaFile. Every key is attempted; returns the first error.
platform::Error WriteSetupKeys(const ServerSettings& settings, const std::string& iniPath);

// What keeps the TLS settings from being used, as one sentence: a file that
// is not a full path (a relative one would depend on the folder the receiver
// starts in), or TLS switched on without a certificate or key. Empty when
// they can be used. The Setup dialog asks for this before it takes them.
std::string TlsFilesProblem(const ServerSettings& settings);

// A line limit as the memo and the debug window use it: negative counts as 0.
inline int LinesLimit(int setting) { return setting < 0 ? 0 : setting; }

// The port as the Setup dialog's spin edit shows it, brought into 0..65535.
inline int PortForDialog(int setting) { return setting < 0 ? 0 : (setting > 65535 ? 65535 : setting); }

}  // namespace server
