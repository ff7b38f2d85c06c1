// Where a program keeps its ini file and, for the server, where the daily
// log files go by default.
//
// A program whose folder its user can write is "portable": everything stays
// in that folder, the ini beside the executable and the log files in the
// executable's folder, so the folder can be copied or moved as a whole. A
// program installed where its user cannot write (/usr/bin) keeps its ini in
// $XDG_CONFIG_HOME/veltrad/ and its log files in $XDG_STATE_HOME/veltrad/logs,
// as other desktop programs of that user do. The ini's name, format and keys
// are the same in both places.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace places {

// The values the choice reads from the process's environment.
struct Environment {
  std::string home;           // $HOME, or the user's home from the password file
  std::string xdgConfigHome;  // $XDG_CONFIG_HOME as set; empty when unset
  std::string xdgStateHome;   // $XDG_STATE_HOME as set; empty when unset
};

struct Places {
  bool portable = false;  // the executable's folder is writable: all beside it
  std::string iniFile;    // the program's ini file
  std::string logFolder;  // the default LogSaveFolder
  // What the programs keep between runs that is not a log file or a setting
  // (the overflow spool, forwarding's queue on disk): beside the ini when
  // portable, else $XDG_STATE_HOME/veltrad.
  std::string stateFolder;
};

// An XDG base folder: `value` when it is a full path; an unset, empty or
// relative value is not one, and `home` + "/" + `fallback` is used instead.
std::string XdgBaseFolder(std::string_view value, std::string_view home, std::string_view fallback);

// The places of the program at `executablePath` (a full path), whose folder
// is `folderWritable` by the user, in `env`. Decides only; creates nothing.
Places PlacesFor(std::string_view executablePath, bool folderWritable, const Environment& env);

// The system service's folders (veltrad --service), as systemd gives them in
// its environment: the ini file /etc/veltrad/veltrad.ini, the state folder
// $STATE_DIRECTORY (StateDirectory=veltrad: /var/lib/veltrad) and the log
// folder $LOGS_DIRECTORY (LogsDirectory=veltrad: /var/log/veltrad). A value
// that is not one full path (unset, relative, or several joined with ':')
// gives that default. Never portable.
struct ServiceEnvironment {
  std::string stateDirectory;  // $STATE_DIRECTORY as set; empty when unset
  std::string logsDirectory;   // $LOGS_DIRECTORY as set; empty when unset
};
inline constexpr char kServiceIniFile[] = "/etc/veltrad/veltrad.ini";
inline constexpr char kServiceStateFolder[] = "/var/lib/veltrad";
inline constexpr char kServiceLogFolder[] = "/var/log/veltrad";
Places ServicePlacesFor(const ServiceEnvironment& env);

// ServicePlacesFor the process's environment.
Places ServicePlaces();

// Creates `folder` and each missing folder above it with mode 0700; folders
// that exist are left as they are. Fails when one cannot be made or a path
// on the way is not a folder.
platform::Error MakePrivateFolders(const std::string& folder);

// The process's environment; fails (ENOENT on "HOME") only when neither $HOME
// nor the password file gives a home folder.
platform::Error ReadEnvironment(Environment& env);

// The places of the running program: its executable, whether the effective
// user can write the executable's folder, and its environment. Creates
// nothing.
platform::Error ProgramPlaces(Places& places);

// Where the server at `serverExecutable` (a full path) finds its receiver
// veltrad_rp. Installed, the receiver lives in <libexec>/veltrad/, which is
// reached from the server's folder by the relative path of the install
// layout (<bin>/../libexec/veltrad); it is used when `isProgram` says a
// program is there. Otherwise (a build or portable folder) the receiver is
// beside the server. No other place, neither the search path nor the current
// folder, is ever looked at.
std::string ReceiverPathFor(std::string_view serverExecutable,
                            const std::function<bool(const std::string& path)>& isProgram);

// The receiver's path for the running server: ReceiverPathFor with its own
// executable, taking a regular file that the user may execute as a program.
platform::Error ProgramReceiverPath(std::string& path);

}  // namespace places
