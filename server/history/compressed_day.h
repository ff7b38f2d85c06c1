// A compressed day read as a plain one: its "log-YYYY-MM-DD.log.gz" (zlib's
// gzip format, one member or several one after the other) is inflated into
// an unlinked file of the user's cache folder, followed by the plain file of
// the same day when it has one, and that file is mapped and indexed as a day
// file is (LineIndex). The inflated bytes go to the disk, never to memory: a
// day of a gigabyte costs its page cache, not a gigabyte of the program's.
//
// The cache folder is "$XDG_CACHE_HOME/veltrad" (when it is an absolute
// path), else "~/.cache/veltrad", made and kept private (0700). The file in
// it has no name (O_TMPFILE, or a name removed at once where the file system
// has none of those): it goes when the day is closed, and nothing of it stays
// after a crash.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/unique_fd.h"
#include "server/history/day_file.h"
#include "server/history/day_list.h"

namespace server::history {

// What a day inflates to at most: far more than any day the server writes,
// and a stop for a file made to fill the disk.
constexpr std::uint64_t kInflatedMax = std::uint64_t{64} << 30;

// The cache folder, made when missing (its parents too) and checked: a
// folder of this user that nobody else may enter (a wider mode is narrowed
// to 0700). Fails in "mkdir", "lstat" or "chmod" on it; ENOTDIR when it is
// no folder, EPERM when it belongs to another user; "getpwuid" without a
// home folder.
platform::Error CacheFolder(std::string& folder);

// A new, nameless file in `folder` to read and write (0600).
platform::Error CreateUnlinkedFile(const std::string& folder, platform::UniqueFd& fd);

// The parts of a compressed day, opened (DayFile::Open: the server's own
// regular files only, or any owner's with FileOwner::Any), and the file it
// inflates into.
struct CompressedDay {
  DayFile gzip;
  DayFile plain;            // not open() when the day has no plain file
  DayFile spool;            // the nameless file, mapped `limit` bytes ahead
  std::uint64_t limit = 0;  // the bytes it may take: kInflatedMax or the cache folder's free space
};

// Opens `day` (which has `compressed`): its files, the cache folder, the
// spool. The first failure, with the path it concerns.
platform::Error OpenCompressedDay(const DayEntry& day, CompressedDay& opened, FileOwner owner = FileOwner::Self);

// One gzip stream inflated piece by piece.
class Inflater {
 public:
  enum class Step {
    More,    // `in` is used up: give the next bytes of the file
    Output,  // `out` holds inflated bytes (and `in` may hold more)
    Failed,  // not gzip, or damaged: error() says what zlib found
  };

  Inflater();
  ~Inflater();
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  // Inflates from `in` (what is taken is removed from its front) into `out`
  // (cleared first, at most `room` bytes). A new member that follows the end
  // of one is read on. Failed leaves in `out` what came before the damage.
  Step Next(std::string_view& in, std::vector<char>& out, std::size_t room);
  // Whether the bytes taken so far end at the end of a member: the stream
  // may end here. False before the first member is whole.
  bool AtEnd() const { return atEnd_; }
  // Whether the first member's header was read: false means what was given
  // is no gzip at all.
  bool SawHeader() const { return sawHeader_; }
  // Whether bytes after a whole member are being read as the next one's
  // header, not yet whole: a failure there is bytes that are not gzip after
  // the end (gzip itself ignores them with a warning), not damage.
  bool AfterMember() const;
  const std::string& error() const { return error_; }

 private:
  struct State;  // zlib's, kept out of this header
  std::unique_ptr<State> state_;
  bool atEnd_ = false;
  bool sawHeader_ = false;
  int members_ = 0;  // the members read to their end
  std::uint64_t taken_ = 0;
  std::string error_;
};

}  // namespace server::history
