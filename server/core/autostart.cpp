#include "server/core/autostart.h"

#include <cerrno>

#include "platform/executable_path.h"
#include "platform/whole_file.h"

namespace autostart {

namespace {

// The characters that make an argument of an entry's command line need
// quotes: blanks and the characters a shell would take for its own.
constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#`()";
// Inside the quotes these take a backslash before them.
constexpr std::string_view kEscapedInQuotes = "\"`$\\";

bool IsControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }

// The path with control characters shown as '?', for an error that must stay
// on one line.
std::string Printable(std::string_view path) {
  std::string text(path);
  for (char& c : text) {
    if (IsControl(c)) c = '?';
  }
  return text;
}

}  // namespace

std::string EntryPath(const places::Environment& env) {
  return places::XdgBaseFolder(env.xdgConfigHome, env.home, ".config") + "/autostart/veltrad.desktop";
}

platform::Error ExecValue(std::string_view executable, std::string& value) {
  value.clear();
  bool control = false;
  for (char c : executable) control = control || IsControl(c);
  if (control || executable.empty() || executable.front() != '/') {
    return platform::Error(EINVAL, "ExecValue", Printable(executable));
  }

  std::string argument;
  if (executable.find_first_of(kReserved) == std::string_view::npos) {
    argument = executable;
  } else {
    argument = '"';
    for (char c : executable) {
      if (kEscapedInQuotes.find(c) != std::string_view::npos) argument += '\\';
      argument += c;
    }
    argument += '"';
  }
  // A reader undoes the string's escapes first, then the quoting, then the
  // field codes; so they are put on in the opposite order.
  for (char c : argument) {
    if (c == '\\') value += '\\';
    if (c == '%') value += '%';
    value += c;
  }
  return platform::Error();
}

platform::Error EntryText(std::string_view executable, std::string& text) {
  std::string exec;
  if (platform::Error err = ExecValue(executable, exec); !err.ok()) return err;
  text =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=veltrad\n"
      "Comment=Receives syslog messages, shows them and writes them to daily log files\n"
      "Exec=" +
      exec +
      "\n"
      "Icon=veltrad\n"
      "Terminal=false\n"
      "X-GNOME-Autostart-enabled=true\n";
  return platform::Error();
}

platform::Error WriteEntry(const std::string& entryPath, std::string_view executable) {
  std::string text;
  if (platform::Error err = EntryText(executable, text); !err.ok()) return err;
  const size_t slash = entryPath.rfind('/');
  if (slash != std::string::npos && slash > 0) {
    if (platform::Error err = places::MakePrivateFolders(entryPath.substr(0, slash)); !err.ok()) return err;
  }
  return platform::WriteFileWhole(entryPath, text, 0644);
}

platform::Error RemoveEntry(const std::string& entryPath) { return platform::RemoveName(entryPath); }

platform::Error EntryExists(const std::string& entryPath, bool& exists) {
  return platform::NameExists(entryPath, exists);
}

platform::Error OwnEntryPath(std::string& entryPath) {
  places::Environment env;
  if (platform::Error err = places::ReadEnvironment(env); !err.ok()) return err;
  entryPath = EntryPath(env);
  return platform::Error();
}

platform::Error WriteOwnEntry(const std::string& entryPath) {
  std::string executable;
  if (platform::Error err = platform::ExecutablePath(executable); !err.ok()) return err;
  return WriteEntry(entryPath, executable);
}

}  // namespace autostart
