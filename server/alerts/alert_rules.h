// Alert rules: which received lines draw the user's attention, and how. A
// rule has a name, is on or off, keeps the lines its filter keeps (the live
// view's filter text, LineFilter, with its severity, field, text and regular
// expression terms and its exclusions), and sets off its actions.
//
// Stored in the server's ini file, in its "Setup" section, under the keys
// server_settings.h spells (AlertCount, then Alert1Name, Alert1On, ...), and
// only once there are rules: a file without them stays as it is.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.h"

namespace server {

// The actions a rule sets off, as flags in its `Actions` value.
inline constexpr std::uint32_t kAlertNotify = 1;    // a desktop notification (else the tray's balloon, else the status)
inline constexpr std::uint32_t kAlertTrayMark = 2;  // a mark on the tray icon until the window is opened
inline constexpr std::uint32_t kAlertSound = 4;     // plays `sound`, or the built-in chime
inline constexpr std::uint32_t kAlertRunProgram = 8;  // runs `program` with `arguments`
inline constexpr std::uint32_t kAlertWriteFile = 16;  // appends the line to `file`
inline constexpr std::uint32_t kAlertAllActions = 31;

struct AlertRule {
  std::string name{};
  bool on = true;
  std::string filter{};  // the live view's filter syntax
  bool regex = false;    // the filter's text terms are regular expressions
  std::uint32_t actions = kAlertNotify;
  std::string program{};    // a full path
  std::string arguments{};  // fixed arguments: AlertProgramArguments
  std::string file{};       // a full path
  std::string sound{};      // a WAV file, a full path; empty: the built-in sound
};

// The rule's fixed arguments one by one: split at blanks, "..." groups
// blanks and a quote inside is written "" (QProcess::splitCommand).
std::vector<std::string> AlertProgramArguments(const AlertRule& rule);

// What keeps `rule` from being used, as one sentence: no name, a filter term
// that is not valid (with its reason, a bad regular expression's among
// them), a program, a file or a sound file that its action needs and that is
// no full path.
// Empty when it can be used.
std::string AlertRuleProblem(const AlertRule& rule);

// The first rule of `rules` that cannot be used, by its index, and why:
// AlertRuleProblem, or a name that an earlier rule has (each rule keeps one
// notification bubble of its own, known by its name). None: {-1, ""}.
struct AlertRulesProblem {
  int index = -1;
  std::string reason{};
};
AlertRulesProblem FirstAlertRulesProblem(const std::vector<AlertRule>& rules);

// The rules in the file; none when it has no AlertCount. A rule that cannot
// be used is read all the same (the dialog shows it) but switched off, with
// a note in `notes` when given.
std::vector<AlertRule> ReadAlertRules(const std::string& iniPath, std::vector<std::string>* notes = nullptr);

// Writes `rules` (AlertCount and each rule's keys, a rule's sound file only
// when it has one) and removes the keys of
// the rules beyond them (every "Alert" N "..." with N past their count), so
// no rule that was removed is left behind. With no rules, AlertCount goes
// too: a file whose rules are all removed is as it was before it had any
// (a file that never had any is not touched). `rateLimit`, when given, is
// written with them as AlertRateLimit.
platform::Error WriteAlertRules(const std::vector<AlertRule>& rules, const std::string& iniPath,
                                std::optional<int> rateLimit = std::nullopt);

}  // namespace server
