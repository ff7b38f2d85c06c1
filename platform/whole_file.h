// Small files that a program replaces as one piece and another program reads
// (a desktop entry): the reader finds the old file, the new one or none,
// never one half written.
#pragma once

#include <string>
#include <string_view>

#include "platform/error.h"

namespace platform {

// How long a whole file must last: through a crash of the machine (synced
// to the disk, with its folder), or only through the end of the process that
// wrote it (a note in the runtime folder, which is in memory anyway).
enum class WholeFileSync { ToDisk, NoSync };

// Writes `content` to a new hidden temporary file beside `path` (mode `mode`
// less the umask), syncs it (unless NoSync) and renames it to `path`,
// replacing whatever file or symbolic link has that name. The folder must
// exist. On failure the temporary file is gone again and `path` is as it
// was. Errors name the step: "open" (the temporary file), "write", "fsync",
// "close" or "rename".
Error WriteFileWhole(const std::string& path, std::string_view content, unsigned mode,
                     WholeFileSync sync = WholeFileSync::ToDisk);

// Syncs `folder`, so that a rename or a new name in it is durable. A file
// system that cannot sync a folder (EINVAL) is no failure: the rename has
// happened all the same. Fails in "open" or "fsync".
Error SyncFolder(const std::string& folder);

// Sets the modification time of the existing `path` to now, so that a reader
// that judges a file by its age sees that its writer is still there. Fails
// as utimensat does.
Error TouchFile(const std::string& path);

// Removes the name `path` (a symbolic link itself, not what it points to).
// A name that is not there is success, also when a part of the path is no
// folder (ENOTDIR): the name is gone either way. Fails as unlink does.
Error RemoveName(const std::string& path);

// Whether anything has the name `path`: a file, a folder, a symbolic link
// even when it points nowhere. A missing name (ENOENT, ENOTDIR) is false;
// other failures of lstat (EACCES) are errors, since the answer is unknown.
Error NameExists(const std::string& path, bool& exists);

}  // namespace platform
