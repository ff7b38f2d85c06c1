// Opening a file by name so that what is opened is the kind of file meant.
//
// A folder that other users can write to (a shared log folder, the current
// folder of a program started from somewhere odd) lets them put something in
// the place of a file the program is about to open: a symbolic link to a file
// they could not write themselves, a FIFO that holds the open until they read
// from it, a file of their own that then receives what the program writes.
// The opens here take no symbolic link as the last part of the name where the
// program writes, never wait for a FIFO's other end (O_NONBLOCK, cleared
// again once the file is known to be regular), and look at what they opened
// before handing it over.
//
// A refusal names the step that refused it, with these error numbers:
//   ELOOP   "open"   the name is a symbolic link (what O_NOFOLLOW says; also
//                    where the kernel said EACCES for a link of another user)
//   ENXIO   "open"   a FIFO with nobody at its other end, a socket (what the
//                    non-blocking open says)
//   EISDIR  "open"   a folder, opened for writing
//   EISDIR  "fstat"  a folder, opened for reading
//   ENXIO   "fstat"  anything else that is not a regular file: a FIFO that
//                    someone reads, a device (the same number as the FIFO the
//                    open refused)
//   EPERM   "fstat"  a regular file of another user
// Every other failure is the failed call's own, with the path.
#pragma once

#include <cstddef>
#include <string>

#include "platform/error.h"
#include "platform/unique_fd.h"

namespace platform {

// Opens `path` for writing with the open(2) `flags` (O_WRONLY or O_RDWR, and
// O_CREAT, O_APPEND as wanted; O_NOFOLLOW, O_NONBLOCK and O_CLOEXEC are added)
// and `mode` for a new file (less the umask), and keeps it only when it is a
// regular file owned by the process's effective user. The descriptor is
// blocking again and not inherited by child processes. With O_RDONLY it opens
// a file of this user's own for reading the same way (the history's day
// files: what the server wrote, never what another user put in their place).
Error OpenOwnFile(const std::string& path, int flags, unsigned mode, UniqueFd& fd);

// Opens an existing `path` read-only as OpenOwnFile does (no symbolic link,
// no wait for a FIFO, only a regular file), whoever owns it: the files of
// another user's folder that this one may read (a service's log folder,
// readable by its group), never written.
Error OpenReadableFile(const std::string& path, UniqueFd& fd);

// Opens an existing `path` read-only (following symbolic links: the user chose
// the name) and keeps it only when it is a regular file, whoever owns it. A
// FIFO is refused without waiting for a writer. Reads from the descriptor
// never wait for data: a regular file has it.
Error OpenRegularFile(const std::string& path, UniqueFd& fd);

// Reads all of the existing `path`, opened as OpenRegularFile opens it, into
// `content` when it holds at most `limit` bytes: a file a setting names, which
// may be anything the user typed. Fails as OpenRegularFile does, in "read",
// or with EFBIG ("read", path) for a file larger than `limit`, of which no
// more than `limit` bytes are read: a device without end (/dev/zero) never
// fills the memory. `content` is left as it was on failure.
Error ReadRegularFile(const std::string& path, std::size_t limit, std::string& content);

// Why a refusal of ReadRegularFile refused its file (whatever call a caller
// renamed it to, the path kept), as words to follow the file's name: "is a
// FIFO, not a regular file" (or a device, a socket), "is a folder", "is
// larger than 4 MiB" (`limit` as given to the read); empty for any other
// failure, which its own Describe() says best. The kind is looked up again
// for the words, so a name replaced meanwhile reads as "is not a regular
// file".
std::string RefusalReason(const Error& err, std::size_t limit);

// Whether `err` is one of the refusals above: the name held something other
// than the file meant, as opposed to a name that could not be opened at all
// (missing, no permission, full disk).
bool IsRefusedFile(const Error& err);

}  // namespace platform
