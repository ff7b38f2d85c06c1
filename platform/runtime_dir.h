// The runtime folder: the namespace of every named object the programs share.
//
// Window sockets, single-instance lock files and the ring's shared memory all
// live in (or are found through) one folder, so one runtime folder is one
// namespace, like one desktop session: "$XDG_RUNTIME_DIR/veltrad" when that
// variable is set, else "/tmp/veltrad-<uid>". Tests give each group of
// programs its own XDG_RUNTIME_DIR and so never meet a running server.
//
// The folder must be a real folder of this user that nobody else may enter.
// XDG_RUNTIME_DIR is the session's own folder, which only its user can write
// to, so a folder there that fails the check is this user's own doing: it is
// refused, and the error says why. /tmp is everybody's: another user may
// take "/tmp/veltrad-<uid>" first (or plant a link there). Such a folder is
// never used; the programs meet in "$HOME/.cache/veltrad-runtime" instead
// (made 0700 and checked the same way), so nobody else can keep them from
// starting. Every program of the user makes the same choice, as each looks
// at the same folders.
//
// A system service is given a folder of its own by systemd (RuntimeDirectory=,
// /run/veltrad), named in $RUNTIME_DIRECTORY, which its children inherit:
// when that variable holds one full path, that folder is the runtime folder
// itself, of the service and its receiver alike. It may let its group in
// (RuntimeDirectoryMode=0750, so that the group reads the status file), but
// not write; everything else in it is made 0600 all the same.
#pragma once

#include <string>
#include <string_view>

#include "platform/error.h"

namespace platform {

// The usual folder's path (above: the service's own folder first); does not
// touch the file system.
std::string RuntimeDirPath();

// The folder in use, and why the usual one is not, when it is not.
struct RuntimeDir {
  std::string path;
  // Empty when `path` is the usual folder. Else the step that refused the
  // usual folder, its path and why: "lstat /tmp/veltrad-0: owned by another
  // user (uid 65534)", "lstat /tmp/veltrad-0: others may enter it (mode
  // 0755)", "lstat /tmp/veltrad-0: not a folder", or a failed call's
  // Error::Describe().
  std::string refused;
};

// Creates the folder in use (mode 0700) when missing, checks it and fills
// `dir`. Fails in "mkdir" or "lstat" on the folder: ENOTDIR when it is no
// folder (a symbolic link included), EPERM when it is not this user's or
// others may enter it. Without XDG_RUNTIME_DIR such a failure of the /tmp
// folder moves on to the one in the home folder; only when that fails too
// does this fail (with its error, "getpwuid" when there is no home at all),
// and `dir.refused` still says why the /tmp folder was not used.
Error FindRuntimeDir(RuntimeDir& dir);

// FindRuntimeDir's path alone.
Error EnsureRuntimeDir(std::string& path);

// "<runtime folder>/<name>" after EnsureRuntimeDir; fails as that does.
Error RuntimePath(std::string_view name, std::string& path);

}  // namespace platform
