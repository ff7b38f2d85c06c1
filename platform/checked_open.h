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

#include <string>

#include "platform/error.h"
#include "platform/unique_fd.h"

namespace platform {

// Opens `path` for writing with the open(2) `flags` (O_WRONLY or O_RDWR, and
// O_CREAT, O_APPEND as wanted; O_NOFOLLOW, O_NONBLOCK and O_CLOEXEC are added)
// and `mode` for a new file (less the umask), and keeps it only when it is a
// regular file owned by the process's effective user. The descriptor is
// blocking again and not inherited by child processes.
Error OpenOwnFile(const std::string& path, int flags, unsigned mode, UniqueFd& fd);

// Opens an existing `path` read-only (following symbolic links: the user chose
// the name) and keeps it only when it is a regular file, whoever owns it. A
// FIFO is refused without waiting for a writer. Reads from the descriptor
// never wait for data: a regular file has it.
Error OpenRegularFile(const std::string& path, UniqueFd& fd);

// Whether `err` is one of the refusals above: the name held something other
// than the file meant, as opposed to a name that could not be opened at all
// (missing, no permission, full disk).
bool IsRefusedFile(const Error& err);

}  // namespace platform
