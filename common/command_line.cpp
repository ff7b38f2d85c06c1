#include "common/command_line.h"

#include <charconv>
#include <cstdio>
#include <mutex>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QString>

#include "common/version_info.h"

namespace shell {

CommandLineAnswer ParseCommandLine(const QStringList& arguments, const std::string& program, const std::string& version,
                                   const std::string& description, const std::vector<ValueOption>& options) {
  QCommandLineParser parser;
  parser.setApplicationDescription(QString::fromStdString(description));
  const QCommandLineOption help = parser.addHelpOption();
  const QCommandLineOption versionOption = parser.addVersionOption();
  for (const ValueOption& option : options) {
    // A switch has no value name: QCommandLineOption then takes no value.
    parser.addOption(QCommandLineOption(QString::fromStdString(option.name), QString::fromStdString(option.help),
                                        QString::fromStdString(option.valueName)));
  }

  if (!parser.parse(arguments)) {
    return {
        kUsageError, program + ": " + parser.errorText().toStdString() + "\n\n" + parser.helpText().toStdString(), {}};
  }
  if (parser.isSet(help) || parser.isSet(QStringLiteral("help-all"))) {
    return {0, parser.helpText().toStdString(), {}};
  }
  if (parser.isSet(versionOption)) return {0, program + " " + version + "\n", {}};
  // None of the programs takes a file or a name: a stray word is a mistake
  // rather than something to ignore.
  if (!parser.positionalArguments().isEmpty()) {
    return {kUsageError,
            program + ": unexpected argument '" + parser.positionalArguments().constFirst().toStdString() + "'.\n\n" +
                parser.helpText().toStdString(),
            {}};
  }
  CommandLineAnswer answer;
  for (const ValueOption& option : options) {
    const QString name = QString::fromStdString(option.name);
    if (!parser.isSet(name)) continue;
    answer.values[option.name] = option.valueName.empty() ? std::string() : parser.value(name).toStdString();
  }
  return answer;
}

std::optional<int> HandleCommandLine(const std::string& program, const std::string& description,
                                     const std::vector<ValueOption>& options,
                                     std::map<std::string, std::string>* values) {
  CommandLineAnswer answer =
      ParseCommandLine(QCoreApplication::arguments(), program, GetVersionInfo("FileVersion"), description, options);
  if (!answer.status) {
    if (values != nullptr) *values = std::move(answer.values);
    return std::nullopt;
  }
  std::FILE* stream = *answer.status == 0 ? stdout : stderr;
  std::fputs(answer.output.c_str(), stream);
  std::fflush(stream);
  return answer.status;
}

namespace {

std::string RepeatedText(const std::string& text, long long times) {
  return text + " ... repeated " + std::to_string(times) + (times == 1 ? " time" : " times");
}

}  // namespace

std::vector<std::string> MessageRepeats::Take(int type, const std::string& text, Clock::time_point now) {
  std::vector<std::string> out;
  auto place = seen_.find({type, text});
  if (place == seen_.end()) {
    if (seen_.size() >= kTexts) {
      out = Untold();
      seen_.clear();
    }
    place = seen_.emplace(std::pair{type, text}, Seen{0, 0, now}).first;
  }
  Seen& seen = place->second;
  if (seen.shown < kShown) {
    ++seen.shown;
    out.push_back(text);
    return out;
  }
  ++seen.untold;
  if (now - seen.told >= kTellEvery) {
    out.push_back(RepeatedText(text, seen.untold));
    seen.untold = 0;
    seen.told = now;
  }
  return out;
}

std::vector<std::string> MessageRepeats::Untold() {
  std::vector<std::string> out;
  for (auto& [key, seen] : seen_) {
    if (seen.untold == 0) continue;
    out.push_back(RepeatedText(key.second, seen.untold));
    seen.untold = 0;
  }
  return out;
}

namespace {

QtMessageHandler previousHandler = nullptr;

// The handler's counts, shared by every thread that logs. At the end of the
// program what is untold is told, and Qt's messages from then on, in the
// destructors of other objects, go straight to the handler before ours.
struct Repeats {
  std::mutex mutex;
  MessageRepeats counts;
  bool installed = false;
  ~Repeats() {
    if (!installed) return;
    qInstallMessageHandler(previousHandler);
    TellQtMessageRepeats();
  }
};
Repeats repeats;

void PassOn(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (previousHandler != nullptr) {
    previousHandler(type, context, message);
  } else {
    // qInstallMessageHandler returned no handler: Qt's own default output.
    std::fputs(qFormatLogMessage(type, context, message).toLocal8Bit().append('\n').constData(), stderr);
  }
}

// The offscreen plugin's complaints, word for word: it has no window manager
// to pass size hints to or to raise a window with, and says so each time.
bool IsOffscreenNoise(QtMsgType type, const QString& message) {
  return type == QtWarningMsg && (message == QLatin1String("This plugin does not support propagateSizeHints()") ||
                                  message == QLatin1String("This plugin does not support raise()"));
}

void FilterQtMessages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (IsOffscreenNoise(type, message)) return;
  // A fatal message ends the program in the handler that gets it: never held back.
  if (type == QtFatalMsg) return PassOn(type, context, message);
  std::vector<std::string> lines;
  {
    const std::lock_guard lock(repeats.mutex);
    lines = repeats.counts.Take(type, message.toStdString(), MessageRepeats::Clock::now());
  }
  for (const std::string& line : lines) PassOn(type, context, QString::fromStdString(line));
}

}  // namespace

void QuietQtMessages() {
  previousHandler = qInstallMessageHandler(FilterQtMessages);
  repeats.installed = true;
}

void TellQtMessageRepeats() {
  std::vector<std::string> lines;
  {
    const std::lock_guard lock(repeats.mutex);
    lines = repeats.counts.Untold();
  }
  for (const std::string& line : lines) std::fprintf(stderr, "%s\n", line.c_str());
}

bool ReadDecimal(const std::string& text, std::uint64_t low, std::uint64_t high, std::uint64_t& out) {
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < low || value > high) return false;
  out = value;
  return true;
}

}  // namespace shell
