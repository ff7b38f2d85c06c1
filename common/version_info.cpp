/*
 * Finds one string in a text block that is compiled into the program as a Qt resource.
 * GetVersionInfoFrom scans the block twice: first for the translation entry, whose first pair
 * becomes a number, then for the path built from that number. Each scan starts at the top, and the
 * first matching line wins. A failure at any step gives an empty string, which a caller cannot
 * tell from a blank value.
 */
#include "common/version_info.h"

#include <cstdint>
#include <cstdio>
#include <optional>

#include <QFile>

namespace {

// Where veltrad_add_version_resource puts each program's block.
constexpr char kResourcePath[] = ":/veltrad/version_info";

std::optional<std::uint16_t> ParseHexWord(std::string_view text) {
  if (text.size() != 4) return std::nullopt;
  std::uint16_t word = 0;
  for (const char c : text) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else {
      return std::nullopt;
    }
    // Exactly four digits fit 16 bits without overflow: "03A4" runs through 0, 3, 58 and 932.
    word = static_cast<std::uint16_t>(word * 16 + digit);
  }
  return word;
}

// The first entry of a translation table: the language in the low 16 bits,
// the code page in the high 16 bits.
std::optional<std::uint32_t> FirstTranslation(std::string_view table) {
  const size_t start = table.find_first_not_of(' ');
  if (start == std::string_view::npos) return std::nullopt;
  table.remove_prefix(start);
  // "0411 03A4" has the minimum nine characters; whatever follows them, such as further pairs, is
  // ignored.
  if (table.size() < 9 || table[4] != ' ') return std::nullopt;
  const auto language = ParseHexWord(table.substr(0, 4));
  const auto codePage = ParseHexWord(table.substr(5, 4));
  if (!language || !codePage) return std::nullopt;
  return static_cast<std::uint32_t>(*codePage) << 16 | *language;
}

std::string_view TrimControlAndBlank(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 32) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 32) text.remove_suffix(1);
  return text;
}

}  // namespace

std::string ReadOwnVersionResource() {
  QFile file(QString::fromLatin1(kResourcePath));
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll().toStdString();
}

bool QueryVersionValue(std::string_view resource, std::string_view path, std::string_view& value) {
  while (!resource.empty()) {
    const size_t lf = resource.find('\n');
    const std::string_view line = resource.substr(0, lf);
    resource.remove_prefix(lf == std::string_view::npos ? resource.size() : lf + 1);
    // The size test keeps the index in range, and the '=' test stops a path from matching a longer
    // name that begins with it.
    if (line.size() > path.size() && line.starts_with(path) && line[path.size()] == '=') {
      // A view into `resource`, valid only as long as the caller's buffer.
      value = line.substr(path.size() + 1);
      return true;
    }
  }
  return false;
}

std::string GetVersionInfoFrom(std::string_view resource, std::string_view name) {
  std::string_view table;
  if (!QueryVersionValue(resource, "\\VarFileInfo\\Translation", table)) return {};
  const auto translation = FirstTranslation(table);
  if (!translation) return {};

  char pair[9];
  // Formatting the number again makes "0411 03a4" look up "041103A4"; the path comparison is
  // case-sensitive.
  std::snprintf(pair, sizeof pair, "%04X%04X", static_cast<unsigned>(*translation & 0xFFFF),
                static_cast<unsigned>(*translation >> 16));
  std::string path = "\\StringFileInfo\\";
  path += pair;
  path += '\\';
  path += name;

  std::string_view value;
  if (!QueryVersionValue(resource, path, value)) return {};
  return std::string(TrimControlAndBlank(value));
}

// The temporary block lives until the call has returned its own copy of the value, so no view
// outlives it.
std::string GetVersionInfo(std::string_view name) { return GetVersionInfoFrom(ReadOwnVersionResource(), name); }
