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

#include "common/receiver_options.h"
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

  // Forwarding every received message to a central collector as well, on
  // only with Forward=1 and a host (ForwardingOn). ForwardTransport is one of
  // kForwardUdp, kForwardTcp, kForwardTls. For TLS the collector's certificate
  // is checked against ForwardCaFile, or the system's CAs without one; a
  // client certificate is shown when both ForwardCertFile and ForwardKeyFile
  // are set (full paths). ForwardAddHeader=1 wraps a message that has no
  // syslog priority at its start in a header of its own. ForwardQueueMB bounds
  // what waits while the collector cannot take it, in MiB.
  int Forward = 0;
  std::string ForwardHost;
  int ForwardPort = 514;
  int ForwardTransport = 1;
  std::string ForwardCaFile;
  std::string ForwardCertFile;
  std::string ForwardKeyFile;
  int ForwardAddHeader = 0;
  int ForwardQueueMB = 64;
};

inline constexpr int kForwardUdp = 0;
inline constexpr int kForwardTcp = 1;
inline constexpr int kForwardTls = 2;
inline constexpr int kForwardQueueMBLimit = static_cast<int>(receiver_options::kQueueMiBRange.max);

// The ranges the stream settings must lie in, those the receiver's command
// line takes; a value outside falls back to its default when read.
inline constexpr int kStreamMaxConnectionsLimit = static_cast<int>(receiver_options::kConnectionsRange.max);
inline constexpr int kStreamIdleSecondsLimit = static_cast<int>(receiver_options::kIdleSecondsRange.max);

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
// seconds up to kStreamIdleSecondsLimit), text that is no number (it would
// read as 0), or a file that is not a full path.
// Each falls back to its default, and `notes`, when given, gets a sentence
// that says so. TlsReceive=1 without a certificate or key file is switched
// off, with a note: there is nothing to listen with. The forwarding keys are
// checked the same way (a flag, the port, ForwardTransport in 0..2,
// ForwardQueueMB in 1..kForwardQueueMBLimit, the files full paths); the host
// is taken without the spaces around it, and Forward=1 without a host is
// switched off with a note.
ServerSettings ReadServerSettings(const std::string& iniPath, const std::string& defaultLogFolder,
                                  std::vector<std::string>* notes = nullptr);

// Writes the settings back in this order: WindowState; Top, Left, Height and
// Width only when the window is in the normal state now; the eight debug
// keys, both line limits, PortNumber, LogSaveFolder, then the stream keys:
// TcpReceive, TcpPortNumber, TlsReceive, TlsPortNumber, TlsCertFile,
// TlsKeyFile, TlsCaFile, StreamMaxConnections, StreamMaxPerAddress,
// StreamIdleSeconds, then the forwarding keys: Forward, ForwardHost,
// ForwardPort, ForwardTransport, ForwardCaFile, ForwardCertFile,
// ForwardKeyFile, ForwardAddHeader, ForwardQueueMB. Every key is attempted;
// returns the first error.
platform::Error WritePrivateProfile(const ServerSettings& settings, bool windowIsNormal, const std::string& iniPath);

// The Setup dialog's OK: StayInTray, StayInTrayAtRun, PortNumber, LogSaveFolder,
// then TcpReceive, TcpPortNumber, TlsReceive, TlsPortNumber, TlsCertFile,
// TlsKeyFile, TlsCaFile, then the forwarding keys in WritePrivateProfile's
// order. Every key is attempted; returns the first error.
platform::Error WriteSetupKeys(const ServerSettings& settings, const std::string& iniPath);

// What keeps the TLS settings from being used, as one sentence: a file that
// is not a full path (a relative one would depend on the folder the receiver
// starts in), or TLS switched on without a certificate or key. Empty when
// they can be used. The Setup dialog asks for this before it takes them.
std::string TlsFilesProblem(const ServerSettings& settings);

// Whether messages are forwarded: Forward=1 with a host.
inline bool ForwardingOn(const ServerSettings& s) { return s.Forward == 1 && !s.ForwardHost.empty(); }

// What keeps the forwarding settings from being used, as one sentence, as
// TlsFilesProblem: a file that is not a full path; forwarding switched on
// without a host, or with a host that holds a space or a control character;
// for TLS, a client certificate without its key or a key without its
// certificate. Empty when they can be used.
std::string ForwardProblem(const ServerSettings& settings);

// A line limit as the memo and the debug window use it: negative counts as 0.
inline int LinesLimit(int setting) { return setting < 0 ? 0 : setting; }

// The port as the Setup dialog's spin edit shows it, brought into 0..65535.
inline int PortForDialog(int setting) { return setting < 0 ? 0 : (setting > 65535 ? 65535 : setting); }

}  // namespace server
