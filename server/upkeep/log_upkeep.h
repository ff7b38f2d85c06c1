// The log folder's upkeep: old days removed and old days compressed, as the
// settings ask (nothing while they are at their defaults).
//
// What it touches. Only the day files of the log folder and of the senders'
// folders in it (a file per sender, "HOST/log-YYYY-MM-DD.log": real folders of
// this user, of a host folder's name, never through a link): regular files
// of the server's own user named "log-YYYY-MM-DD.log", "log-YYYY-MM-DD.log.gz"
// (server::history's DayOfFileName and DayOfCompressedName) and what a
// compression that stopped half way left, "log-YYYY-MM-DD.log.gz.part". A
// symbolic link, a folder, a FIFO, another user's file or any other name is
// left alone, and so is a link's target: every step works on the names in the
// folder, opened and removed without following a link. Today's day is never
// removed nor compressed, nor is a day of a date still to come.
//
// Age. A day's age is today's date less its date, in days: yesterday is 1.
// LogKeepDays N removes the days of age N or more (1 keeps only today);
// LogCompressDays N compresses the days of age more than N; LogKeepGiB bounds the
// day files' bytes in all (plain and compressed, today's too, of every
// folder), removing whole days, oldest first, after the compression, until they fit or only today is
// left.
//
// Compression. A day's plain file becomes one gzip member (zlib, as gzip -6
// writes it) at the end of the day's "log-YYYY-MM-DD.log.gz", which zless,
// zgrep and the History window read: the member (after the bytes of the .gz
// the day has already, when late lines came after it was compressed) is
// written into "....gz.part", synced, and renamed to the .gz; only then is
// the plain file removed. The rename and the removal run through `commit`,
// which the server runs on its main thread, where the log files are written:
// there they happen only when the plain file and the .gz are still what was
// compressed (a late line appended meanwhile puts the day off to the next
// run). A stop at any step leaves the plain file, or both: never neither.
// Both files of a day whose .gz ends with a member of the plain file's bytes
// (its CRC-32 and size) are what such a stop left, and the plain file is
// removed; any other plain file beside a .gz holds late lines, and is
// compressed after what the .gz holds.
//
// The compression runs at the lowest priority (nice 19) and rests after each
// piece as long as the piece took, so it takes at most half of a core.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace server::upkeep {

struct UpkeepRules {
  int keepDays = 0;             // 0: every day is kept
  std::uint64_t keepBytes = 0;  // 0: no bound
  int compressDays = 0;         // 0: no day is compressed

  bool Any() const { return keepDays > 0 || keepBytes > 0 || compressDays > 0; }
  bool operator==(const UpkeepRules&) const = default;
};

// Where a compression can be stopped, as a kill would stop it: after the
// .part is written and synced, and after it was renamed to the .gz (the
// plain file not yet removed).
enum class CompressStep : std::uint8_t { PartWritten, Renamed };

struct UpkeepHooks {
  // Asked between pieces: true ends the run where it is (the day being
  // compressed keeps its plain file).
  std::function<bool()> stopRequested;
  // Runs `step` where the log files are written (the server's main thread);
  // false when it could not run (the server is closing). Without it, on the
  // calling thread.
  std::function<bool(const std::function<void()>& step)> commit;
  // A test's kill at a step.
  std::function<void(CompressStep step)> atStep;
  // Whether to rest and lower the priority (off in tests).
  bool gentle = true;
};

struct UpkeepReport {
  std::vector<std::string> removed;  // the names removed (days past their time or over the bound)
  std::uint64_t removedBytes = 0;
  std::vector<std::string> compressed;  // the plain files now in their .gz
  std::uint64_t compressedFrom = 0;     // their bytes
  std::uint64_t compressedTo = 0;       // what the .gz grew by
  std::vector<std::string> problems;    // one line each: a file that could not be handled, and why
  bool stopped = false;

  // "removed 3 old days (12.4 MB)", "compressed 2 days (1.2 GB to 98.0 MB)",
  // joined by "; "; empty when nothing was done.
  std::string Summary() const;
};

// The kill seam's variable: "part-written" or "renamed" ends the server at
// that step of its first compression, with kUpkeepKillExit.
inline constexpr char kUpkeepKillVariable[] = "VELTRAD_KILL_IN_COMPRESS";
inline constexpr int kUpkeepKillExit = 98;
// The step `text` names; none for nullptr and anything else.
std::optional<CompressStep> CompressStepFromText(const char* text);

// One run of the upkeep over `folder` on `today`.
UpkeepReport RunUpkeep(const std::string& folder, const UpkeepRules& rules, std::chrono::year_month_day today,
                       const UpkeepHooks& hooks = {});

}  // namespace server::upkeep
