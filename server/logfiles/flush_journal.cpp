/*
 * Turns a flush journal record into checksummed text and back, and measures how much of a piece
 * its files already hold. Before a write, DescribeJournalFile notes each file's identity and size,
 * and FlushJournal::Record encodes and stores them. After a restart, Load decodes the record, and
 * CompareJournalFile sets each file against the piece's bytes, which the caller must still have
 * from its source. Nothing is remembered between calls except the journal's path, so the order of
 * these steps is the caller's to keep.
 */
#include "server/logfiles/flush_journal.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <span>
#include <utility>

#include <fcntl.h>

#include "platform/checked_open.h"
#include "platform/fnv1a.h"
#include "platform/mapped_file.h"
#include "platform/unique_fd.h"
#include "platform/whole_file.h"

namespace server {

namespace {

constexpr std::string_view kHeading = "veltrad flush journal 1\n";
// A record names a handful of files; anything far larger is not one.
constexpr std::size_t kMostJournalBytes = 64 * 1024;

// The space goes before the number, so fields need no separator of their own, and Fields::Number
// expects it there.
void PutNumber(std::string& out, std::uint64_t value) {
  char text[24];
  const auto [end, ec] = std::to_chars(text, text + sizeof text, value);
  (void)ec;  // 20 digits always fit
  out += ' ';
  out.append(text, end);
}

// Reads a record's fields in the order they were put, strictly: one space
// before each field, words and numbers exactly as EncodeJournal writes them.
class Fields {
 public:
  // Only a view is kept: the text must outlive the reader.
  explicit Fields(std::string_view text) : text_(text) {}

  bool Word(std::string_view word) {
    if (!text_.starts_with(word)) return false;
    text_.remove_prefix(word.size());
    return true;
  }
  // A failure may leave the leading space consumed. That does no harm, because DecodeJournal gives
  // up at the first field that fails.
  bool Number(std::uint64_t& value) {
    if (!Word(" ")) return false;
    const auto [end, ec] = std::from_chars(text_.data(), text_.data() + text_.size(), value);
    // One spelling per number: "0" passes and "07" does not. A value beyond 64 bits comes back as
    // an error in ec, and that test comes first, so text_[0] is read only when a digit was there.
    if (ec != std::errc() || end == text_.data() || (text_[0] == '0' && end - text_.data() > 1)) return false;
    text_.remove_prefix(static_cast<std::size_t>(end - text_.data()));
    return true;
  }
  // A text of a length given before it: " <length> <bytes>".
  bool Text(std::string& value) {
    std::uint64_t length = 0;
    // The length is checked against what is left before it is narrowed and used, so a wrong one
    // cannot reach past the text.
    if (!Number(length) || !Word(" ") || length > text_.size()) return false;
    value.assign(text_.substr(0, static_cast<std::size_t>(length)));
    text_.remove_prefix(static_cast<std::size_t>(length));
    return true;
  }
  bool Position(JournalPosition& position) { return Number(position.piece) && Number(position.offset); }
  bool Flag(bool& value) {
    std::uint64_t number = 0;
    if (!Number(number) || number > 1) return false;
    value = number == 1;
    return true;
  }
  bool AtEnd() const { return text_.empty(); }

 private:
  std::string_view text_;
};

// Whether `bytes` are those of `first` then `second` from `at` on.
bool SameBytes(std::string_view bytes, std::string_view first, std::string_view second, std::uint64_t at) {
  // Also bounds the subtraction for secondAt below, and makes a journalled length greater than the
  // bytes at hand a mismatch.
  if (at + bytes.size() > first.size() + second.size()) return false;
  const auto start = static_cast<std::size_t>(at);
  // With 10 bytes in `first`, 5 bytes at 8 split into 2 from `first` and 3 from the start of
  // `second`. At 12 nothing falls in `first`, and the comparison starts at 2 in `second`.
  const std::size_t inFirst = start < first.size() ? std::min(bytes.size(), first.size() - start) : 0;
  // The min keeps substr from throwing when the start lies beyond `first`.
  if (bytes.substr(0, inFirst) != first.substr(std::min(start, first.size()), inFirst)) return false;
  if (inFirst == bytes.size()) return true;
  const std::size_t secondAt = start + inFirst - first.size();
  return bytes.substr(inFirst) == second.substr(secondAt, bytes.size() - inFirst);
}

// "ring" becomes " 4 ring". With the length in front, a path may hold spaces or line breaks and
// still read back whole.
void PutText(std::string& out, std::string_view text) {
  PutNumber(out, text.size());
  out += ' ';
  out += text;
}

}  // namespace

std::string EncodeJournal(const JournalRecord& record) {
  std::string out(kHeading);
  out += "source";
  PutText(out, record.source);
  out += "\nstart";
  PutNumber(out, record.start.piece);
  PutNumber(out, record.start.offset);
  out += "\nend";
  PutNumber(out, record.end.piece);
  PutNumber(out, record.end.offset);
  out += '\n';
  for (const JournalFile& file : record.files) {
    out += "file";
    PutNumber(out, file.existed ? 1 : 0);
    PutNumber(out, file.device);
    PutNumber(out, file.inode);
    PutNumber(out, file.sizeBefore);
    PutNumber(out, file.length);
    PutText(out, file.path);
    out += '\n';
  }
  char check[32];
  // The sum covers the heading too. Padding to 16 digits gives the line a fixed size, which
  // DecodeJournal relies on to cut it off.
  std::snprintf(check, sizeof check, "check %016llx\n", static_cast<unsigned long long>(platform::Fnv1a64(out)));
  return out + check;
}

bool DecodeJournal(std::string_view text, JournalRecord& record) {
  // The checksum line: "check " and 16 hex digits, last.
  constexpr std::size_t kCheckLine = 6 + 16 + 1;
  // The size test comes first, so the subtraction below cannot wrap.
  if (text.size() < kHeading.size() + kCheckLine || !text.ends_with('\n')) return false;
  const std::string_view body = text.substr(0, text.size() - kCheckLine);
  const std::string_view check = text.substr(body.size());
  if (!check.starts_with("check ")) return false;
  std::uint64_t sum = 0;
  const char* digits = check.data() + 6;
  const auto [end, ec] = std::from_chars(digits, digits + 16, sum, 16);
  if (ec != std::errc() || end != digits + 16 || sum != platform::Fnv1a64(body)) return false;

  // The caller's record is touched only once the checksum has matched.
  record = {};
  Fields fields(body);
  if (!fields.Word(kHeading) || !fields.Word("source") || !fields.Text(record.source) || !fields.Word("\nstart") ||
      !fields.Position(record.start) || !fields.Word("\nend") || !fields.Position(record.end) || !fields.Word("\n")) {
    return false;
  }
  // A record without file lines decodes as well; the recovery code turns it down because its
  // lengths add up to 0.
  while (!fields.AtEnd()) {
    JournalFile file;
    if (!fields.Word("file") || !fields.Flag(file.existed) || !fields.Number(file.device) ||
        !fields.Number(file.inode) || !fields.Number(file.sizeBefore) || !fields.Number(file.length) ||
        !fields.Text(file.path) || !fields.Word("\n")) {
      return false;
    }
    record.files.push_back(std::move(file));
  }
  return true;
}

// The caller sets `path` first. Cleared fields are filled only after the identity is known, so a
// failure leaves `existed` false.
platform::Error DescribeJournalFile(JournalFile& file) {
  file.existed = false;
  file.device = file.inode = file.sizeBefore = 0;
  platform::UniqueFd fd;
  if (platform::Error opened = platform::OpenOwnFile(file.path, O_RDONLY, 0, fd); !opened.ok()) {
    return opened.code() == ENOENT ? platform::Error() : opened;
  }
  platform::FileIdentity identity;
  if (platform::Error err = platform::IdentifyFile(fd, file.path, identity); !err.ok()) return err;
  file.existed = true;
  file.device = identity.device;
  file.inode = identity.inode;
  file.sizeBefore = identity.size;
  return platform::Error();
}

JournalFileHolds CompareJournalFile(const JournalFile& file, std::string_view first, std::string_view second) {
  JournalFileHolds holds;
  platform::UniqueFd fd;
  if (platform::Error opened = platform::OpenOwnFile(file.path, O_RDONLY, 0, fd); !opened.ok()) {
    // A file that was not there before and is not there now matches with 0 bytes held, so the
    // whole piece is still to be written.
    if (opened.code() == ENOENT && !file.existed) {
      holds.matches = true;  // the write never made it
    } else {
      holds.why = opened.code() == ENOENT ? "is missing" : opened.Describe();
    }
    return holds;
  }
  platform::FileIdentity identity;
  if (platform::Error err = platform::IdentifyFile(fd, file.path, identity); !err.ok()) {
    holds.why = err.Describe();
    return holds;
  }
  // A file the write itself created has no identity on record, so only one that existed before can
  // be told as replaced.
  if (file.existed && !identity.SameFile({file.device, file.inode, 0})) {
    holds.why = "was replaced";
    return holds;
  }
  // Must precede the subtraction below, which is unsigned and would wrap.
  if (identity.size < file.sizeBefore) {
    holds.why = "is shorter than before";
    return holds;
  }
  // With 1000 bytes before and 300 to get, a size of 1120 gives 120 held; a size of 1500 gives
  // 300, and the last 200 bytes are not looked at.
  const std::uint64_t held = std::min(identity.size - file.sizeBefore, file.length);
  // The expected bytes, `first` then `second`, compared a block at a time.
  std::array<char, 64 * 1024> block;
  for (std::uint64_t at = 0; at < held;) {
    std::size_t read = 0;
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), held - at));
    if (platform::Error err =
            platform::ReadAt(fd, file.sizeBefore + at, std::span(block.data(), want), read, file.path);
        !err.ok()) {
      holds.why = err.Describe();
      return holds;
    }
    // The file ended before the size just seen; without this exit the loop would never advance.
    if (read == 0) {
      holds.why = "is shorter than before";
      return holds;
    }
    // `at` counts from the start of this file's share of the piece, not from the start of the
    // file.
    if (!SameBytes(std::string_view(block.data(), read), first, second, at)) {
      holds.why = "holds other bytes than were written to it";
      return holds;
    }
    at += read;
  }
  holds.matches = true;
  holds.held = held;
  return holds;
}

platform::Error FlushJournal::Record(const JournalRecord& record) const {
  return platform::WriteFileWhole(path_, EncodeJournal(record), 0600, platform::WholeFileSync::NoSync);
}

platform::Error FlushJournal::Clear() const { return platform::RemoveName(path_); }

// `error` tells the two kinds of Unusable apart: it is set when the file could not be looked at or
// read, and stays OK when the text was read but is not a record.
FlushJournal::State FlushJournal::Load(JournalRecord& record, platform::Error& error) const {
  error = platform::Error();
  bool exists = false;
  if (error = platform::NameExists(path_, exists); !error.ok()) return State::Unusable;
  if (!exists) return State::Missing;
  std::string text;
  if (error = platform::ReadRegularFile(path_, kMostJournalBytes, text); !error.ok()) return State::Unusable;
  return DecodeJournal(text, record) ? State::Read : State::Unusable;
}

}  // namespace server
