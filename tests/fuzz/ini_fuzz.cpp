// Fuzz target for the private profile (ini) reader and writer, on a real
// file. The input is split at its first four NUL bytes into
//   section, key, value, another key, the file's content (the rest);
// a part that is missing is empty. The content goes into the file; the target
// reads the key and the other key in the section, writes the value to the key,
// reads both again and writes the value once more. Invariants:
//   * a read gives the default for a missing key, else at most
//     kProfileStringBufferSize - 1 bytes and no NUL, and the same for the
//     names in the other letter case;
//   * the write is refused (EINVAL, the file left as it was) exactly when a
//     name or the value cannot be stored on one line; else it succeeds and
//   * the key reads as the value less the blanks around it (cut to the
//     buffer), and as the integer that text holds;
//   * the other key reads as before (unless it is the key);
//   * every other byte of the file is kept: the key's line is rewritten in
//     place, or one line is added at a line boundary when the section is
//     there, or the section and the key are added at the end of the file;
//   * writing the same value again leaves the file as it is;
//   * no temporary file stays in the folder.
// The writer trims the names it is given, the readers take theirs as they
// are (the programs pass fixed names), so the target reads with the trimmed
// names. NUL separates the parts, so no name or value holds one: the
// one-line rule is tried with CR and LF.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/private_profile.h"
#include "platform/unique_fd.h"

namespace {

using platform::kProfileStringBufferSize;

// No value holds a line break, so this default says "missing".
constexpr std::string_view kMissing = "\n";
constexpr int kDefaultInt = 20240305;

void Require(bool condition) {
  if (!condition) std::abort();
}

std::string_view Trim(std::string_view s) {
  const std::size_t first = s.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualNoCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) { return Lower(x) == Lower(y); });
}

std::string OtherCase(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 'a' + 'A');
    else if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The integer a value reads as, worked out apart from the reader: an optional
// sign, the leading digits, stopped at the ends of the int range.
int IntOf(std::string_view text) {
  if (text.empty()) return kDefaultInt;
  const bool negative = text.front() == '-';
  if (text.front() == '-' || text.front() == '+') text.remove_prefix(1);
  const std::size_t digits = std::min(text.find_first_not_of("0123456789"), text.size());
  std::string_view number = text.substr(0, digits);
  number.remove_prefix(std::min(number.find_first_not_of('0'), number.size()));
  if (number.size() > 10) return negative ? INT_MIN : INT_MAX;
  long long value = 0;
  for (char c : number) value = value * 10 + (c - '0');
  if (negative) value = -value;
  return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

// Whether a line of `content` heads `section`: '[' first, blanks aside, and
// the name up to the first ']'.
bool HasSection(std::string_view content, std::string_view section) {
  while (!content.empty()) {
    const std::size_t lf = std::min(content.find('\n'), content.size());
    std::string_view text = content.substr(0, lf);
    if (lf < content.size() && !text.empty() && text.back() == '\r') text.remove_suffix(1);
    content.remove_prefix(std::min(lf + 1, content.size()));
    text = Trim(text);
    const std::size_t close = text.find(']');
    if (!text.empty() && text.front() == '[' && close != std::string_view::npos &&
        EqualNoCase(Trim(text.substr(1, close - 1)), section)) {
      return true;
    }
  }
  return false;
}

// The ending new lines get: that of the file's first line, CR LF when none
// has one.
std::string_view LineEnding(std::string_view content) {
  const std::size_t lf = content.find('\n');
  if (lf == std::string_view::npos) return "\r\n";
  return (lf > 0 && content[lf - 1] == '\r') ? "\r\n" : "\n";
}

// The ending a last line without one gets when a line follows it: `eol`, or
// CR LF after a CR, which stays the line's own text.
std::string_view EndingAfterLast(std::string_view content, std::string_view eol) {
  return content.ends_with('\r') ? "\r\n" : eol;
}

std::size_t CommonPrefix(std::string_view a, std::string_view b) {
  return static_cast<std::size_t>(std::mismatch(a.begin(), a.end(), b.begin(), b.end()).first - a.begin());
}

std::size_t CommonSuffix(std::string_view a, std::string_view b) {
  return static_cast<std::size_t>(std::mismatch(a.rbegin(), a.rend(), b.rbegin(), b.rend()).first - a.rbegin());
}

// Whether `after` is `before` with the text of one line, its ending kept,
// replaced by "<key>=<value>", the key spelled as on that line.
bool RewrittenInPlace(std::string_view before, std::string_view after, std::string_view key, std::string_view value) {
  if (before == after) return true;
  const std::size_t first = CommonPrefix(before, after);
  const std::size_t start = first == 0 ? 0 : before.rfind('\n', first - 1) + 1;  // npos + 1 is 0
  const std::size_t lf = before.find('\n', start);
  const std::size_t textEnd =
      lf == std::string_view::npos ? before.size() : (lf > start && before[lf - 1] == '\r' ? lf - 1 : lf);
  const std::string_view oldText = before.substr(start, textEnd - start);
  const std::string_view tail = before.substr(textEnd);
  if (after.size() < start + tail.size() || !after.ends_with(tail)) return false;
  const std::string_view newText = after.substr(start, after.size() - start - tail.size());
  if (newText.size() <= value.size() || !newText.ends_with(value)) return false;
  const std::string_view spelled = newText.substr(0, newText.size() - value.size() - 1);
  const std::string_view oldEntry = Trim(oldText);
  return newText[spelled.size()] == '=' && EqualNoCase(spelled, key) && oldEntry.starts_with(spelled) &&
         Trim(oldEntry.substr(spelled.size())).starts_with('=');
}

// Whether `after` is `before` with the line `entry` put in after one of its
// lines: at a line boundary, ending with `eol`, or after a last line without
// an ending, which then gets one.
bool AddedLine(std::string_view before, std::string_view after, std::string_view entry, std::string_view eol) {
  const std::string added = std::string(entry) + std::string(eol);
  const std::string addedAtEnd = std::string(EndingAfterLast(before, eol)) + std::string(entry);
  if (after.size() != before.size() + added.size() && after.size() != before.size() + addedAtEnd.size()) return false;
  const std::size_t prefix = CommonPrefix(before, after);
  const std::size_t suffix = CommonSuffix(before, after);
  for (std::size_t at = before.size() - std::min(suffix, before.size()); at <= std::min(prefix, before.size()); ++at) {
    const bool lineStart = at > 0 && before[at - 1] == '\n';
    const bool unendedEnd = at == before.size() && at > 0 && before.back() != '\n';
    if (!lineStart && !unendedEnd) continue;
    const std::string& expected = lineStart ? added : addedAtEnd;
    if (after.size() == before.size() + expected.size() && after.substr(at, expected.size()) == expected) return true;
  }
  return false;
}

// Whether `after` is `before` with "[section]" and `entry` added at the end.
bool AddedSection(std::string_view before, std::string_view after, std::string_view section, std::string_view entry,
                  std::string_view eol) {
  std::string expected(before);
  if (!before.empty() && before.back() != '\n') expected += EndingAfterLast(before, eol);
  expected += '[';
  expected += section;
  expected += ']';
  expected += eol;
  expected += entry;
  expected += eol;
  return after == expected;
}

// A folder of this process's own for the ini file, "veltrad-ini-fuzz-<pid>",
// in /dev/shm when there is one: the writer flushes each file it writes to
// disk, which costs nothing in memory. It goes at a normal exit; libFuzzer
// ends with _Exit, which runs no destructors, and a crash leaves it too, so
// each process first removes those of processes that have ended.
class ScratchFolder {
 public:
  ScratchFolder() {
    const char* tmp = std::getenv("TMPDIR");
    for (const char* base : {"/dev/shm", tmp ? tmp : "/tmp", "/tmp"}) {
      RemoveLeftovers(base);
      const std::string path = std::string(base) + "/" + std::string(kPrefix) + std::to_string(getpid());
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);  // one of an ended process with this id
      if (mkdir(path.c_str(), 0700) == 0) {
        path_ = path;
        return;
      }
    }
    std::abort();
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::string& path() const { return path_; }

 private:
  static constexpr std::string_view kPrefix = "veltrad-ini-fuzz-";

  static void RemoveLeftovers(const char* base) {
    std::error_code error;
    for (std::filesystem::directory_iterator it(base, error), end; !error && it != end; it.increment(error)) {
      const std::string name = it->path().filename().string();
      if (!name.starts_with(kPrefix)) continue;
      const long pid = std::atol(name.c_str() + kPrefix.size());
      std::error_code ignored;
      if (pid > 0 && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
        std::filesystem::remove_all(it->path(), ignored);
      }
    }
  }

  std::string path_;
};

void SetContent(const std::string& file, std::string_view content) {
  platform::UniqueFd fd(open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  Require(fd.valid());
  while (!content.empty()) {
    const ssize_t n = write(fd.get(), content.data(), content.size());
    if (n < 0 && errno == EINTR) continue;
    Require(n > 0);
    content.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::string Content(const std::string& file) {
  platform::UniqueFd fd(open(file.c_str(), O_RDONLY | O_CLOEXEC));
  Require(fd.valid());
  std::string content;
  char buffer[8192];
  for (;;) {
    const ssize_t n = read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    Require(n >= 0);
    if (n == 0) return content;
    content.append(buffer, static_cast<std::size_t>(n));
  }
}

bool FolderHoldsOnly(const std::string& folder, std::string_view name) {
  std::size_t entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().filename() != name) return false;
    ++entries;
  }
  return entries == 1;
}

// Reads `key` in `section` as text, checking what every read must give, in
// either letter case.
std::string Read(std::string_view section, std::string_view key, const std::string& file) {
  const std::string value = platform::GetPrivateProfileString(section, key, kMissing, file);
  if (value != kMissing) {
    Require(value.size() < kProfileStringBufferSize && value.find('\0') == std::string::npos);
    Require(value.find('\n') == std::string::npos);
  }
  Require(platform::GetPrivateProfileString(OtherCase(section), OtherCase(key), kMissing, file) == value);
  return value;
}

// Whether the writer can store these: names not empty once trimmed, nothing
// on more than one line, no ']' that would end the section's name, no '='
// that would end the key, and no key that would read as a comment or a
// section.
bool Storable(std::string_view section, std::string_view key, std::string_view value) {
  const auto oneLine = [](std::string_view s) { return s.find_first_of("\r\n") == std::string_view::npos; };
  const std::string_view s = Trim(section);
  const std::string_view k = Trim(key);
  return !s.empty() && !k.empty() && oneLine(section) && oneLine(key) && oneLine(value) &&
         s.find(']') == std::string_view::npos && k.find('=') == std::string_view::npos && k.front() != ';' &&
         k.front() != '#' && k.front() != '[';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  std::string_view parts[4];
  for (std::string_view& part : parts) {
    const std::size_t nul = std::min(rest.find('\0'), rest.size());
    part = rest.substr(0, nul);
    rest.remove_prefix(std::min(nul + 1, rest.size()));
  }
  const auto [rawSection, rawKey, value, otherKey] = parts;
  const std::string_view content = rest;
  const std::string_view section = Trim(rawSection);
  const std::string_view key = Trim(rawKey);

  static const ScratchFolder folder;
  static const std::string file = folder.path() + "/veltrad.ini";
  SetContent(file, content);

  const bool present = Read(section, key, file) != kMissing;
  const int intBefore = platform::GetPrivateProfileInt(section, key, kDefaultInt, file);
  Require(present || intBefore == kDefaultInt);
  const std::string otherBefore = Read(section, otherKey, file);

  const platform::Error err = platform::WritePrivateProfileString(rawSection, rawKey, value, file);
  const std::string after = Content(file);
  Require(FolderHoldsOnly(folder.path(), "veltrad.ini"));
  if (!Storable(rawSection, rawKey, value)) {
    Require(err.code() == EINVAL && after == content);
    return 0;
  }
  Require(err.ok());

  const std::string_view stored = Trim(value);
  Require(Read(section, key, file) == stored.substr(0, kProfileStringBufferSize - 1));
  Require(platform::GetPrivateProfileInt(section, key, kDefaultInt, file) == IntOf(stored));
  if (!EqualNoCase(otherKey, key)) Require(Read(section, otherKey, file) == otherBefore);

  const std::string_view eol = LineEnding(content);
  const std::string entry = std::string(key) + "=" + std::string(value);
  if (present) {
    Require(RewrittenInPlace(content, after, key, value));
  } else if (HasSection(content, section)) {
    Require(AddedLine(content, after, entry, eol));
  } else {
    Require(AddedSection(content, after, section, entry, eol));
  }

  Require(platform::WritePrivateProfileString(rawSection, rawKey, value, file).ok());
  Require(Content(file) == after && FolderHoldsOnly(folder.path(), "veltrad.ini"));
  return 0;
}
