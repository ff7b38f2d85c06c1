// The runtime folder: the namespace of every named object the programs share.
//
// Window sockets, single-instance lock files and the shared memory's name all
// live in (or derive from) one folder, so one runtime folder is one namespace,
// like one desktop session: "$XDG_RUNTIME_DIR/veltrad" when that variable is
// set, else "/tmp/veltrad-<uid>". Tests give each group of programs its own
// XDG_RUNTIME_DIR and so never meet a running server.
#pragma once

#include <string>
#include <string_view>

#include "platform/error.h"

namespace platform {

// The folder's path; does not touch the file system.
std::string RuntimeDirPath();

// Creates the folder (mode 0700) when missing and checks that it is a real
// folder owned by this user that nobody else may enter. Sets `path`, or fails
// in "mkdir" or "lstat" on the folder: ENOTDIR when it is no folder (a
// symbolic link included), EPERM when it is not private.
Error EnsureRuntimeDir(std::string& path);

// "<runtime folder>/<name>" after EnsureRuntimeDir; fails as that does.
Error RuntimePath(std::string_view name, std::string& path);

// The POSIX shared-memory name ("/veltrad.<hash>.<name>") that stands for the
// named object `name` inside this runtime folder: shared memory has one flat
// namespace, so the folder's path is folded into the name.
std::string SharedMemoryName(std::string_view name);

}  // namespace platform
