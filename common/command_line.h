// The command line the three programs share: --help and --version, and
// nothing else of their own. Qt's own options (-platform, -style and the
// like) are taken out of the arguments by the QApplication before this looks
// at them, so they keep working.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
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

// An option of a program's own that takes a value: "--<name> <valueName>";
// with an empty valueName a switch, "--<name>", whose value is "" when given.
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

// Qt's own messages, counted by their kind and text, so that one said over
// and over (a font's complaint for every odd datagram) cannot flood stderr:
// each is let through kShown times; after that its repeats are only counted,
// and told as "<text> ... repeated N times" when one comes kTellEvery or
// longer after the last time they were told (or it was first seen), and by
// Untold(). At most kTexts texts are followed; a new one beyond them first
// tells every count and starts afresh.
class MessageRepeats {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int kShown = 3;
  static constexpr std::chrono::seconds kTellEvery{60};
  static constexpr std::size_t kTexts = 256;

  // What to pass on for a message of `type` with `text` that came at `now`:
  // the text itself, the count of its repeats, or nothing.
  std::vector<std::string> Take(int type, const std::string& text, Clock::time_point now);
  // The counts of repeats not told yet, which are then forgotten.
  std::vector<std::string> Untold();

 private:
  struct Seen {
    int shown = 0;
    long long untold = 0;
    Clock::time_point told;
  };
  std::map<std::pair<int, std::string>, Seen> seen_;
};

// Installs the handler for Qt's messages in this program: the warnings Qt's
// offscreen platform gives for every window it cannot size or raise out of
// the terminal are dropped (exactly those texts), every other message goes
// where it went before, through a MessageRepeats. The counts still untold
// when the program ends are written to stderr then.
void QuietQtMessages();

// Writes the counts of repeats the handler has not told yet to stderr now.
void TellQtMessageRepeats();

}  // namespace shell
