/*
 * Keeps the daily log files within the rules for age, compression and total size. RunUpkeep opens
 * the log folder and the senders' folders in it and runs one Upkeep on each, which lists the days,
 * clears leftover .part files, removes old days and compresses what remains. The bound on the
 * bytes comes last, across all folders together. One report is shared by all of them; its stopped
 * flag, once set, ends the remaining work. Files are reached through open folder descriptors, and
 * a plain file goes only after its complete .gz is in place.
 */
#include "server/upkeep/log_upkeep.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <thread>

#include <QLocale>
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include "common/syslog/log_line.h"
#include "platform/append_file.h"
#include "platform/error.h"
#include "platform/unique_fd.h"
#include "platform/whole_file.h"
#include "server/history/day_list.h"

namespace server::upkeep {
namespace {

using std::chrono::sys_days;
using std::chrono::year_month_day;

// 1 MiB: the most that one read takes, and so the amount of work between two rests of Pace.
constexpr std::size_t kPiece = std::size_t{1} << 20;
constexpr std::string_view kPartTail = ".part";

std::string SizeText(std::uint64_t bytes) {
  // The C locale keeps the text the same whatever the user's language: 1536 bytes give "1.50 KiB".
  return QLocale::c().formattedDataSize(static_cast<qint64>(bytes)).toStdString();
}

// One file of a day, as the folder's listing found it.
struct DayName {
  std::string name;
  ino_t inode = 0;
  std::uint64_t size = 0;
};

// A day can have several of these at once: a plain file beside a .gz after a stop or a late line,
// and a .part after a compression that was cut short.
struct Day {
  std::optional<DayName> plain;
  std::optional<DayName> compressed;
  std::optional<DayName> part;
  std::uint64_t Bytes() const {
    return (plain ? plain->size : 0) + (compressed ? compressed->size : 0) + (part ? part->size : 0);
  }
};

// A file of the server's own in the folder, without following a link.
bool OwnRegular(int folder, const std::string& name, struct stat& st) {
  return ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
         st.st_uid == ::geteuid();
}

std::map<sys_days, Day> ListOwnDays(int folder, std::vector<std::string>& problems, const std::string& path) {
  std::map<sys_days, Day> days;
  // The listing gets a descriptor of its own, because fdopendir takes it over and closedir closes
  // it; the caller's descriptor stays open for the work that follows.
  const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) {
    problems.push_back(platform::Error::FromErrno("open", path).Describe());
    return days;
  }
  DIR* dir = ::fdopendir(listing);
  if (dir == nullptr) {
    // Described before the close below, which could change errno.
    problems.push_back(platform::Error::FromErrno("opendir", path).Describe());
    ::close(listing);
    return days;
  }
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    std::optional<DayName> Day::*slot = nullptr;
    std::optional<year_month_day> date;
    // The name decides the kind, and names that fit none of the three are skipped. The .part form
    // is a compressed name with the tail added, as Compress builds it.
    if ((date = history::DayOfFileName(name))) {
      slot = &Day::plain;
    } else if ((date = history::DayOfCompressedName(name))) {
      slot = &Day::compressed;
    } else if (name.ends_with(kPartTail) && (date = history::DayOfCompressedName(
                                                 std::string_view(name).substr(0, name.size() - kPartTail.size())))) {
      slot = &Day::part;
    } else {
      continue;
    }
    struct stat st;
    // Links, folders and files of another user are left out here, so the later steps neither
    // remove nor compress them.
    if (!OwnRegular(folder, name, st)) continue;
    days[sys_days(*date)].*slot = DayName{name, st.st_ino, static_cast<std::uint64_t>(st.st_size)};
  }
  ::closedir(dir);
  return days;
}

// The senders' folders in the log folder (a file per sender): real folders,
// no link, of a host folder's name.
std::vector<std::string> HostFolders(int folder) {
  std::vector<std::string> hosts;
  const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return hosts;
  DIR* dir = ::fdopendir(listing);
  if (dir == nullptr) {
    ::close(listing);
    return hosts;
  }
  while (const dirent* entry = ::readdir(dir)) {
    struct stat st;
    // The type is asked without following links, so a link to a folder does not count as one.
    if (IsHostFolderName(entry->d_name) && ::fstatat(folder, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISDIR(st.st_mode)) {
      hosts.emplace_back(entry->d_name);
    }
  }
  ::closedir(dir);
  // readdir promises no order. Sorted, the folders are handled alike in each run, and days of the
  // same date are removed in a fixed order.
  std::sort(hosts.begin(), hosts.end());
  return hosts;
}

// The CRC-32 and the size (mod 2^32) of the last member of a .gz, from its
// last eight bytes.
bool GzipTrailer(int folder, const std::string& name, std::uint32_t& crc, std::uint32_t& size) {
  // O_NONBLOCK keeps the open from hanging should the name have become a pipe; the check after it
  // then turns the pipe away.
  platform::UniqueFd fd(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return false;
  struct stat st;
  // A gzip member takes at least 18 bytes, 10 of header and 8 of trailer, so anything shorter has
  // no trailer to read.
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 18) return false;
  std::array<unsigned char, 8> tail{};
  if (::pread(fd.get(), tail.data(), tail.size(), st.st_size - 8) != 8) return false;
  auto le32 = [&](std::size_t at) {
    // Lowest byte first: 01 02 00 00 gives 0x0201, which is 513. Each byte is widened to 32
    // unsigned bits before its shift, as a shift by 24 could overflow an int.
    return std::uint32_t{tail[at]} | std::uint32_t{tail[at + 1]} << 8 | std::uint32_t{tail[at + 2]} << 16 |
           std::uint32_t{tail[at + 3]} << 24;
  };
  crc = le32(0);
  size = le32(4);
  return true;
}

// Rests as long as the work since `start` took on this thread, so that the
// compression takes at most half of a core.
class Pace {
 public:
  explicit Pace(bool gentle) : gentle_(gentle) {
    // Given the thread's own id, Linux lowers the priority of this thread alone. It is not raised
    // again, so the thread keeps it after the run.
    if (gentle_) ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 19);
    Mark();
  }
  void Rest() {
    if (!gentle_) return;
    // The thread's CPU time is measured, not the clock on the wall: after 30 ms of computing it
    // sleeps 30 ms, while time spent waiting for the disk adds nothing.
    const auto used = ThreadTime() - mark_;
    if (used > std::chrono::nanoseconds::zero()) std::this_thread::sleep_for(used);
    Mark();
  }

 private:
  static std::chrono::nanoseconds ThreadTime() {
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
  }
  void Mark() { mark_ = ThreadTime(); }

  bool gentle_;
  std::chrono::nanoseconds mark_{};
};

class Upkeep {
 public:
  // The path, rules, hooks and report are kept as references and the folder as a bare descriptor;
  // the caller must keep them all alive for as long as this object is used.
  Upkeep(const std::string& path, int folder, const UpkeepRules& rules, year_month_day today, const UpkeepHooks& hooks,
         UpkeepReport& report)
      : path_(path),
        folder_(folder),
        rules_(rules),
        today_(today),
        hooks_(hooks),
        report_(report),
        pace_(hooks.gentle) {}

  // Everything but the bound on the bytes, which RunUpkeep applies across
  // the folders.
  void Run() {
    days_ = ListOwnDays(folder_, report_.problems, path_);
    for (auto& [date, day] : days_) {
      // What a stopped compression left: its .part is of no use.
      if (day.part && Remove(*day.part, false)) day.part.reset();
    }
    // Before the compression, so that no work goes into days about to be removed. With keepDays 7
    // and today the 10th, the 3rd has age 7 and goes, while the 4th stays. Removal empties the Day
    // but leaves it in the map, so the loop's iterators stay good.
    if (rules_.keepDays > 0) {
      for (auto& [date, day] : days_) {
        if (Age(date) >= rules_.keepDays && Age(date) > 0) RemoveDay(day);
      }
    }
    if (rules_.compressDays > 0) {
      for (auto& [date, day] : days_) {
        if (Stopped()) return;
        // Strictly older than the limit: with compressDays 1 yesterday's file stays plain and the
        // one before it is compressed. Days after today have a negative age and are left alone.
        if (day.plain && Age(date) > rules_.compressDays) Compress(day);
      }
    }
  }

  std::map<sys_days, Day>& Days() { return days_; }
  void RemoveDay(Day& day) {
    // A part is forgotten only once its file is gone, so Bytes still counts what could not be
    // removed.
    if (day.plain && Remove(*day.plain, true)) day.plain.reset();
    if (day.compressed && Remove(*day.compressed, true)) day.compressed.reset();
  }

 private:
  int Age(sys_days date) const { return (sys_days(today_) - date).count(); }

  bool Stopped() {
    // The answer is kept in the shared report: after the first yes the hook is not asked again,
    // and RunUpkeep sees it too.
    if (!report_.stopped && hooks_.stopRequested && hooks_.stopRequested()) report_.stopped = true;
    return report_.stopped;
  }

  bool Remove(const DayName& file, bool told) {
    // A file that is already gone counts as removed, since the aim is reached.
    if (::unlinkat(folder_, file.name.c_str(), 0) != 0 && errno != ENOENT) {
      report_.problems.push_back(platform::Error::FromErrno("unlink", path_ + "/" + file.name).Describe());
      return false;
    }
    // Not told for leftovers and for plain files replaced by their .gz: these are no lost days and
    // would make the summary wrong.
    if (told) {
      report_.removed.push_back(file.name);
      report_.removedBytes += file.size;
    }
    return true;
  }

  // Runs the step through the caller's hook, or directly when there is none. False means that the
  // step did not run.
  bool Commit(const std::function<void()>& step) {
    if (hooks_.commit) return hooks_.commit(step);
    step();
    return true;
  }

  // Whether `file` still has the inode and size it had.
  bool Unchanged(const DayName& file) const {
    // The inode shows a file replaced under the same name, the size one that has grown since.
    struct stat st;
    return OwnRegular(folder_, file.name, st) && st.st_ino == file.inode &&
           static_cast<std::uint64_t>(st.st_size) == file.size;
  }

  // Writes the whole new .gz under a .part name, syncs it, and only then renames it and removes
  // the plain file. A stop at any point leaves the plain file or a complete .gz. When the day
  // already has a .gz, its bytes are copied first and the plain file follows as a further gzip
  // member; gunzip reads the members as one text, earlier lines first.
  void Compress(Day& day) {
    const DayName plain = *day.plain;
    const std::string plainPath = path_ + "/" + plain.name;
    platform::UniqueFd in(::openat(folder_, plain.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st;
    if (!in.valid() || ::fstat(in.get(), &st) != 0) {
      report_.problems.push_back(platform::Error::FromErrno("open", plainPath).Describe());
      return;
    }
    // The name may have been given to another file since the listing; that one is left for a later
    // run.
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_ino != plain.inode) return;
    // Taken from the open file, not from the listing, since lines may have been added in between.
    // This size bounds the reading and is what the commit step compares with.
    const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
    const std::string gzName = plain.name + ".gz";
    const std::optional<DayName> gz = day.compressed;

    if (gz && InsideGz(in, size, *gz)) {
      // A stop between the rename and the removal left both.
      FinishRemoval(day, plain, *gz, size);
      return;
    }

    const std::string partName = gzName + std::string(kPartTail);
    // O_EXCL refuses a .part that is still there instead of writing into it. The new file takes
    // the read and write permissions of the plain one, less what the umask removes.
    platform::UniqueFd out(
        ::openat(folder_, partName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, st.st_mode & 0666));
    if (!out.valid()) {
      report_.problems.push_back(platform::Error::FromErrno("open", path_ + "/" + partName).Describe());
      return;
    }
    bool ok = true;
    std::uint64_t written = 0;
    if (gz) ok = CopyGz(*gz, out, written);
    if (ok) ok = Deflate(in, size, out, written, plainPath);
    // The data must be on the disk before the plain file goes; otherwise a power loss could leave
    // neither copy whole.
    if (ok && ::fsync(out.get()) != 0) {
      report_.problems.push_back(platform::Error::FromErrno("fsync", path_ + "/" + partName).Describe());
      ok = false;
    }
    if (ok) {
      // Closing is checked as well, as some file systems report a failed write only then.
      platform::Error closed = platform::CloseFile(out);
      if (!closed.ok()) {
        report_.problems.push_back(closed.Describe());
        ok = false;
      }
    }
    if (!ok) {
      ::unlinkat(folder_, partName.c_str(), 0);
      return;
    }
    if (hooks_.atStep) hooks_.atStep(CompressStep::PartWritten);

    bool committed = false;
    const bool ran = Commit([&] {
      // Where the log files are written: nothing is appended to the plain
      // file between this look and its removal.
      DayName now = plain;
      // The listing's inode with the size that was compressed: a line appended since makes the
      // file longer and puts the day off.
      now.size = size;
      // A known .gz must still be the one that was copied. Where none was known, none may have
      // appeared, because the rename would replace it.
      if (!Unchanged(now) || (gz ? !Unchanged(*gz) : Exists(gzName))) return;
      if (::renameat(folder_, partName.c_str(), folder_, gzName.c_str()) != 0) {
        report_.problems.push_back(platform::Error::FromErrno("rename", path_ + "/" + gzName).Describe());
        return;
      }
      if (hooks_.atStep) hooks_.atStep(CompressStep::Renamed);
      // Stays false when the plain file cannot be removed, so such a day is not reported as
      // compressed.
      committed = Remove(now, false);
    });
    if (!committed) {
      // Put off: the server is closing, a late line came meanwhile, or a
      // step failed (said above). A plain file beside its new .gz is what
      // the next run finishes.
      ::unlinkat(folder_, partName.c_str(), 0);
      if (!ran) report_.stopped = true;
      return;
    }
    // A failure here is only reported; the files have already changed places, and the day counts
    // as compressed.
    if (platform::Error err = platform::SyncFolder(path_); !err.ok()) report_.problems.push_back(err.Describe());
    report_.compressed.push_back(plain.name);
    report_.compressedFrom += size;
    // Only what was added counts: with an old .gz of 300 bytes and 1000 written, 700 are reported.
    report_.compressedTo += written - (gz ? gz->size : 0);
    day.plain.reset();
    // The size is needed for the bound on the bytes. The inode can stay 0, as RemoveDay goes by
    // the name alone.
    day.compressed = DayName{gzName, 0, written};
  }

  bool Exists(const std::string& name) const {
    struct stat st;
    return ::fstatat(folder_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  }

  // Whether the .gz's last member is the plain file's bytes (CRC-32 and size).
  bool InsideGz(const platform::UniqueFd& in, std::uint64_t size, const DayName& gz) {
    std::uint32_t crc = 0;
    std::uint32_t isize = 0;
    // The trailer holds the size modulo 2^32, so a file of 5 GiB has 1 GiB there and the size is
    // cut in the same way. A difference settles it without reading the plain file.
    if (!GzipTrailer(folder_, gz.name, crc, isize) || isize != static_cast<std::uint32_t>(size)) return false;
    uLong sum = crc32(0, nullptr, 0);
    std::vector<unsigned char> buffer(kPiece);
    std::uint64_t at = 0;
    while (at < size) {
      const ssize_t got =
          ::pread(in.get(), buffer.data(), std::min<std::uint64_t>(kPiece, size - at), static_cast<off_t>(at));
      // An error or an early end counts as not inside, and the plain file is then kept.
      if (got <= 0) return false;
      sum = crc32(sum, buffer.data(), static_cast<uInt>(got));
      at += static_cast<std::uint64_t>(got);
      pace_.Rest();
    }
    // An empty plain file skips the loop, and its sum stays 0, the CRC-32 of no bytes.
    return static_cast<std::uint32_t>(sum) == crc;
  }

  void FinishRemoval(Day& day, const DayName& plain, const DayName& gz, std::uint64_t size) {
    bool removed = false;
    Commit([&] {
      DayName now = plain;
      now.size = size;
      // Both files are looked at again within the commit step: the plain one may have gained a
      // line, and the .gz is now the only other copy.
      if (Unchanged(now) && Unchanged(gz)) removed = Remove(now, false);
    });
    if (removed) {
      report_.compressed.push_back(plain.name);
      // No compressed size is added, because this run wrote no .gz.
      report_.compressedFrom += size;
      day.plain.reset();
    }
  }

  bool CopyGz(const DayName& gz, const platform::UniqueFd& out, std::uint64_t& written) {
    platform::UniqueFd in(::openat(folder_, gz.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!in.valid()) {
      report_.problems.push_back(platform::Error::FromErrno("open", path_ + "/" + gz.name).Describe());
      return false;
    }
    std::vector<char> buffer(kPiece);
    std::uint64_t at = 0;
    while (at < gz.size) {
      const ssize_t got =
          ::pread(in.get(), buffer.data(), std::min<std::uint64_t>(kPiece, gz.size - at), static_cast<off_t>(at));
      // An end before the listed size means that the file was cut short. read sets no errno for
      // that, so EIO stands in.
      if (got <= 0) {
        report_.problems.push_back(platform::Error(got < 0 ? errno : EIO, "read", path_ + "/" + gz.name).Describe());
        return false;
      }
      if (!Write(out, std::string_view(buffer.data(), static_cast<std::size_t>(got)), written, gz.name)) return false;
      at += static_cast<std::uint64_t>(got);
    }
    return true;
  }

  bool Write(const platform::UniqueFd& out, std::string_view bytes, std::uint64_t& written, const std::string& name) {
    std::size_t done = 0;
    if (platform::Error err = platform::WriteAll(out, bytes, done); !err.ok()) {
      report_.problems.push_back(path_ + "/" + name + ".part: " + err.Describe());
      return false;
    }
    // The count runs over the copied .gz and the new member together, so it ends as the size of
    // the whole new file.
    written += done;
    return true;
  }

  bool Deflate(const platform::UniqueFd& in, std::uint64_t size, const platform::UniqueFd& out, std::uint64_t& written,
               const std::string& plainPath) {
    // Zeroed, so that zlib uses its own memory functions.
    z_stream z{};
    // 15 window bits and 16 for gzip's wrapper; level 6, as gzip's default.
    if (deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
      report_.problems.push_back(plainPath + ": deflateInit2 failed");
      return false;
    }
    // Frees zlib's state on each way out, and is made only after deflateInit2 has succeeded.
    struct End {
      z_stream& z;
      ~End() { deflateEnd(&z); }
    } end{z};
    std::vector<unsigned char> input(kPiece);
    std::vector<unsigned char> output(kPiece / 2);
    std::uint64_t at = 0;
    const std::string name = plainPath.substr(plainPath.rfind('/') + 1) + ".gz";
    for (;;) {
      // Asked once per piece, so a stop waits for no more than about 1 MiB of work; Compress then
      // deletes the .part.
      if (Stopped()) return false;
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, size - at));
      ssize_t got = 0;
      // Nothing is read for an empty file; the loop still runs once with Z_FINISH and writes a
      // valid, empty gzip member.
      if (want > 0) {
        got = ::pread(in.get(), input.data(), want, static_cast<off_t>(at));
        if (got <= 0) {
          report_.problems.push_back(platform::Error(got < 0 ? errno : EIO, "read", plainPath).Describe());
          return false;
        }
        at += static_cast<std::uint64_t>(got);
      }
      // The piece that reaches the end also finishes the stream. At 2.5 MiB the first two full
      // reads pass Z_NO_FLUSH and the third, of 0.5 MiB, passes Z_FINISH.
      const int flush = at >= size ? Z_FINISH : Z_NO_FLUSH;
      z.next_in = input.data();
      z.avail_in = static_cast<uInt>(got);
      int status = Z_OK;
      // A full output buffer may mean that more is waiting, so deflate is called until it leaves
      // room. By then it has taken in the whole piece, and the input buffer can be used again.
      do {
        z.next_out = output.data();
        z.avail_out = static_cast<uInt>(output.size());
        status = deflate(&z, flush);
        if (status == Z_STREAM_ERROR) {
          report_.problems.push_back(plainPath + ": deflate failed");
          return false;
        }
        const std::size_t have = output.size() - z.avail_out;
        if (have > 0 &&
            !Write(out, std::string_view(reinterpret_cast<const char*>(output.data()), have), written, name)) {
          return false;
        }
      } while (z.avail_out == 0);
      pace_.Rest();
      if (flush == Z_FINISH) return status == Z_STREAM_END;
    }
  }

  const std::string& path_;
  const int folder_;
  const UpkeepRules& rules_;
  const year_month_day today_;
  const UpkeepHooks& hooks_;
  UpkeepReport& report_;
  Pace pace_;
  std::map<sys_days, Day> days_;
};

}  // namespace

std::optional<CompressStep> CompressStepFromText(const char* text) {
  // Checked first, since a string_view must not be made from a null pointer.
  if (text == nullptr) return std::nullopt;
  const std::string_view step = text;
  if (step == "part-written") return CompressStep::PartWritten;
  if (step == "renamed") return CompressStep::Renamed;
  return std::nullopt;
}

// For example "removed 1 day file (2.00 KiB)", with a compressed part after "; " if there is one.
// The text is empty when no file was removed or compressed; problems are not mentioned in it.
std::string UpkeepReport::Summary() const {
  std::string text;
  auto days = [](std::size_t n) { return std::to_string(n) + (n == 1 ? " day file" : " day files"); };
  if (!removed.empty()) text = "removed " + days(removed.size()) + " (" + SizeText(removedBytes) + ")";
  if (!compressed.empty()) {
    if (!text.empty()) text += "; ";
    text += "compressed " + days(compressed.size()) + " (" + SizeText(compressedFrom) + " to " +
            SizeText(compressedTo) + ")";
  }
  return text;
}

UpkeepReport RunUpkeep(const std::string& folder, const UpkeepRules& rules, std::chrono::year_month_day today,
                       const UpkeepHooks& hooks) {
  UpkeepReport report;
  if (!rules.Any() || folder.empty()) return report;
  platform::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) {
    // A folder not made yet has nothing to keep.
    if (errno != ENOENT) report.problems.push_back(platform::Error::FromErrno("open", folder).Describe());
    return report;
  }
  // The log folder's own days, then those of each sender's folder in it.
  std::vector<std::string> paths{folder};
  // Declared before the Upkeep objects and so closed after them; those hold only the bare numbers.
  std::vector<platform::UniqueFd> fds;
  fds.push_back(std::move(dir));
  for (const std::string& host : HostFolders(fds.front().get())) {
    // Opened from the log folder's descriptor and without following a link, as the name may have
    // changed hands since the listing. A folder of another user is passed over.
    platform::UniqueFd sub(::openat(fds.front().get(), host.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (!sub.valid() || ::fstat(sub.get(), &st) != 0 || st.st_uid != ::geteuid()) continue;
    paths.push_back(folder + "/" + host);
    fds.push_back(std::move(sub));
  }
  std::vector<std::unique_ptr<Upkeep>> folders;
  for (std::size_t i = 0; i < fds.size() && !report.stopped; ++i) {
    // Each object refers to its string in paths, which must not grow any more, or the strings
    // would move. That is why all folders are gathered before the first object is made.
    folders.push_back(std::make_unique<Upkeep>(paths[i], fds[i].get(), rules, today, hooks, report));
    folders.back()->Run();
  }
  // Left out after a stop, when some folders may not have been listed and the total would be too
  // small.
  if (rules.keepBytes > 0 && !report.stopped) {
    // Whole days, oldest first, of whichever folder, until the bytes fit;
    // never a day of today or later.
    struct Held {
      sys_days date;
      Day* day;
      Upkeep* owner;
    };
    std::vector<Held> days;
    std::uint64_t total = 0;
    for (const std::unique_ptr<Upkeep>& owner : folders) {
      for (auto& [date, day] : owner->Days()) {
        // Counted after the compression, so a day just compressed weighs as much as its .gz. The
        // bytes of today and later count too, though those days are not removed.
        total += day.Bytes();
        days.push_back({date, &day, owner.get()});
      }
    }
    // Days of the same date stay in folder order: the log folder's own first, then the senders by
    // name.
    std::stable_sort(days.begin(), days.end(), [](const Held& a, const Held& b) { return a.date < b.date; });
    for (const Held& held : days) {
      // With keepBytes 100 and days of 60, 50 and today's 30, the total is 140; removing the
      // oldest leaves 80, and the loop ends. The order by date lets it stop at the first day that
      // is not past.
      if (total <= rules.keepBytes || held.date >= sys_days(today)) break;
      const std::uint64_t before = held.day->Bytes();
      held.owner->RemoveDay(*held.day);
      // Only what really went is taken off. If a removal fails, the total stays and the next day
      // is tried.
      total -= before - held.day->Bytes();
    }
  }
  return report;
}

}  // namespace server::upkeep
