#include "platform/private_profile.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/append_file.h"
#include "platform/checked_open.h"
#include "platform/report.h"
#include "platform/unique_fd.h"
#include "platform/whole_file.h"

namespace platform {

namespace {

constexpr std::string_view kBlanks = " \t";

std::string_view Trim(std::string_view s) {
  const size_t first = s.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kBlanks) - first + 1);
}

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

// One line of the file: its text and its own ending ("\r\n", "\n" or none
// for a last line without one).
struct Line {
  std::string_view text;
  std::string_view end;
};

std::vector<Line> SplitLines(std::string_view content) {
  std::vector<Line> lines;
  while (!content.empty()) {
    const size_t lf = content.find('\n');
    if (lf == std::string_view::npos) {
      lines.push_back({content, {}});
      break;
    }
    const size_t textEnd = (lf > 0 && content[lf - 1] == '\r') ? lf - 1 : lf;
    lines.push_back({content.substr(0, textEnd), content.substr(textEnd, lf + 1 - textEnd)});
    content.remove_prefix(lf + 1);
  }
  return lines;
}

std::optional<std::string_view> SectionName(std::string_view text) {
  text = Trim(text);
  if (text.empty() || text.front() != '[') return std::nullopt;
  const size_t close = text.find(']');
  if (close == std::string_view::npos) return std::nullopt;
  return Trim(text.substr(1, close - 1));
}

struct Entry {
  std::string_view key;
  std::string_view value;
};

std::optional<Entry> ParseEntry(std::string_view text) {
  const std::string_view trimmed = Trim(text);
  if (trimmed.empty() || trimmed.front() == ';' || trimmed.front() == '#') return std::nullopt;
  const size_t eq = trimmed.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  return Entry{Trim(trimmed.substr(0, eq)), Trim(trimmed.substr(eq + 1))};
}

// Where a key is, or where it would go.
struct Place {
  std::optional<size_t> entry;        // line of the first matching entry
  std::optional<size_t> sectionLast;  // last header or entry line of the first matching section
};

Place Find(const std::vector<Line>& lines, std::string_view section, std::string_view key) {
  Place place;
  bool inSection = false;
  bool inFirstSection = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (const auto name = SectionName(lines[i].text)) {
      inSection = EqualNoCase(*name, section);
      inFirstSection = inSection && !place.sectionLast;
      if (inFirstSection) place.sectionLast = i;
      continue;
    }
    if (!inSection) continue;
    const auto entry = ParseEntry(lines[i].text);
    if (!entry) continue;
    if (inFirstSection) place.sectionLast = i;
    if (EqualNoCase(entry->key, key)) {
      place.entry = i;
      return place;
    }
  }
  return place;
}

// An ini file that is a FIFO, a device or a folder, or one far larger than
// settings take, is no settings file: reading it would hold the program up
// or fill its memory.
constexpr std::size_t kProfileFileLimit = std::size_t{4} << 20;

// Says on stderr, once for each file in this process, why `file` was not
// read: every key read from it would say it again.
void TellRefusedOnce(const std::string& file, const Error& err) {
  static std::mutex mutex;
  static std::set<std::string> told;
  const std::string reason = RefusalReason(err, kProfileFileLimit);
  if (reason.empty()) return;
  {
    const std::lock_guard lock(mutex);
    if (!told.insert(file).second) return;
  }
  ReportText(file + " " + reason + "; its settings are not read, the defaults hold.");
}

std::optional<std::string> ReadValue(std::string_view section, std::string_view key, const std::string& file) {
  std::string content;
  // A file that cannot be read gives the caller's default, as a missing one does.
  if (Error err = ReadRegularFile(file, kProfileFileLimit, content); !err.ok()) {
    TellRefusedOnce(file, err);
    return std::nullopt;
  }
  const std::vector<Line> lines = SplitLines(content);
  const Place place = Find(lines, section, key);
  if (!place.entry) return std::nullopt;
  return std::string(ParseEntry(lines[*place.entry].text)->value);
}

// Replaces `file` with `content` through a temporary file in the same folder,
// keeping the permission bits of the file it replaces.
Error ReplaceFile(const std::string& file, std::string_view content) {
  const size_t slash = file.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : file.substr(0, slash));
  const std::string base = slash == std::string::npos ? file : file.substr(slash + 1);

  struct stat st {};
  const bool exists = stat(file.c_str(), &st) == 0;
  if (!exists && errno != ENOENT) return Error::FromErrno("stat", file);
  // Renaming over a file we may not write would defeat its read-only mark.
  if (exists && access(file.c_str(), W_OK) != 0) return Error::FromErrno("access", file);
  const mode_t mode = exists ? (st.st_mode & 07777) : 0600;

  static std::atomic<unsigned> counter{0};
  std::string temp;
  UniqueFd fd;
  for (int attempt = 0; attempt < 100 && !fd.valid(); ++attempt) {
    temp = folder + "/." + base + "." + std::to_string(getpid()) + "-" + std::to_string(counter++) + ".tmp";
    fd.reset(open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
    if (!fd.valid() && errno != EEXIST) return Error::FromErrno("open", temp);
  }
  if (!fd.valid()) return Error(EEXIST, "open", temp);

  std::size_t written = 0;
  Error err = WriteAll(fd, content, written);
  if (!err.ok()) err = Error(err.code(), err.call(), temp);
  // The umask may have narrowed the bits of the file we replace.
  if (err.ok() && exists && fchmod(fd.get(), mode) != 0) err = Error::FromErrno("fchmod", temp);
  if (err.ok() && fsync(fd.get()) != 0) err = Error::FromErrno("fsync", temp);
  if (close(fd.release()) != 0 && err.ok()) err = Error::FromErrno("close", temp);
  if (err.ok() && rename(temp.c_str(), file.c_str()) != 0) err = Error::FromErrno("rename", file);
  if (!err.ok()) {
    // The error in hand is what the caller needs; should the temporary file
    // stay behind, it is a hidden leftover that no reader ever looks at.
    unlink(temp.c_str());
    return err;
  }
  return SyncFolder(folder);
}

bool OnOneLine(std::string_view s) { return s.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos; }

}  // namespace

int GetPrivateProfileInt(std::string_view section, std::string_view key, int defaultValue, const std::string& file) {
  const std::optional<std::string> value = ReadValue(section, key, file);
  if (!value || value->empty()) return defaultValue;

  std::string_view text = *value;  // blanks around it are gone already
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // Accumulate up to just past the int range, then stop growing.
  constexpr std::int64_t kLimit = std::int64_t{INT_MAX} + 1;
  std::int64_t magnitude = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    magnitude = std::min(kLimit, magnitude * 10 + (c - '0'));
  }
  const std::int64_t result = negative ? -magnitude : std::min<std::int64_t>(magnitude, INT_MAX);
  return static_cast<int>(result);
}

std::string GetPrivateProfileString(std::string_view section, std::string_view key, std::string_view defaultValue,
                                    const std::string& file) {
  const std::optional<std::string> value = ReadValue(section, key, file);
  std::string_view text = value ? std::string_view(*value) : defaultValue;
  text = text.substr(0, text.find('\0'));
  return std::string(text.substr(0, kProfileStringBufferSize - 1));
}

bool ProfileStringCut(std::string_view section, std::string_view key, const std::string& file) {
  const std::optional<std::string> value = ReadValue(section, key, file);
  return value && value->substr(0, value->find('\0')).size() > kProfileStringBufferSize - 1;
}

namespace {

// Whether `key` = `value` can be stored in `section` on one line; EINVAL if not.
Error CheckEntry(std::string_view section, std::string_view key, std::string_view value, const std::string& file) {
  if (section.empty() || key.empty() || !OnOneLine(section) || !OnOneLine(key) || !OnOneLine(value) ||
      section.find(']') != std::string_view::npos || key.find('=') != std::string_view::npos || key.front() == ';' ||
      key.front() == '#' || key.front() == '[') {
    return Error(EINVAL, "WritePrivateProfileString", file);
  }
  return Error();
}

// The ending a last line without one gets when a line is added after it.
// A CR at its end is its own text (part of a value, for an entry): LF alone
// would turn that CR into the start of a CR LF and change what the line reads
// as, so it gets a CR LF of its own.
std::string_view EndingAfter(const Line& last, std::string_view eol) {
  return last.text.ends_with('\r') ? std::string_view("\r\n") : eol;
}

// The file's content `old` with `key` in `section` set to `value`.
std::string WithEntry(std::string_view old, std::string_view section, std::string_view key, std::string_view value) {
  const std::vector<Line> lines = SplitLines(old);
  std::string_view eol = "\r\n";
  for (const Line& line : lines) {
    if (!line.end.empty()) {
      eol = line.end;
      break;
    }
  }

  const Place place = Find(lines, section, key);
  std::string entry = std::string(place.entry ? ParseEntry(lines[*place.entry].text)->key : key);
  entry += '=';
  entry += value;

  std::string content;
  content.reserve(old.size() + entry.size() + section.size() + 8);
  for (size_t i = 0; i < lines.size(); ++i) {
    content += (place.entry == i) ? std::string_view(entry) : lines[i].text;
    content += lines[i].end;
    if (!place.entry && place.sectionLast == i) {
      if (lines[i].end.empty()) content += EndingAfter(lines[i], eol);
      content += entry;
      content += lines[i].end.empty() ? std::string_view() : eol;
    }
  }
  if (!place.entry && !place.sectionLast) {
    if (!lines.empty() && lines.back().end.empty()) content += EndingAfter(lines.back(), eol);
    content += '[';
    content += section;
    content += ']';
    content += eol;
    content += entry;
    content += eol;
  }
  return content;
}

// The file's content `old` without any entry of `key` in `section`.
std::string WithoutEntry(std::string_view old, std::string_view section, std::string_view key) {
  std::string content;
  content.reserve(old.size());
  bool inSection = false;
  for (const Line& line : SplitLines(old)) {
    if (const auto name = SectionName(line.text)) {
      inSection = EqualNoCase(*name, section);
    } else if (inSection) {
      const auto entry = ParseEntry(line.text);
      if (entry && EqualNoCase(entry->key, key)) continue;
    }
    content += line.text;
    content += line.end;
  }
  return content;
}

}  // namespace

std::vector<std::string> GetPrivateProfileKeys(std::string_view section, const std::string& file) {
  std::string content;
  if (Error err = ReadRegularFile(file, kProfileFileLimit, content); !err.ok()) {
    TellRefusedOnce(file, err);
    return {};
  }
  std::vector<std::string> keys;
  bool inSection = false;
  for (const Line& line : SplitLines(content)) {
    if (const auto name = SectionName(line.text)) {
      inSection = EqualNoCase(*name, section);
    } else if (inSection) {
      if (const auto entry = ParseEntry(line.text)) keys.emplace_back(entry->key);
    }
  }
  return keys;
}

Error WritePrivateProfileString(std::string_view section, std::string_view key, std::string_view value,
                                const std::string& file) {
  ProfileWriter writer(section, file);
  writer.Put(key, value);
  return writer.Commit();
}

ProfileWriter::ProfileWriter(std::string_view section, std::string file)
    : section_(Trim(section)), file_(std::move(file)) {}

void ProfileWriter::Put(std::string_view key, std::string_view value) {
  key = Trim(key);
  if (Error err = CheckEntry(section_, key, value, file_); !err.ok()) {
    if (firstError_.ok()) firstError_ = std::move(err);
    return;
  }
  changes_.push_back({std::string(key), std::string(value)});
}

void ProfileWriter::Put(std::string_view key, long long value) { Put(key, std::to_string(value)); }

void ProfileWriter::Remove(std::string_view key) {
  key = Trim(key);
  if (key.empty()) return;  // no entry has an empty key
  changes_.push_back({std::string(key), std::nullopt});
}

Error ProfileWriter::Commit() {
  std::vector<Change> changes = std::move(changes_);
  changes_.clear();
  Error refused = std::exchange(firstError_, Error());
  if (changes.empty()) return refused;

  std::string content;
  Error err = ReadRegularFile(file_, kProfileFileLimit, content);
  if (err.code() == ENOENT) err = Error();  // a missing file is written anew
  if (err.ok()) {
    const std::string before = content;
    bool puts = false;
    for (const Change& change : changes) {
      if (change.value) {
        content = WithEntry(content, section_, change.key, *change.value);
        puts = true;
      } else {
        content = WithoutEntry(content, section_, change.key);
      }
    }
    if (puts || content != before) err = ReplaceFile(file_, content);
  }
  return !refused.ok() ? refused : err;
}

}  // namespace platform
