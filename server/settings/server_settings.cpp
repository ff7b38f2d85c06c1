/*
 * Moves the server's settings between its ini file and a ServerSettings, driven by the rows of
 * kServerSettings. Reading walks the rows in order, takes each value through the check its row
 * names, and runs a check over several settings once the row that carries it is done. Writing
 * walks the same rows, filtered by one of two flags, and commits them through one ProfileWriter.
 * The problem functions at the end apply similar rules to settings that are already in memory and
 * answer with a sentence instead of changing anything.
 */
#include "server/settings/server_settings.h"

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <string_view>
#include <utility>

#include "common/setting_rules.h"
#include "platform/private_profile.h"

namespace server {

namespace {

int ReadInt(const std::string& ini, std::string_view key, int defaultValue) {
  return platform::GetPrivateProfileInt(kSetupSection, key, defaultValue, ini);
}

std::string ReadText(const std::string& ini, std::string_view key, std::string_view defaultValue = "") {
  return platform::GetPrivateProfileString(kSetupSection, key, defaultValue, ini);
}

using Note = std::function<void(std::string)>;

// Whether a stored value starts as a number does. Text that does not reads
// as 0, which is a value of its own for a flag or ForwardTransport.
bool LooksLikeNumber(const std::string& text) {
  // A sign moves the test to the second character, so "-5" passes while "-" and "abc" fail. Empty
  // text passes too: ReadText gives it for a key the file lacks, and the default must then stand
  // without a note.
  const std::size_t digit = !text.empty() && (text[0] == '-' || text[0] == '+') ? 1 : 0;
  return text.empty() || (digit < text.size() && text[digit] >= '0' && text[digit] <= '9');
}

// The start of a note about `key`: its stored text and the file.
std::string Stored(std::string_view key, const std::string& text, const std::string& ini) {
  return std::string(key) + "=" + text + " in " + ini;
}

// Applies the row's check to a number. Notes quote the text read again from the file, not the
// parsed number, so that the user sees "abc" and not 0.
int ReadNumberSetting(const std::string& ini, const ServerSetting& row, int defaultValue, const Note& note) {
  const int value = ReadInt(ini, row.key, defaultValue);
  switch (row.check) {
    case Check::Port:
      // 66050 is 65536 + 514: its low 16 bits are 514, so it is kept with a note. 65536 leaves 0
      // there and falls through to the default.
      if (settings::Low16Bits(value) != 0) {
        if (!receiver_options::kPortRange.Holds(value)) {
          note(Stored(row.key, ReadText(ini, row.key), ini) + " is not in 1..65535; its low 16 bits, " +
               std::to_string(settings::Low16Bits(value)) + ", are used.");
        }
        // The number goes back whole, not cut to its low 16 bits, so a later write stores what the
        // file held.
        return value;
      }
      note(Stored(row.key, ReadText(ini, row.key), ini) + " is no port; " + std::to_string(defaultValue) + " is used.");
      return defaultValue;
    case Check::Flag:
    case Check::InRange: {
      // Flag rows leave `range` unset in the table, so their 0..1 has to come from here.
      const settings::Range range = row.check == Check::Flag ? settings::Range{0, 1} : row.range;
      if (range.Holds(value) && LooksLikeNumber(ReadText(ini, row.key))) return value;
      note(Stored(row.key, ReadText(ini, row.key), ini) + " is not " +
           (row.check == Check::Flag ? std::string("0 or 1")
                                     : "in " + std::to_string(range.min) + ".." + std::to_string(range.max)) +
           "; " + std::to_string(defaultValue) + " is used.");
      return defaultValue;
    }
    case Check::AtMost:
      // Only the upper end is tested: 250000 becomes 200000 for the memo's lines, while a negative
      // number passes and is left to LinesLimit.
      if (value <= row.range.max) return value;
      note(Stored(row.key, ReadText(ini, row.key), ini) + " is more than " + std::to_string(row.range.max) + "; " +
           std::to_string(row.range.max) + " is used.");
      return static_cast<int>(row.range.max);
    default: return value;
  }
}

// Spaces around a host name are a slip of the typing; inside one they make
// no host at all.
std::string Trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  // Text of blanks alone must leave here, as substr would throw when given npos as its start.
  if (first == std::string::npos) return {};
  // For two blanks, "loghost" and one blank, the first index is 2 and the last 8, which gives 7
  // characters.
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::string ReadTextSetting(const std::string& ini, const ServerSetting& row, const std::string& defaultValue,
                            const Note& note) {
  std::string text = ReadText(ini, row.key, defaultValue);
  switch (row.check) {
    case Check::FullFolderPath:
      // This comes before the test for "/", because a path that was cut still begins with one and
      // would pass it.
      if (platform::ProfileStringCut(kSetupSection, row.key, ini)) {
        note(std::string(row.key) + " in " + ini + " is longer than " +
             std::to_string(platform::kProfileStringBufferSize - 1) + " characters; " + defaultValue + " is used.");
        return defaultValue;
      }
      if (!text.empty() && text.front() == '/') return text;
      note(Stored(row.key, text, ini) + " is not a full folder path; " + defaultValue + " is used.");
      return defaultValue;
    case Check::FullFilePath:
      // Empty is a valid answer here, unlike for the folder: it means that no file is set.
      if (text.empty() || text.front() == '/') return text;
      note(Stored(row.key, text, ini) + " is not a full file path; none is used.");
      return {};
    case Check::Trimmed: return Trimmed(text);
    default: return text;
  }
}

// Whether `host` can be a host name or address: it holds no space and no
// control character.
bool HostText(const std::string& host) {
  // The cast keeps bytes from 0x80 up, as in UTF-8 text, from counting as negative and so as
  // control characters where char is signed.
  return std::ranges::none_of(host, [](char c) { return static_cast<unsigned char>(c) <= ' ' || c == '\x7F'; });
}

// The checks that need several settings (Then).
void CheckTogether(Then then, const std::string& ini, ServerSettings& s, const Note& note) {
  switch (then) {
    case Then::Nothing: break;
    case Then::TlsNeedsItsFiles:
      // A relative path has already been emptied by its own check, so it ends here too: the user
      // gets a note for the path and another for TLS. The flag cleared here is also what
      // WritePrivateProfile later stores.
      if (s.TlsReceive != 0 && (s.TlsCertFile.empty() || s.TlsKeyFile.empty())) {
        note("TlsReceive=1 in " + ini + " needs TlsCertFile and TlsKeyFile; receiving over TLS stays off.");
        s.TlsReceive = 0;
      }
      break;
    case Then::ForwardNeedsAHost:
      if (s.Forward != 0 && s.ForwardHost.empty()) {
        note("Forward=1 in " + ini + " needs ForwardHost; forwarding stays off.");
        s.Forward = 0;
      } else if (s.Forward != 0 && !HostText(s.ForwardHost)) {
        note(Stored("ForwardHost", ReadText(ini, "ForwardHost"), ini) +
             " is no host name or address; forwarding stays off.");
        s.Forward = 0;
      }
      break;
  }
}

// Whether a `whenSet` row is to be written: its value is not the default, or
// the file holds its key (a line break is no value a file can hold).
bool IsSet(const ServerSettings& s, const ServerSetting& row, const std::string& ini) {
  const ServerSettings defaults;
  // A `whenSet` row must carry `text` or `number`; with neither, this would go through a null
  // member pointer.
  const bool changed = row.text != nullptr ? s.*row.text != defaults.*row.text : s.*row.number != defaults.*row.number;
  // A value back at its default must still replace the stored one: with LogFlushSeconds=5 in the
  // file and 60 in memory, skipping the key would bring 5 back at the next start.
  return changed || ReadText(ini, row.key, "\n") != "\n";
}

// `written` points at the row flag that selects the keys, atClose or bySetup, so both writers
// share this loop and the table's order.
platform::Error WriteRows(const ServerSettings& s, bool ServerSetting::*written, bool windowIsNormal,
                          const std::string& ini) {
  platform::ProfileWriter w(kSetupSection, ini);
  for (const ServerSetting& row : kServerSettings) {
    if (!(row.*written)) continue;
    if (row.whenSet && !IsSet(s, row, ini)) continue;
    // The pointer that is set decides the field's type; `number` is the last resort, so a row
    // without any of the four must not exist.
    if (row.placement != nullptr) {
      shell::PutWindowPlacement(w, s.*row.placement, windowIsNormal);
    } else if (row.lowByte != nullptr) {
      w.Put(row.key, s.*row.lowByte);
    } else if (row.text != nullptr) {
      w.Put(row.key, s.*row.text);
    } else {
      w.Put(row.key, s.*row.number);
    }
  }
  return w.Commit();
}

}  // namespace

ServerSettings ReadServerSettings(const std::string& ini, const std::string& defaultLogFolder,
                                  std::vector<std::string>* notes) {
  const ServerSettings defaults;
  ServerSettings s;
  // Checks can report without asking whether anyone listens; without `notes` the sentence is
  // dropped and the fallback still happens.
  const Note note = [&](std::string text) {
    if (notes != nullptr) notes->push_back(std::move(text));
  };
  for (const ServerSetting& row : kServerSettings) {
    if (row.placement != nullptr) {
      s.*row.placement =
          shell::ReadWindowPlacement(ini, kSetupSection, defaults.*row.placement, shell::StoredState::LowByte);
    } else if (row.lowByte != nullptr) {
      // StayInTray is skipped here and gets its value after the loop, when StayInTrayAtRun is
      // known.
      if (row.check != Check::NotRead) {
        s.*row.lowByte = settings::LowByte(ReadInt(ini, row.key, defaults.*row.lowByte));
      }
    } else if (row.text != nullptr) {
      // The folder's default comes from the caller, since the one in a default ServerSettings is
      // empty and would be no full path.
      s.*row.text =
          ReadTextSetting(ini, row, row.check == Check::FullFolderPath ? defaultLogFolder : defaults.*row.text, note);
    } else {
      s.*row.number = ReadNumberSetting(ini, row, defaults.*row.number, note);
    }
    CheckTogether(row.then, ini, s, note);
  }
  // The tray mode starts as the one asked for at the start.
  s.StayInTray = s.StayInTrayAtRun;
  return s;
}

platform::Error WritePrivateProfile(const ServerSettings& s, bool windowIsNormal, const std::string& ini) {
  return WriteRows(s, &ServerSetting::atClose, windowIsNormal, ini);
}

platform::Error WriteSetupKeys(const ServerSettings& s, const std::string& ini) {
  // The Setup keys hold no window placement.
  return WriteRows(s, &ServerSetting::bySetup, true, ini);
}

// Settings outside `bySetup`, such as the window placement or StreamIdleSeconds, keep their value
// in `to`. StayInTray is copied as well, and in a freshly read `from` it equals StayInTrayAtRun.
void CopySetupSettings(const ServerSettings& from, ServerSettings& to) {
  for (const ServerSetting& row : kServerSettings) {
    if (!row.bySetup) continue;
    if (row.number != nullptr) to.*row.number = from.*row.number;
    if (row.lowByte != nullptr) to.*row.lowByte = from.*row.lowByte;
    if (row.text != nullptr) to.*row.text = from.*row.text;
    if (row.placement != nullptr) to.*row.placement = from.*row.placement;
  }
}

std::string TlsFilesProblem(const ServerSettings& s) {
  // The first element spells out the pair's type and the others take it over; its reference member
  // keeps the paths from being copied out of `s`.
  for (const auto& [what, path] : {std::pair<const char*, const std::string&>{"certificate", s.TlsCertFile},
                                   {"key", s.TlsKeyFile},
                                   {"CA", s.TlsCaFile}}) {
    // Paths are tested even while TlsReceive is 0, and before the test for missing files, so a
    // relative path is the problem named first.
    if (!path.empty() && path.front() != '/') {
      return std::string("The TLS ") + what + " file " + path + " is not a full path.";
    }
  }
  if (s.TlsReceive != 0 && (s.TlsCertFile.empty() || s.TlsKeyFile.empty())) {
    return "Receiving over TLS needs the certificate file and the key file.";
  }
  return {};
}

std::string ForwardProblem(const ServerSettings& s) {
  for (const auto& [what, path] : {std::pair<const char*, const std::string&>{"CA", s.ForwardCaFile},
                                   {"client certificate", s.ForwardCertFile},
                                   {"client key", s.ForwardKeyFile}}) {
    if (!path.empty() && path.front() != '/') {
      return std::string("The forwarding ") + what + " file " + path + " is not a full path.";
    }
  }
  // Switched off, forwarding needs no host or certificate, but a relative path has already been
  // refused above.
  if (s.Forward == 0) return {};
  if (s.ForwardHost.empty()) return "Forwarding needs the collector's host name or address.";
  // The host is taken as given: one with a space at its end is refused here, though reading it
  // from the file would have trimmed it.
  if (!HostText(s.ForwardHost)) return "The collector's host \"" + s.ForwardHost + "\" is no host name or address.";
  // The two sides differ when exactly one file is set. Both empty means no client certificate,
  // which is allowed, and other transports ignore the pair.
  if (s.ForwardTransport == kForwardTls && s.ForwardCertFile.empty() != s.ForwardKeyFile.empty()) {
    return "A client certificate for forwarding over TLS needs both the certificate file and the key file.";
  }
  return {};
}

}  // namespace server
