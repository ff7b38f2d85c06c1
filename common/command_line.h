// The command line the three programs share: --help and --version, and
// nothing else of their own. Qt's own options (-platform, -style and the
// like) are taken out of the arguments by the QApplication before this looks
// at them, so they keep working.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <QStringList>

namespace shell {

// What the command line asks for. `output` goes to stdout when `status` is 0
// and to stderr otherwise; `status` is empty when the program is to run.
struct CommandLineAnswer {
  std::optional<int> status;
  std::string output;
  std::map<std::string, std::string> values;  // the program's own options that were given, by name
};

// An option of a program's own that takes a value: "--<name> <valueName>".
struct ValueOption {
  std::string name;
  std::string valueName;
  std::string help;
};

// The exit status of a command line that cannot be understood.
inline constexpr int kUsageError = 2;

// Reads `arguments` (the program's path first, as QCoreApplication::arguments
// gives them): --help (-h, --help-all) answers with the usage, --version (-v)
// with "<program> <version>", both with status 0; an unknown option or any
// other argument answers with the reason and the usage, status kUsageError.
// Touches nothing but its own values, so it can run before anything else.
// `options` are the program's own (each given at most once; the last counts).
CommandLineAnswer ParseCommandLine(const QStringList& arguments, const std::string& program, const std::string& version,
                                   const std::string& description, const std::vector<ValueOption>& options = {});

// ParseCommandLine on the running application's arguments, with the version
// from its own version resource, and the answer printed. Returns the exit
// status when the program is to end here. Call right after the QApplication
// exists, before the program takes its lock, reads its settings or opens a
// port.
// `values`, when given, gets the values of `options` that were given.
std::optional<int> HandleCommandLine(const std::string& program, const std::string& description,
                                     const std::vector<ValueOption>& options = {},
                                     std::map<std::string, std::string>* values = nullptr);

// Reads an option's value as a decimal number in [low, high]: the whole text
// and nothing else (no sign, no spaces). False, with `out` unchanged, otherwise.
bool ReadDecimal(const std::string& text, std::uint64_t low, std::uint64_t high, std::uint64_t& out);

// Keeps the warnings Qt's offscreen platform gives for every window it cannot
// size or raise out of the terminal: exactly those texts are dropped, every
// other message goes where it went before.
void QuietOffscreenPlatformNoise();

}  // namespace shell
