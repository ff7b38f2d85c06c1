// Files that are appended to and closed again at once: the daily log files and
// the debug trace. One call per step, so that the callers can trace each step.
// Every call returns an Error naming its system call ("open", "fstat" or
// "fcntl" with the path, "lseek", "write", "close"); a call on a descriptor that is not open fails
// with EBADF, as the platform call itself would.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/unique_fd.h"

namespace platform {

// Creates `folder` and each of its missing parents with exactly `mode` (the
// umask does not narrow it: each folder made is set to it, "chmod"): private
// to its owner unless the caller says otherwise, since the files in it hold
// what others sent. Folders that exist already keep their mode. A part that
// exists but is no folder fails, at the latest when the next part below it is
// made ("mkdir" and that part, ENOTDIR), or at the open of a file in it.
Error CreateFolders(const std::string& folder, unsigned mode = 0700);

// Whether users other than its owner may put names into `folder` (stat(2),
// following a symbolic link to it): its group or others may write to it,
// sticky bit or not. Then they can put anything at the name of a file the
// program is about to make (tomorrow's log file); the opens of
// checked_open.h refuse what they put there, but that is all they can do.
// The sticky bit only keeps them from removing or renaming the names of
// others. `mode` gets the folder's permission bits (07777). Fails as stat
// does ("stat", folder).
Error FolderWritableByOthers(const std::string& folder, bool& writable, unsigned& mode);

// Opens `path` for writing at its end (O_APPEND), creating it with `mode`
// less the umask (private unless the caller says otherwise) when missing; a
// file that exists keeps its mode. Only when it is a regular file of the
// process's effective user: a symbolic link, a FIFO, a folder or another
// user's file in its place is refused as OpenOwnFile (checked_open.h) says.
// The descriptor is not inherited by child processes.
Error OpenFileForAppend(const std::string& path, UniqueFd& fd, unsigned mode = 0600);

// Moves to the end of the file.
Error SeekToEnd(const UniqueFd& fd);

// Writes all of `data`, going on after short writes, until it is written or a
// write fails. `written` is the number of bytes that reached the file, also
// when the result is an error (a full disk takes the beginning and refuses
// the rest).
Error WriteAll(const UniqueFd& fd, std::string_view data, std::size_t& written);

// The same for `first` followed by `second`, with one writev for both (and
// more only after a short write): two pieces of memory that are one text to
// the file, such as lines that cross the end of a ring. The error names
// "writev".
Error WriteAll(const UniqueFd& fd, std::string_view first, std::string_view second, std::size_t& written);

// Writes all of `data` at `offset` (pwrite), going on after short writes;
// `written` as above. Fails in "write" on `path`.
Error WriteAllAt(const UniqueFd& fd, std::uint64_t offset, std::string_view data, std::size_t& written,
                 const std::string& path);

// Closes the descriptor and reports what close() said; `fd` is empty after.
Error CloseFile(UniqueFd& fd);

}  // namespace platform
