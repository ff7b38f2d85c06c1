/*
 * Converts the receiver's options between command-line text and Values, driven by the table
 * kOptions. Each entry points to the Values member that holds it, as a number, a choice or a text,
 * so reading and writing share one description. Read checks the given texts and fills Values;
 * Arguments turns Values back into "--name value" pairs.
 */
#include "common/receiver_options.h"

#include <algorithm>
#include <initializer_list>
#include <utility>

namespace receiver_options {

namespace {

// "udp|tcp|tls" as a reason says it: "udp, tcp or tls".
std::string Alternatives(std::string_view valueName) {
  // The separator depends on whether another bar follows: "udp|tcp|tls" gets ", " after udp and "
  // or " after tcp. At the last word bar is npos, and substr stops at the end of the text.
  std::string text;
  for (std::size_t start = 0;;) {
    const std::size_t bar = valueName.find('|', start);
    text += valueName.substr(start, bar - start);
    if (bar == std::string_view::npos) return text;
    start = bar + 1;
    text += valueName.find('|', start) == std::string_view::npos ? " or " : ", ";
  }
}

// What a Port, Number or Choice must be, as the reason for refusing a value says it.
std::string Expected(const Option& option) {
  if (option.kind == Kind::Port) return "a port";
  if (option.kind == Kind::Choice) return Alternatives(option.valueName);
  return std::string("a number") + (option.unit.empty() ? "" : " of " + std::string(option.unit)) + " from " +
         std::to_string(option.range.min) + " to " + std::to_string(option.range.max);
}

// Dereferences the optional unchecked, so call it only when Given is true.
std::string ValueText(const Option& option, const Values& values) {
  if (option.number != nullptr) return std::to_string(*(values.*option.number));
  if (option.choice != nullptr) return std::string(option.words[*(values.*option.choice)]);
  return *(values.*option.text);
}

bool Given(const Option& option, const Values& values) {
  if (option.number != nullptr) return (values.*option.number).has_value();
  if (option.choice != nullptr) return (values.*option.choice).has_value();
  return (values.*option.text).has_value();
}

bool ReadOne(const Option& option, const std::string& text, Values& values, std::string& error) {
  const auto refuse = [&](const std::string& reason) {
    error = "--" + std::string(option.name) + ": " + reason;
    return false;
  };
  switch (option.kind) {
    case Kind::Port:
    case Kind::Number: {
      std::uint64_t number = 0;
      // The bounds become unsigned here, so a range must not start below 0: a negative minimum
      // would turn into a huge one.
      if (!shell::ReadDecimal(text, static_cast<std::uint64_t>(option.range.min),
                              static_cast<std::uint64_t>(option.range.max), number)) {
        return refuse("not " + Expected(option) + ": '" + text + "'");
      }
      values.*option.number = static_cast<std::int64_t>(number);
      return true;
    }
    case Kind::Choice: {
      const auto word = std::find(option.words.begin(), option.words.end(), text);
      if (word == option.words.end()) return refuse("not " + Expected(option) + ": '" + text + "'");
      // Stores the word's index, which ValueText looks up again: tcp in udp, tcp, tls is kept as
      // 1.
      values.*option.choice = static_cast<std::size_t>(word - option.words.begin());
      return true;
    }
    case Kind::Host:
      if (text.empty()) return refuse("empty");
      break;
    // Any text passes for a file, even an empty one, unlike a host.
    case Kind::File: break;
  }
  values.*option.text = text;
  return true;
}

const Option* Find(Group group, std::string_view name) {
  for (const Option& option : kOptions) {
    if (option.group == group && option.name == name) return &option;
  }
  return nullptr;
}

}  // namespace

std::vector<shell::ValueOption> ValueOptions() {
  std::vector<shell::ValueOption> options;
  for (const Option& option : kOptions) {
    options.push_back({std::string(option.name), std::string(option.valueName), std::string(option.help)});
  }
  return options;
}

std::vector<std::string> Arguments(const Values& values) {
  std::vector<std::string> args;
  // Two passes over the table: options marked passedLast follow all others, and table order holds
  // within each pass.
  for (const bool last : {false, true}) {
    for (const Option& option : kOptions) {
      if (option.passedLast != last || !Given(option, values)) continue;
      args.push_back("--" + std::string(option.name));
      args.push_back(ValueText(option, values));
    }
  }
  return args;
}

bool Read(const std::map<std::string, std::string>& given, Group group, Values& out, std::string& error) {
  // Filled apart from out, so a refused value leaves out unchanged; on success out is replaced
  // whole, and options not given end up unset.
  Values values;
  for (const auto& [name, text] : given) {
    const Option* option = Find(group, name);
    // A name outside this group is skipped without an error; the first bad value ends the reading.
    if (option != nullptr && !ReadOne(*option, text, values, error)) return false;
  }
  out = std::move(values);
  return true;
}

}  // namespace receiver_options
