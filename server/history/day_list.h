// The days the log folder holds: every "log-YYYY-MM-DD.log" the server wrote,
// and the days compressed since into "log-YYYY-MM-DD.log.gz" (gzip). A day
// that got late lines after it was compressed has both: the .gz first, then
// the plain file written beside it, one day. This is the one place that
// says which files make a day.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace server::history {

struct DayEntry {
  std::chrono::year_month_day date;
  std::string path;        // the folder and the plain file's name; empty when the day has only its .gz
  std::uint64_t size = 0;  // bytes on disk of both files, as the folder's listing found them
  std::string compressed;  // the folder and the .gz's name; empty for a plain day
  // The sender's folder the files are in (a file per sender, "HOST/log-...":
  // HostFolderOfLine in common/syslog/log_line.h); empty for the log folder's own.
  std::string host;
};

struct DayListing {
  std::vector<DayEntry> days;  // newest first
  std::string error;           // empty, or why the folder could not be read
};

// The date a day file's name stands for: "log-YYYY-MM-DD.log" with four,
// two and two digits and a date that exists (no 2026-02-30); nullopt for
// any other name.
std::optional<std::chrono::year_month_day> DayOfFileName(std::string_view name);

// The same for a compressed day's name, "log-YYYY-MM-DD.log.gz".
std::optional<std::chrono::year_month_day> DayOfCompressedName(std::string_view name);

// The days in `folder`: names DayOfFileName or DayOfCompressedName takes
// that are regular files themselves (a symbolic link is left out, whatever
// it points to), newest first, one entry a date whichever of its two files
// it has. A folder that is missing or cannot be read gives no days and
// the words why ("the log folder /x does not exist", "cannot read the log
// folder /x: Permission denied"); an entry that vanishes while it is listed
// is left out.
DayListing ListDays(const std::string& folder);

// Whether the folder's names may have changed since the last call (a day's
// file came or went), by the folder's own time, for a reader that lists it
// again only then. A time younger than a few seconds is not trusted (a
// change in the same tick of the file system's clock keeps it): such a
// folder, and one that cannot be looked at, counts as changed every time.
class FolderChanges {
 public:
  bool Changed(const std::string& folder);

 private:
  std::optional<std::filesystem::file_time_type> seen_;
};

}  // namespace server::history
