/*
 * Names, lists, reads and removes the numbered files of a spool folder. PieceName and PieceNumber
 * are inverses, and ListPieces picks its files by PieceNumber, so a change to the name format must
 * be made in both. Only PrepareFolder makes the folder or checks its owner and mode; the others
 * take it as they find it. No state is kept between calls.
 */
#include "common/spool/spool_files.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/file_places.h"
#include "platform/checked_open.h"
#include "platform/mapped_file.h"
#include "platform/unique_fd.h"

namespace spool {

namespace {

// The largest 64-bit number, 18446744073709551615, has 20 digits, so every number fits and
// zero-padded names sort in number order.
constexpr std::size_t kDigits = 20;

}  // namespace

std::string PieceName(std::uint64_t number, std::string_view suffix) {
  char digits[kDigits + 1];
  std::snprintf(digits, sizeof digits, "%020llu", static_cast<unsigned long long>(number));
  return std::string(digits, kDigits) + std::string(suffix);
}

std::optional<std::uint64_t> PieceNumber(std::string_view name, std::string_view suffix) {
  if (name.size() != kDigits + suffix.size() || name.substr(kDigits) != suffix) return std::nullopt;
  std::uint64_t number = 0;
  for (std::size_t i = 0; i < kDigits; ++i) {
    const char c = name[i];
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, so the number cannot wrap: after 1844674407370955161 a last digit
    // 5 still fits, while 6 lowers the limit to 1844674407370955160 and is refused.
    if (number > (UINT64_MAX - digit) / 10) return std::nullopt;
    number = number * 10 + digit;
  }
  return number;
}

platform::Error PrepareFolder(const std::string& folder) {
  struct stat st {};
  // The last part is looked at before anything is made: a link there is
  // refused, not followed into whatever it points at.
  if (lstat(folder.c_str(), &st) != 0) {
    if (errno != ENOENT) return platform::Error::FromErrno("lstat", folder);
    if (platform::Error err = places::MakePrivateFolders(folder); !err.ok()) return err;
    // Looked at again because the checks below need the owner and mode of the folder just made.
    if (lstat(folder.c_str(), &st) != 0) return platform::Error::FromErrno("lstat", folder);
  }
  if (S_ISLNK(st.st_mode)) return platform::Error(ELOOP, "lstat", folder);
  if (!S_ISDIR(st.st_mode)) return platform::Error(ENOTDIR, "lstat", folder);
  // Any group or other bit is enough to refuse: 0700 passes, 0750 does not.
  if (st.st_uid != geteuid() || (st.st_mode & 0077) != 0) return platform::Error(EPERM, "lstat", folder);
  return platform::Error();
}

platform::Error ListPieces(const std::string& folder, std::vector<PieceFile>& pieces, std::string_view suffix) {
  pieces.clear();
  const platform::UniqueFd dirFd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dirFd.valid()) return platform::Error::FromErrno("open", folder);
  // The directory stream takes over its descriptor and closedir closes it, so it gets a duplicate;
  // dirFd stays open for the fstatat calls.
  const int listFd = dup(dirFd.get());
  if (listFd < 0) return platform::Error::FromErrno("dup", folder);
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(fdopendir(listFd), closedir);
  if (!dir) {
    // The error is taken before close, which may change errno. A failed fdopendir leaves listFd
    // for us to close.
    const platform::Error err = platform::Error::FromErrno("fdopendir", folder);
    close(listFd);
    return err;
  }
  while (const dirent* entry = readdir(dir.get())) {
    const std::optional<std::uint64_t> number = PieceNumber(entry->d_name, suffix);
    if (!number) continue;
    struct stat st {};
    // Gone meanwhile (the server removed it): not a piece any more.
    if (fstatat(dirFd.get(), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode)) continue;
    pieces.push_back({*number, static_cast<std::uint64_t>(st.st_size)});
  }
  // readdir gives names in no set order, but callers need the order of the lines.
  std::ranges::sort(pieces, {}, &PieceFile::number);
  return platform::Error();
}

platform::Error ReadPiece(const std::string& folder, std::uint64_t number, std::string& content) {
  const std::string path = folder + "/" + PieceName(number);
  platform::UniqueFd fd;
  if (platform::Error err = platform::OpenOwnFile(path, O_RDONLY, 0, fd); !err.ok()) return err;
  struct stat st {};
  if (fstat(fd.get(), &st) != 0) return platform::Error::FromErrno("fstat", path);
  std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t got = 0;
  if (platform::Error err = platform::ReadFullyAt(fd, 0, bytes, got, path); !err.ok()) return err;
  bytes.resize(got);
  // Set only after a complete success, so a failed read leaves the caller's string as it was.
  content = std::move(bytes);
  return platform::Error();
}

platform::Error RemovePiece(const std::string& folder, std::uint64_t number) {
  const std::string path = folder + "/" + PieceName(number);
  if (unlink(path.c_str()) != 0) return platform::Error::FromErrno("unlink", path);
  return platform::Error();
}

std::size_t WholeLinesLength(std::string_view bytes) {
  const std::size_t last = bytes.rfind('\n');
  // The position of the last LF plus one: "a\nbc" gives 2, leaving out the unfinished "bc".
  return last == std::string_view::npos ? 0 : last + 1;
}

}  // namespace spool
