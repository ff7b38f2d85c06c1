// Private profile (ini) files: one "key=value" setting per line, grouped under
// "[section]" lines, read and written one key at a time.
//
// Rules the programs rely on:
// - section and key names compare without regard to ASCII letter case;
// - a missing file, section or key gives the caller's default;
// - a file that is no regular file (a FIFO, a device, a folder) or is larger
//   than 4 MiB reads as a missing one, never holding the reader up or filling
//   its memory, and is said on stderr once in the process; a write refuses it;
// - values lose the blanks (spaces, tabs) around them; quotes are kept as text;
// - lines whose first non-blank character is ';' or '#' are comments;
// - a write replaces the value of the first matching entry in place, keeping
//   the entry's key spelling, and keeps every other byte of the file: other
//   lines, comments and each line's own ending. New lines take the file's line
//   ending (CR LF for a new file); a missing key is added after the last entry
//   of its section, a missing section at the end of the file;
// - a write goes to a temporary file in the same folder, is flushed to disk
//   and renamed over the old file, so readers and crashes see either the old
//   or the new file, never half of one.
// Text is bytes: no character set is assumed.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace platform {

// The size of the callers' text buffer: a string value reads as at most
// kProfileStringBufferSize - 1 characters.
inline constexpr std::size_t kProfileStringBufferSize = 1024;

// The value as an integer: optional blanks, an optional sign and the leading
// decimal digits ("42abc" is 42, "abc" is 0); values beyond the int range
// stop at INT_MIN or INT_MAX. A missing or empty value gives `defaultValue`.
int GetPrivateProfileInt(std::string_view section, std::string_view key, int defaultValue, const std::string& file);

// The value, or `defaultValue` when missing, cut at its first NUL and to at
// most kProfileStringBufferSize - 1 characters.
std::string GetPrivateProfileString(std::string_view section, std::string_view key, std::string_view defaultValue,
                                    const std::string& file);

// Whether GetPrivateProfileString gives back less than is stored: the value,
// up to its first NUL, is longer than kProfileStringBufferSize - 1. False
// for a missing key.
bool ProfileStringCut(std::string_view section, std::string_view key, const std::string& file);

// Sets `key` in `section` to `value`, creating the file, the section or the
// key when missing. Fails with EINVAL ("WritePrivateProfileString", the
// file) for a name or value that cannot be stored on one line (line breaks,
// NUL, '=' in a key, ']' in a section, an empty name), EACCES ("access") for
// a file this process may not write, else with the failing call's error and
// the path it worked on (the file, its temporary copy or its folder): "fstat"
// (ENXIO, EISDIR) or "read" (EFBIG) for a file the reader refuses. On error
// the file is left as it was.
Error WritePrivateProfileString(std::string_view section, std::string_view key, std::string_view value,
                                const std::string& file);

// The keys of the entries of `section` (of every section of that name), in
// the file's order and spelled as there; a key given twice is listed twice.
// None for a missing file or section, or a file the reader refuses.
std::vector<std::string> GetPrivateProfileKeys(std::string_view section, const std::string& file);

// Several keys of one section written with one read and one replacement of
// the file: the same file as writing them one after another with
// WritePrivateProfileString, in the order they were put, but one flush to disk
// instead of one per key, and all of them or none. A key or value that cannot
// be stored is left out (EINVAL) and the others are written.
class ProfileWriter {
 public:
  ProfileWriter(std::string_view section, std::string file);

  void Put(std::string_view key, std::string_view value);
  void Put(std::string_view key, long long value);
  // Deletes every entry of `key` in the section, in its place among the
  // puts: its lines go, every other byte of the file stays. Removing what
  // is not there changes nothing; a writer that only removes and changes
  // nothing leaves the file untouched (and a missing file missing).
  void Remove(std::string_view key);

  // Writes what was put. Returns the first error: EINVAL for an entry left
  // out, else as WritePrivateProfileString. Empties the writer.
  Error Commit();

 private:
  std::string section_;
  std::string file_;
  struct Change {
    std::string key;
    std::optional<std::string> value;  // none: the key is removed
  };
  std::vector<Change> changes_;
  Error firstError_;
};

}  // namespace platform
