// The flush journal: a small note, kept in the runtime folder while a piece
// of lines is appended to the day files, that says where the piece goes. A
// server killed between a piece's write and the move of its source's read
// position (RP2 for the ring) leaves the note behind; the next server reads
// it, looks at what each named file holds from its size before the write on,
// and moves the position past what is there already, so that no line is
// written twice.
//
// A record names its source ("ring", or another reader of lines) and the
// positions in it where the piece starts and ends, as a piece number and an
// offset (the ring has one piece, 0, and the offset is RP2), and for each
// file the piece appends to, in the order of the piece's bytes: its path, its
// identity (device and inode, so that a file replaced under the same name is
// told), its size before the write and the number of the piece's bytes it
// gets. The source alone knows what its positions mean; the journal only
// keeps them.
//
// Form: a few lines of text, the last of which holds an FNV-1a checksum of
// all before it. The note is written whole under a temporary name and
// renamed, so a reader finds the old record, the new one or none; the
// checksum tells a torn or foreign file from a record all the same. It is
// not synced: it only has to outlive the process, not the machine (the
// runtime folder is in memory). The file is the user's alone (0600).
//
// Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.h"

namespace server {

// The source label of the ring's pieces.
inline constexpr char kRingJournalSource[] = "ring";
// The source label of the overflow spool's pieces: the position's piece is
// the piece's number, its offset one within the piece's file.
inline constexpr char kSpoolJournalSource[] = "spool";

// A place in a source of lines: the number of a piece of it and an offset in
// that piece.
struct JournalPosition {
  std::uint64_t piece = 0;
  std::uint64_t offset = 0;
  bool operator==(const JournalPosition&) const = default;
};

// One file that a piece appends to.
struct JournalFile {
  std::string path;
  bool existed = false;      // the name held a file before the write
  std::uint64_t device = 0;  // that file's identity (0 when it did not exist)
  std::uint64_t inode = 0;
  std::uint64_t sizeBefore = 0;  // its size before the write (0 when it did not exist)
  std::uint64_t length = 0;      // the bytes of the piece it gets, after those of the files before it
  bool operator==(const JournalFile&) const = default;
};

struct JournalRecord {
  std::string source;              // who wrote the piece (kRingJournalSource, ...): one word
  JournalPosition start;           // where the piece begins in its source
  JournalPosition end;             // where it ends
  std::vector<JournalFile> files;  // in the order of the piece's bytes
  bool operator==(const JournalRecord&) const = default;
};

// The record as the journal file holds it, and back. DecodeJournal is false
// (and leaves `record` unspecified) for anything that is not exactly one whole
// record with its checksum: a torn or foreign file, a changed byte.
std::string EncodeJournal(const JournalRecord& record);
bool DecodeJournal(std::string_view text, JournalRecord& record);

// Fills the identity and size of the file at `path` as it is before a write
// (`existed` false, the rest 0, when the name is free), keeping `path` and
// `length`. Fails when something is there that the write would refuse (not
// this user's own regular file: see platform::OpenOwnFile) or cannot be
// looked at.
platform::Error DescribeJournalFile(JournalFile& file);

// What a journalled file holds now of the bytes it was to get.
struct JournalFileHolds {
  // The file is the one journalled (the same identity; any own regular file
  // when none was there before), it is no shorter than before, and from its
  // size before on it holds the first `held` bytes that it was to get and
  // nothing else: the rest of the write never happened.
  bool matches = false;
  std::uint64_t held = 0;
  // When it does not match, why, as words to follow the file's path: "is
  // missing", "was replaced", "is shorter than before", "holds other bytes
  // than were written to it", or an error's Describe().
  std::string why;
};

// Compares `file` with the bytes it was to get: `first` then `second` (of
// which only `file.length` count). When the file holds them all and more,
// the more is somebody else's, after the piece: it matches with all held.
JournalFileHolds CompareJournalFile(const JournalFile& file, std::string_view first, std::string_view second);

// The journal file at `path`.
class FlushJournal {
 public:
  explicit FlushJournal(std::string path) : path_(std::move(path)) {}

  const std::string& Path() const { return path_; }

  // Replaces the record (written whole, 0600).
  platform::Error Record(const JournalRecord& record) const;
  // The piece is done: removes the record. No record is success.
  platform::Error Clear() const;

  enum class State {
    Missing,   // no journal: the last flush finished, or none ran
    Unusable,  // a file that is not a whole record (torn, foreign), or cannot be read (`error`)
    Read,      // `record` holds it
  };
  State Load(JournalRecord& record, platform::Error& error) const;

 private:
  std::string path_;
};

}  // namespace server
