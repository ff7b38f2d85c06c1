/*
 * Prepares a gzip-compressed log day for reading and inflates gzip data in pieces.
 * OpenCompressedDay() opens the day's files, has CacheFolder() find and check the folder, and
 * gives a nameless file there to a DayFile, mapped up to a limit; it inflates nothing itself.
 * Inflater does that, one piece per call of Next(), and keeps zlib's state between the calls.
 */
#include "server/history/compressed_day.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <utility>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <zlib.h>

#include "platform/append_file.h"

namespace server::history {

namespace {

// An absolute `name` from the environment, without its trailing slashes; else empty.
std::string AbsoluteEnv(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') return {};
  // The size test in the loop keeps the root folder: "/tmp//" becomes "/tmp", but "/" stays.
  std::string path(value);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

platform::Error HomeFolder(std::string& home) {
  home = AbsoluteEnv("HOME");
  if (!home.empty()) return platform::Error();
  passwd entry{};
  passwd* found = nullptr;
  // The strings that `entry` points to lie in this buffer, so the folder is copied into `home`
  // before the return.
  std::vector<char> buffer(16384);
  const int rc = getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found);
  if (found == nullptr || entry.pw_dir == nullptr || entry.pw_dir[0] != '/') {
    // getpwuid_r() returns 0 with a null result for a user it does not find; ENOENT stands for
    // that case.
    return platform::Error(rc != 0 ? rc : ENOENT, "getpwuid");
  }
  home = entry.pw_dir;
  return platform::Error();
}

}  // namespace

platform::Error CacheFolder(std::string& folder) {
  std::string cache = AbsoluteEnv("XDG_CACHE_HOME");
  if (cache.empty()) {
    std::string home;
    if (platform::Error err = HomeFolder(home); !err.ok()) return err;
    cache = home + "/.cache";
  }
  folder = cache + "/veltrad";
  if (platform::Error err = platform::CreateFolders(folder, 0700); !err.ok()) return err;
  struct stat st {};
  // lstat, not stat: a symbolic link at this name is seen as a link and ends in ENOTDIR.
  if (lstat(folder.c_str(), &st) != 0) return platform::Error::FromErrno("lstat", folder);
  if (!S_ISDIR(st.st_mode)) return platform::Error(ENOTDIR, "lstat", folder);
  if (st.st_uid != geteuid()) return platform::Error(EPERM, "lstat", folder);
  // Only the bits of group and others matter: 0750 & 077 leaves 050, so the mode is narrowed.
  if ((st.st_mode & 077) != 0 && chmod(folder.c_str(), 0700) != 0) return platform::Error::FromErrno("chmod", folder);
  return platform::Error();
}

platform::Error CreateUnlinkedFile(const std::string& folder, platform::UniqueFd& fd) {
  platform::UniqueFd made(open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (made.valid()) {
    fd = std::move(made);
    return platform::Error();
  }
  // A file system without nameless files: a name of its own, removed at once.
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return platform::Error::FromErrno("open", folder);
  std::string name = folder + "/.inflated-XXXXXX";
  // mkostemp() replaces the six X's in `name` itself, so unlink() below gets the name that was
  // really made.
  made = platform::UniqueFd(mkostemp(name.data(), O_CLOEXEC));
  if (!made.valid()) return platform::Error::FromErrno("mkostemp", name);
  if (unlink(name.c_str()) != 0) return platform::Error::FromErrno("unlink", name);
  fd = std::move(made);
  return platform::Error();
}

platform::Error OpenCompressedDay(const DayEntry& day, CompressedDay& opened, FileOwner owner) {
  if (platform::Error err = opened.gzip.Open(day.compressed, owner); !err.ok()) return err;
  if (!day.path.empty()) {
    if (platform::Error err = opened.plain.Open(day.path, owner); !err.ok()) return err;
  }
  std::string folder;
  if (platform::Error err = CacheFolder(folder); !err.ok()) return err;
  struct statvfs fs {};
  if (statvfs(folder.c_str(), &fs) != 0) return platform::Error::FromErrno("statvfs", folder);
  // f_bavail counts blocks of f_frsize bytes: 1,000,000 blocks of 4096 are 4,096,000,000 bytes,
  // less than kInflatedMax, and become the limit.
  const std::uint64_t free = static_cast<std::uint64_t>(fs.f_bavail) * static_cast<std::uint64_t>(fs.f_frsize);
  opened.limit = std::min(kInflatedMax, free);
  platform::UniqueFd fd;
  if (platform::Error err = CreateUnlinkedFile(folder, fd); !err.ok()) return err;
  // Mapped as far as it may grow: the place of the bytes never moves while
  // they are read on other threads.
  return opened.spool.AdoptSpool(std::move(fd), day.compressed, opened.limit);
}

// zlib keeps the address of `header` after inflateGetHeader() and writes there while it inflates,
// so both structures live in one heap object that does not move.
struct Inflater::State {
  z_stream stream{};
  gz_header header{};
};

Inflater::Inflater() : state_(std::make_unique<State>()) {
  // 16 + 15: gzip's wrapper only, the largest window.
  if (inflateInit2(&state_->stream, 16 + MAX_WBITS) != Z_OK) {
    error_ = "zlib cannot start";
    // An empty state_ marks a stream that never started: Next() then fails at once and the
    // destructor skips inflateEnd().
    state_.reset();
    return;
  }
  inflateGetHeader(&state_->stream, &state_->header);
}

Inflater::~Inflater() {
  if (state_ != nullptr) inflateEnd(&state_->stream);
}

// zlib sets `done` to 1 once a header is complete. Right after a member's end it is still 1, so
// this turns true only when Next() has begun on the bytes that follow.
bool Inflater::AfterMember() const { return members_ > 0 && state_ != nullptr && state_->header.done != 1; }

Inflater::Step Inflater::Next(std::string_view& in, std::vector<char>& out, std::size_t room) {
  out.clear();
  if (state_ == nullptr) return Step::Failed;
  // Returns before the reset below, so that AtEnd() stays true when the input stops at a member's
  // end.
  if (in.empty()) return Step::More;
  z_stream& z = state_->stream;
  if (atEnd_) {
    // Another member follows.
    inflateReset(&z);
    // inflateReset() also forgets where the header should go, so the cleared structure is
    // registered again.
    state_->header = gz_header{};
    inflateGetHeader(&z, &state_->header);
    atEnd_ = false;
  }
  out.resize(room);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  // avail_in is narrower than size_t, so a huge input is taken in parts; what is not consumed
  // stays in `in` for the next call.
  z.avail_in = static_cast<uInt>(std::min<std::size_t>(in.size(), 1u << 30));
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(std::min<std::size_t>(room, 1u << 30));
  const uInt given = z.avail_in;
  const int rc = inflate(&z, Z_NO_FLUSH);
  const std::size_t took = given - z.avail_in;
  in.remove_prefix(took);
  taken_ += took;
  out.resize(room - z.avail_out);
  if (state_->header.done == 1) sawHeader_ = true;
  switch (rc) {
    case Z_STREAM_END:
      atEnd_ = true;
      ++members_;
      break;
    case Z_OK:
    case Z_BUF_ERROR: break;  // no progress possible: more input wanted
    case Z_NEED_DICT:
    case Z_DATA_ERROR:
    case Z_MEM_ERROR:
    default: error_ = z.msg != nullptr ? z.msg : "zlib error " + std::to_string(rc); return Step::Failed;
  }
  if (!out.empty()) return Step::Output;
  return Step::More;
}

}  // namespace server::history
