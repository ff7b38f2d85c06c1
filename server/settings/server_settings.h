// The server's settings: read once from its ini file while the main window is
// created, written back at once and again when the server really closes; the
// Setup dialog changes some of them and saves those itself.
//
// Section "Setup"; each key is named after its field, and kServerSettings below
// says for each how it is read and when it is written.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/receiver_options.h"
#include "common/setting_rules.h"
#include "common/window_placement.h"
#include "platform/error.h"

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

  int LogDisplayLinesMax = 100;    // lines kept in the main memo, at most kMemoLinesCap
  int DebugDisplayLinesMax = 100;  // lines kept in the debug window

  int PortNumber = 514;       // its low 16 bits go into the ring header
  std::string LogSaveFolder;  // folder of the daily log files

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

  // The overflow spool: the MiB of lines the receiver may keep on disk (in
  // the state folder's "spool") while the receive ring has no room for them;
  // 0 keeps no spool, and such a line is dropped.
  int SpoolMB = 1024;

  // 1 gives the group read access to the log files (0640) and the log folders
  // the server makes (0750), for tools of a group such as adm that read the
  // logs; 0, the default, keeps them to this user (0600 and 0700). Set in the
  // ini file only; what exists keeps its mode.
  int LogGroupRead = 0;

  // The live view's mode, kept from one run to the next: 0 the raw lines, 1
  // the table of fields (View > Columns); and the table's header as it was
  // left (the columns shown, their order and widths), as
  // QHeaderView::saveState in base64. Both are written at the close only
  // once they differ from their defaults or the file holds them.
  int ViewColumns = 0;
  std::string ViewColumnsState;
  // 1 while the statistics window (View > Statistics) is open, so that it
  // opens again at the next start; 0, the default, keeps it closed. Written
  // at the close only once it differs from its default or the file holds it.
  int StatisticsOpen = 0;

  // Forwarding's queue on disk, beyond ForwardQueueMB, in MiB: files in the
  // state folder's "forward" (private), kept across the receiver's restarts
  // and sent first. 0: none, what waits is in memory only. Set in the ini
  // file only.
  int ForwardDiskMB = 1024;

  // The most actions an alert rule sets off in a minute; the matches beyond
  // are counted and told in its next action. Set in Setup > Alerts, which
  // writes it only once the user changes it.
  int AlertRateLimit = 6;

  // The upkeep of the log folder's days, each 0 (off) by default: the days
  // kept (1 keeps only today's), the GiB the day files may take in all
  // (whole days removed, oldest first), and the age in days past which a
  // day is compressed into "log-YYYY-MM-DD.log.gz" (1: the days before
  // yesterday). See server/upkeep/log_upkeep.h.
  int LogKeepDays = 0;
  int LogKeepGiB = 0;
  int LogCompressDays = 0;
  // 1 writes each sender's lines into a folder of its own in the log folder,
  // "HOST/log-YYYY-MM-DD.log" (HostFolderOfLine in server/logfiles/log_files.h),
  // from the next line on; 0, the default, one file a day for all.
  int LogFilePerHost = 0;
  // The seconds between the log files' regular flushes: 60 flushes once a
  // minute (LogFiles::Tick), a smaller number as often, so that a program
  // that follows the day's file sees new lines sooner (the service's ini
  // has 1). Set in the ini file only; read at every tick.
  int LogFlushSeconds = 60;
};

inline constexpr int kForwardUdp = 0;
inline constexpr int kForwardTcp = 1;
inline constexpr int kForwardTls = 2;

inline constexpr char kSetupSection[] = "Setup";

// The most lines the main memo keeps. A line of 160 bytes costs the running
// server about 1 KB in the memo (measured in bench/README.md), so the cap
// holds the memo to about 200 MB.
inline constexpr int kMemoLinesCap = 200'000;

// How a stored value is taken in. A check that fails gives the setting its
// default, and a note that says so.
enum class Check : std::uint8_t {
  None,     // as read: a number's sign and leading digits ("abc" is 0), a text as it is
  NotRead,  // only written
  // A number whose low 16 bits are not 0: text such as "abc" reads as 0, and
  // the receiver would listen on a random port. A number outside 1..65535
  // whose low 16 bits are a port is kept, with a note that names that port.
  Port,
  // A text that starts with "/": the files would otherwise go to the root of
  // the file system, or wherever the server was started; and that the
  // reader's buffer holds whole, as a cut one names another folder. Its
  // default is the caller's folder.
  FullFolderPath,
  Flag,          // 0 or 1
  InRange,       // in `range`
  FullFilePath,  // a text that starts with "/", or none
  Trimmed,       // a text, without the spaces and tabs around it
  AtMost,        // a number above `range.max` is taken as range.max
};
// Flag and InRange also refuse text that is no number, which would read as 0.

// A check that needs several settings, made once the row that carries it
// has been read, so that its note comes in its place among the others.
enum class Then : std::uint8_t {
  Nothing,
  TlsNeedsItsFiles,  // TlsReceive=1 without TlsCertFile or TlsKeyFile is switched off
  // Forward=1 without ForwardHost, or with one that holds a space or a
  // control character (no host at all), is switched off.
  ForwardNeedsAHost,
};

// One setting: its key, the field it goes to (exactly one of `number`,
// `lowByte`, `text` and `placement`), how it is read, and who writes it.
// Its default is the field's in a default ServerSettings.
struct ServerSetting {
  std::string_view key{};
  int ServerSettings::*number = nullptr;
  std::uint8_t ServerSettings::*lowByte = nullptr;  // the low byte of the stored number
  std::string ServerSettings::*text = nullptr;
  // "WindowState", "Top", "Left", "Height" and "Width", as
  // shell::ReadWindowPlacement reads them (the state's low byte) and
  // shell::PutWindowPlacement writes them.
  shell::WindowPlacement ServerSettings::*placement = nullptr;
  Check check = Check::None;
  settings::Range range{};
  bool atClose = true;   // written back by WritePrivateProfile
  bool bySetup = false;  // written by the Setup dialog's OK (WriteSetupKeys)
  // Written only when its value is not the default or the file holds the key
  // already: a view that was never switched leaves the file as it was.
  bool whenSet = false;
  Then then = Then::Nothing;
};

// Every setting, in the order they are read and written. The stream and
// forwarding ranges are those the receiver's command line takes.
inline constexpr ServerSetting kServerSettings[] = {
    {.placement = &ServerSettings::Placement},
    {.key = "DebugLogMode", .number = &ServerSettings::DebugLogMode},
    {.key = "DebugLogDispThread", .number = &ServerSettings::DebugLogDispThread},
    {.key = "DebugLogMsgRecv", .number = &ServerSettings::DebugLogMsgRecv},
    {.key = "DebugLogWriteFile", .number = &ServerSettings::DebugLogWriteFile},
    {.key = "DebugLogInit", .number = &ServerSettings::DebugLogInit},
    {.key = "DebugLogFinish", .number = &ServerSettings::DebugLogFinish},
    {.key = "DebugLogCloseQuery", .number = &ServerSettings::DebugLogCloseQuery},
    {.key = "DebugLog1minTimer", .number = &ServerSettings::DebugLog1minTimer},
    {.key = "LogDisplayLinesMax",
     .number = &ServerSettings::LogDisplayLinesMax,
     .check = Check::AtMost,
     .range = {0, kMemoLinesCap}},
    {.key = "DebugDisplayLinesMax", .number = &ServerSettings::DebugDisplayLinesMax},
    // StayInTray starts as StayInTrayAtRun.
    {.key = "StayInTray",
     .lowByte = &ServerSettings::StayInTray,
     .check = Check::NotRead,
     .atClose = false,
     .bySetup = true},
    {.key = "StayInTrayAtRun", .lowByte = &ServerSettings::StayInTrayAtRun, .atClose = false, .bySetup = true},
    {.key = "PortNumber", .number = &ServerSettings::PortNumber, .check = Check::Port, .bySetup = true},
    {.key = "LogSaveFolder", .text = &ServerSettings::LogSaveFolder, .check = Check::FullFolderPath, .bySetup = true},
    {.key = "TcpReceive", .number = &ServerSettings::TcpReceive, .check = Check::Flag, .bySetup = true},
    {.key = "TcpPortNumber",
     .number = &ServerSettings::TcpPortNumber,
     .check = Check::InRange,
     .range = receiver_options::kPortRange,
     .bySetup = true},
    {.key = "TlsReceive", .number = &ServerSettings::TlsReceive, .check = Check::Flag, .bySetup = true},
    {.key = "TlsPortNumber",
     .number = &ServerSettings::TlsPortNumber,
     .check = Check::InRange,
     .range = receiver_options::kPortRange,
     .bySetup = true},
    {.key = "TlsCertFile", .text = &ServerSettings::TlsCertFile, .check = Check::FullFilePath, .bySetup = true},
    {.key = "TlsKeyFile", .text = &ServerSettings::TlsKeyFile, .check = Check::FullFilePath, .bySetup = true},
    {.key = "TlsCaFile", .text = &ServerSettings::TlsCaFile, .check = Check::FullFilePath, .bySetup = true},
    {.key = "StreamMaxConnections",
     .number = &ServerSettings::StreamMaxConnections,
     .check = Check::InRange,
     .range = receiver_options::kConnectionsRange},
    {.key = "StreamMaxPerAddress",
     .number = &ServerSettings::StreamMaxPerAddress,
     .check = Check::InRange,
     .range = receiver_options::kConnectionsRange},
    {.key = "StreamIdleSeconds",
     .number = &ServerSettings::StreamIdleSeconds,
     .check = Check::InRange,
     .range = receiver_options::kIdleSecondsRange,
     .then = Then::TlsNeedsItsFiles},
    {.key = "Forward", .number = &ServerSettings::Forward, .check = Check::Flag, .bySetup = true},
    {.key = "ForwardHost", .text = &ServerSettings::ForwardHost, .check = Check::Trimmed, .bySetup = true},
    {.key = "ForwardPort",
     .number = &ServerSettings::ForwardPort,
     .check = Check::InRange,
     .range = receiver_options::kPortRange,
     .bySetup = true},
    {.key = "ForwardTransport",
     .number = &ServerSettings::ForwardTransport,
     .check = Check::InRange,
     .range = {kForwardUdp, kForwardTls},
     .bySetup = true},
    {.key = "ForwardCaFile", .text = &ServerSettings::ForwardCaFile, .check = Check::FullFilePath, .bySetup = true},
    {.key = "ForwardCertFile", .text = &ServerSettings::ForwardCertFile, .check = Check::FullFilePath, .bySetup = true},
    {.key = "ForwardKeyFile", .text = &ServerSettings::ForwardKeyFile, .check = Check::FullFilePath, .bySetup = true},
    {.key = "ForwardAddHeader", .number = &ServerSettings::ForwardAddHeader, .check = Check::Flag, .bySetup = true},
    {.key = "ForwardQueueMB",
     .number = &ServerSettings::ForwardQueueMB,
     .check = Check::InRange,
     .range = receiver_options::kQueueMiBRange,
     .bySetup = true,
     .then = Then::ForwardNeedsAHost},
    {.key = "SpoolMB",
     .number = &ServerSettings::SpoolMB,
     .check = Check::InRange,
     .range = receiver_options::kSpoolMiBRange,
     .bySetup = true,
     .whenSet = true},
    {.key = "LogGroupRead", .number = &ServerSettings::LogGroupRead, .check = Check::Flag},
    {.key = "ViewColumns", .number = &ServerSettings::ViewColumns, .check = Check::Flag, .whenSet = true},
    {.key = "ViewColumnsState", .text = &ServerSettings::ViewColumnsState, .whenSet = true},
    {.key = "StatisticsOpen", .number = &ServerSettings::StatisticsOpen, .check = Check::Flag, .whenSet = true},
    {.key = "ForwardDiskMB",
     .number = &ServerSettings::ForwardDiskMB,
     .check = Check::InRange,
     .range = receiver_options::kDiskMiBRange,
     .whenSet = true},
    {.key = "AlertRateLimit",
     .number = &ServerSettings::AlertRateLimit,
     .check = Check::InRange,
     .range = {1, 600},
     .whenSet = true},
    {.key = "LogKeepDays",
     .number = &ServerSettings::LogKeepDays,
     .check = Check::InRange,
     .range = {0, 36'500},
     .bySetup = true,
     .whenSet = true},
    {.key = "LogKeepGiB",
     .number = &ServerSettings::LogKeepGiB,
     .check = Check::InRange,
     .range = {0, 1'000'000},
     .bySetup = true,
     .whenSet = true},
    {.key = "LogCompressDays",
     .number = &ServerSettings::LogCompressDays,
     .check = Check::InRange,
     .range = {0, 36'500},
     .bySetup = true,
     .whenSet = true},
    {.key = "LogFilePerHost",
     .number = &ServerSettings::LogFilePerHost,
     .check = Check::Flag,
     .bySetup = true,
     .whenSet = true},
    {.key = "LogFlushSeconds",
     .number = &ServerSettings::LogFlushSeconds,
     .check = Check::InRange,
     .range = {1, 3600},
     .whenSet = true},
};

// The alert rules' keys, in kSetupSection beside the table's (alert_rules.h
// reads and writes them): the count of rules, and for rule N (1, 2, ...) the
// key "Alert" N and one of the fields' names, "Alert1Name". Every key of
// "Alert", a number and letters is a rule's: those of the rules beyond the
// count are removed when the rules are written.
inline constexpr char kAlertCountKey[] = "AlertCount";
inline constexpr char kAlertKeyPrefix[] = "Alert";
inline constexpr char kAlertNameKey[] = "Name";
inline constexpr char kAlertOnKey[] = "On";
inline constexpr char kAlertFilterKey[] = "Filter";
inline constexpr char kAlertRegexKey[] = "Regex";
inline constexpr char kAlertActionsKey[] = "Actions";
inline constexpr char kAlertProgramKey[] = "Program";
inline constexpr char kAlertArgumentsKey[] = "Arguments";
inline constexpr char kAlertFileKey[] = "File";
// A WAV file; missing or empty: the built-in sound. Written only when set.
inline constexpr char kAlertSoundKey[] = "Sound";
// The most rules a file is read for.
inline constexpr int kAlertRulesMax = 100;

// The range of the setting that goes to `field`, for the Setup dialog's spin
// boxes; a field without a row does not compile.
consteval settings::Range RangeOf(int ServerSettings::*field) {
  return std::ranges::find(kServerSettings, field, &ServerSetting::number)->range;
}
// The key of the setting that goes to `field`, for a dialog that writes it
// itself; a field without a row does not compile.
consteval std::string_view KeyOf(int ServerSettings::*field) {
  return std::ranges::find(kServerSettings, field, &ServerSetting::number)->key;
}

// Reads every setting as kServerSettings says, in its order; a missing file or key
// gives its default, and LogSaveFolder defaults to `defaultLogFolder` (a full
// path without a trailing "/": the server's own folder when it is portable,
// else its folder under $XDG_STATE_HOME). StayInTray takes the value of
// StayInTrayAtRun. A check that fails gives `notes`, when given, a sentence
// that says so, in the order of the rows.
ServerSettings ReadServerSettings(const std::string& iniPath, const std::string& defaultLogFolder,
                                  std::vector<std::string>* notes = nullptr);

// Writes the settings back, those kServerSettings marks `atClose` in its order
// (a `whenSet` one only once set); the window's geometry only when
// `windowIsNormal` (shell::PutWindowPlacement).
// Every key is attempted; returns the first error.
platform::Error WritePrivateProfile(const ServerSettings& settings, bool windowIsNormal, const std::string& iniPath);

// The Setup dialog's OK: the settings kServerSettings marks `bySetup`, in its order.
// Every key is attempted; returns the first error.
platform::Error WriteSetupKeys(const ServerSettings& settings, const std::string& iniPath);

// Copies the settings that the Setup dialog's OK sets, those kServerSettings
// marks `bySetup`, from `from` into `to`: what a service takes from its ini
// file when it is told to read it again.
void CopySetupSettings(const ServerSettings& from, ServerSettings& to);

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
