// "Start at login": the server's entry in the user's autostart folder,
// $XDG_CONFIG_HOME/autostart/veltrad.desktop, from which the desktop session
// starts the program at login. Whether the entry is there is the whole
// setting; nothing of it is kept in the ini file.
#pragma once

#include <string>
#include <string_view>

#include "common/file_places.h"
#include "platform/error.h"

namespace autostart {

// The entry's path in `env` (an unset, empty or relative XDG_CONFIG_HOME
// stands for ~/.config).
std::string EntryPath(const places::Environment& env);

// The value of the entry's Exec key that runs `executable` without
// arguments. A path with a blank or another character that the command line
// of an entry reserves is put in double quotes, with a backslash before each
// '"', '`', '$' and '\' in it; then, since the value is a string, every
// backslash is doubled; last, every '%' is written "%%" so that none reads as
// a field code. Fails with EINVAL ("ExecValue") for a path that is not a full
// one or that holds a control character, a line break above all: no entry
// can hold it.
platform::Error ExecValue(std::string_view executable, std::string& value);

// The whole entry that starts `executable`; fails as ExecValue.
platform::Error EntryText(std::string_view executable, std::string& text);

// Writes the entry at `entryPath` for `executable`. Missing folders above it
// are made with mode 0700, as the user's configuration folders should be.
// The entry itself appears whole, through a temporary file and a rename.
platform::Error WriteEntry(const std::string& entryPath, std::string_view executable);

// Removes the entry; one that is not there is fine.
platform::Error RemoveEntry(const std::string& entryPath);

// Whether there is an entry at `entryPath` (whatever is at that name counts).
platform::Error EntryExists(const std::string& entryPath, bool& exists);

// The running program's entry path, from the process's environment.
platform::Error OwnEntryPath(std::string& entryPath);

// Writes the entry at `entryPath` for the running program's own executable.
platform::Error WriteOwnEntry(const std::string& entryPath);

}  // namespace autostart
