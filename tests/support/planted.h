// What another user can put at a name in a folder they may write to, before
// a program opens that name to write: the tests of the opens that must leave
// it alone plant it, check that it is untouched, and take it away again.
//
// A symbolic link points to "<name>.target", a private file (0600, "private
// data\n") of the test's user, root when the tests run as root; another user's
// file belongs to "nobody" and holds "their data\n". FIFOs have no reader, so
// an open that waited for one would hang the test.
#pragma once

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include <pwd.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "file_text.h"

enum class Planted { SymbolicLink, Fifo, Folder, OtherUsersFile };

inline const char* NameOf(Planted kind) {
  switch (kind) {
    case Planted::SymbolicLink: return "SymbolicLink";
    case Planted::Fifo: return "Fifo";
    case Planted::Folder: return "Folder";
    case Planted::OtherUsersFile: return "OtherUsersFile";
  }
  return "?";
}

inline void PrintTo(Planted kind, std::ostream* os) { *os << NameOf(kind); }

// The user "nobody", when this process may hand files to it (root).
inline std::optional<uid_t> OtherUser() {
  if (geteuid() != 0) return std::nullopt;
  const passwd* nobody = getpwnam("nobody");
  if (nobody == nullptr || nobody->pw_uid == 0) return std::nullopt;
  return nobody->pw_uid;
}

inline constexpr char kPrivateData[] = "private data\n";
inline constexpr char kTheirData[] = "their data\n";

// Puts `kind` at `path`. False, with nothing made, when it needs another user
// and there is none to be had (not root).
inline bool Plant(Planted kind, const std::string& path) {
  switch (kind) {
    case Planted::SymbolicLink:
      WriteFile(path + ".target", kPrivateData);
      std::filesystem::permissions(path + ".target",
                                   std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
      std::filesystem::create_symlink(path + ".target", path);
      return true;
    case Planted::Fifo: return mkfifo(path.c_str(), 0666) == 0;
    case Planted::Folder: return std::filesystem::create_directory(path);
    case Planted::OtherUsersFile: {
      const std::optional<uid_t> other = OtherUser();
      if (!other) return false;
      WriteFile(path, kTheirData);
      return chmod(path.c_str(), 0666) == 0 && chown(path.c_str(), *other, static_cast<gid_t>(-1)) == 0;
    }
  }
  return false;
}

// Whether what Plant put at `path` is still there as it was made.
inline bool Untouched(Planted kind, const std::string& path) {
  namespace fs = std::filesystem;
  const fs::file_status st = fs::symlink_status(path);
  switch (kind) {
    case Planted::SymbolicLink:
      return fs::is_symlink(st) && ReadFile(path + ".target") == kPrivateData &&
             fs::status(path + ".target").permissions() == (fs::perms::owner_read | fs::perms::owner_write);
    case Planted::Fifo: return fs::is_fifo(st);
    case Planted::Folder: return fs::is_directory(st) && fs::is_empty(path);
    case Planted::OtherUsersFile: return fs::is_regular_file(st) && ReadFile(path) == kTheirData;
  }
  return false;
}

// Takes it away, the link's target too: the name is free again.
inline void Unplant(Planted kind, const std::string& path) {
  std::filesystem::remove(path);
  if (kind == Planted::SymbolicLink) std::filesystem::remove(path + ".target");
}
