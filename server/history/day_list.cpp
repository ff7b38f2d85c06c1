/*
 * Lists the log days found in a folder and in the host folders directly below it. ListDays()
 * recognizes files by their names and gathers them in a map keyed by host and date, so that the
 * plain and the compressed file of one day become one DayEntry, and then sorts the entries.
 * FolderChanges::Changed() tells from the folder's modification time whether it may have changed
 * since an earlier call.
 */
#include "server/history/day_list.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <system_error>
#include <utility>
#include <vector>

#include "common/syslog/log_line.h"

namespace server::history {

namespace {

namespace fs = std::filesystem;

// Empty text passes too, so the caller must have fixed the length first.
bool Digits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Expects digits only and does not check for overflow; the callers here pass at most four.
unsigned Number(std::string_view digits) {
  unsigned value = 0;
  for (char c : digits) value = value * 10 + static_cast<unsigned>(c - '0');
  return value;
}

}  // namespace

std::optional<std::chrono::year_month_day> DayOfFileName(std::string_view name) {
  // "log-" YYYY "-" MM "-" DD ".log"
  constexpr std::string_view kHead = "log-";
  constexpr std::string_view kTail = ".log";
  // The length must be 4 + 10 + 4 = 18. Checking it first keeps the substr() and the fixed
  // positions below in range.
  if (name.size() != kHead.size() + 10 + kTail.size() || !name.starts_with(kHead) || !name.ends_with(kTail)) {
    return std::nullopt;
  }
  const std::string_view date = name.substr(kHead.size(), 10);
  if (date[4] != '-' || date[7] != '-') return std::nullopt;
  const std::string_view year = date.substr(0, 4);
  const std::string_view month = date.substr(5, 2);
  const std::string_view day = date.substr(8, 2);
  if (!Digits(year) || !Digits(month) || !Digits(day)) return std::nullopt;
  const std::chrono::year_month_day ymd{std::chrono::year(static_cast<int>(Number(year))),
                                        std::chrono::month(Number(month)), std::chrono::day(Number(day))};
  // Refuses dates the calendar does not have: 2027-02-29 fails, 2028-02-29 passes.
  if (!ymd.ok()) return std::nullopt;
  return ymd;
}

std::optional<std::chrono::year_month_day> DayOfCompressedName(std::string_view name) {
  constexpr std::string_view kGzip = ".gz";
  if (!name.ends_with(kGzip)) return std::nullopt;
  name.remove_suffix(kGzip.size());
  return DayOfFileName(name);
}

DayListing ListDays(const std::string& folder) {
  DayListing listing;
  std::error_code ec;
  // status() follows links, so the log folder itself may be a symbolic link, unlike the entries
  // inside it.
  const fs::file_status folderStatus = fs::status(folder, ec);
  // A missing folder may set `ec` as well; it passes here to get its own words below.
  if (ec && ec != std::errc::no_such_file_or_directory) {
    listing.error = "cannot read the log folder " + folder + ": " + ec.message();
    return listing;
  }
  if (!fs::exists(folderStatus)) {
    listing.error = "the log folder " + folder + " does not exist";
    return listing;
  }
  if (!fs::is_directory(folderStatus)) {
    listing.error = "the log folder " + folder + " is not a folder";
    return listing;
  }
  fs::directory_iterator it(folder, ec);
  if (ec) {
    listing.error = "cannot read the log folder " + folder + ": " + ec.message();
    return listing;
  }
  // increment(ec), not ++: a folder that fails while it is read is an error
  // in words, never an exception.
  std::map<std::pair<std::string, std::chrono::year_month_day>, DayEntry> days;
  std::vector<std::string> hosts;
  auto take = [&days](const fs::directory_entry& entry, const std::string& host) {
    const std::string name = entry.path().filename().string();
    std::optional<std::chrono::year_month_day> date = DayOfFileName(name);
    const bool compressed = !date;
    if (compressed) date = DayOfCompressedName(name);
    if (!date) return;
    std::error_code entryEc;
    // symlink_status: a link is a link, not what it points to.
    if (!fs::is_regular_file(entry.symlink_status(entryEc)) || entryEc) return;
    // A file removed since the folder was read fails here and is left out.
    const std::uintmax_t size = entry.file_size(entryEc);
    if (entryEc) return;
    // The entry is made only after the checks above, so no day without a file appears. The second
    // file of a day finds the entry of the first.
    DayEntry& day = days[{host, *date}];
    day.date = *date;
    day.host = host;
    (compressed ? day.compressed : day.path) = entry.path().string();
    // The sum of both files as they lie on the disk: 900 bytes plain and 300 compressed give 1200.
    day.size += static_cast<std::uint64_t>(size);
  };
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const fs::directory_entry& entry = *it;
    std::error_code entryEc;
    // A sender's folder: a real folder (no link) of a host's name.
    if (IsHostFolderName(entry.path().filename().string()) && fs::is_directory(entry.symlink_status(entryEc)) &&
        !entryEc) {
      hosts.push_back(entry.path().filename().string());
      continue;
    }
    take(entry, {});
  }
  if (ec) {
    // The days already found stay out of the listing, so a partial list is not taken for a whole
    // one.
    listing.error = "cannot read the log folder " + folder + ": " + ec.message();
    return listing;
  }
  for (const std::string& host : hosts) {
    std::error_code hostEc;
    // A sender's folder that cannot be read is left out; the others are listed.
    for (fs::directory_iterator files(fs::path(folder) / host, hostEc); !hostEc && files != fs::directory_iterator();
         files.increment(hostEc)) {
      take(*files, host);
    }
  }
  // The map orders by host before date, hence the sort below. No two entries share both, so the
  // result has one definite order.
  for (auto& [key, day] : days) listing.days.push_back(std::move(day));
  // Newest first; on one date, the log folder's own day first, then the senders'.
  std::sort(listing.days.begin(), listing.days.end(),
            [](const DayEntry& a, const DayEntry& b) { return a.date != b.date ? a.date > b.date : a.host < b.host; });
  return listing;
}

// Answers true when no time is remembered or the time cannot be read, so in doubt the caller takes
// the folder as changed.
bool FolderChanges::Changed(const std::string& folder) {
  std::error_code error;
  const std::filesystem::file_time_type now = std::filesystem::last_write_time(folder, error);
  if (!error && seen_ == now) return false;
  // A second change within one step of the file system's clock would leave the same time, so a
  // fresh time is not remembered. For a change at 10:00:00, a call at 10:00:01 returns true and
  // remembers nothing, one at 10:00:03 returns true and remembers it, and one at 10:00:04 returns
  // false.
  constexpr std::chrono::seconds kSettled{2};
  if (error || std::filesystem::file_time_type::clock::now() - now < kSettled) {
    seen_.reset();
  } else {
    seen_ = now;
  }
  return true;
}

}  // namespace server::history
