// The server's settings: read once from its ini file while the main window is
// created, written back at once and again when the server really closes; the
// Setup dialog changes four of them and saves those four itself.
//
// Section "Setup"; each key is named after its field. The tray keys are
// written only by the Setup dialog: StayInTray is never read (it starts as
// StayInTrayAtRun), and WritePrivateProfile writes neither.
#pragma once

#include <cstdint>
#include <string>

struct ServerSettings {
  // The placement of the main window as last seen in the normal state, and
  // its state (0 normal, 1 minimized, 2 maximized). The timer copies them from
  // the window.
  std::uint8_t WindowState = 0;
  int Top = 16;
  int Left = 16;
  int Height = 240;
  int Width = 320;

  // Debug trace: its target (0 none, 1 window, 2 "DebugLog.txt") and the
  // flags of the steps that trace (0 off, anything else on).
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
};

inline constexpr char kSetupSection[] = "Setup";

// Reads every setting, in the order the main window reads them; a missing
// file or key gives its default, and LogSaveFolder defaults to
// `executableFolder` (the folder of the server, without a trailing "/").
// StayInTray takes the value of StayInTrayAtRun.
ServerSettings ReadServerSettings(const std::string& iniPath, const std::string& executableFolder);

// settings::BringOnScreen on the saved Left and Top.
void BringOnScreen(ServerSettings& settings, int virtualScreenWidth, int virtualScreenHeight);

// Writes the settings back in this order: WindowState; Top, Left, Height and
// Width only when the window is in the normal state now; the eight debug
// keys, both line limits, PortNumber, LogSaveFolder. Every key is attempted;
// returns 0 or the first error number.
int WritePrivateProfile(const ServerSettings& settings, bool windowIsNormal, const std::string& iniPath);

// The Setup dialog's OK: StayInTray, StayInTrayAtRun, PortNumber, LogSaveFolder.
// Every key is attempted; returns 0 or the first error number.
int WriteSetupKeys(const ServerSettings& settings, const std::string& iniPath);

// A line limit as the memo and the debug window use it: negative counts as 0.
inline int LinesLimit(int setting) { return setting < 0 ? 0 : setting; }

// The port as the Setup dialog's spin edit shows it, brought into 0..65535.
inline int PortForDialog(int setting) { return setting < 0 ? 0 : (setting > 65535 ? 65535 : setting); }
