#include "server/alerts/alert_rules.h"

#include <string_view>
#include <utility>

#include <QProcess>
#include <QString>

#include "platform/private_profile.h"
#include "server/settings/server_settings.h"
#include "server/view/line_view.h"

namespace server {
namespace {

std::string Key(int n, std::string_view field) {
  return std::string(kAlertKeyPrefix) + std::to_string(n) + std::string(field);
}

std::string Text(const std::string& ini, const std::string& key) {
  return platform::GetPrivateProfileString(kSetupSection, key, "", ini);
}

bool FullPath(const std::string& path) { return !path.empty() && path.front() == '/'; }

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether `key` starts with `prefix`, in any letter case (as the ini file
// compares its keys).
bool StartsWithNoCase(std::string_view key, std::string_view prefix) {
  if (key.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (Lower(key[i]) != Lower(prefix[i])) return false;
  }
  return true;
}

// The rule whose key `key` is ("Alert" N and a field's name, the prefix in
// any letter case, N as Key spells it), or 0 for any other key.
int RuleOfKey(std::string_view key) {
  const std::string_view prefix = kAlertKeyPrefix;
  if (!StartsWithNoCase(key, prefix)) return 0;
  key.remove_prefix(prefix.size());
  std::size_t digits = 0;
  while (digits < key.size() && key[digits] >= '0' && key[digits] <= '9') ++digits;
  // No leading zero, and at most what kAlertRulesMax needs with room: a
  // longer run of digits is no rule's number.
  if (digits == 0 || digits > 6 || key.front() == '0' || digits == key.size()) return 0;
  for (const char c : key.substr(digits)) {
    if (!IsLetter(c)) return 0;
  }
  return std::stoi(std::string(key.substr(0, digits)));
}

}  // namespace

std::vector<std::string> AlertProgramArguments(const AlertRule& rule) {
  std::vector<std::string> arguments;
  for (const QString& argument : QProcess::splitCommand(QString::fromStdString(rule.arguments))) {
    arguments.push_back(argument.toStdString());
  }
  return arguments;
}

std::string AlertRuleProblem(const AlertRule& rule) {
  if (rule.name.empty()) return "The rule has no name.";
  LineFilter filter;
  const QList<FilterProblem> problems = filter.SetText(QString::fromStdString(rule.filter), rule.regex);
  if (!problems.isEmpty()) {
    const FilterProblem& p = problems.front();
    if (p.wholeText) return "The filter is no valid regular expression: " + p.reason.toStdString() + ".";
    return "The filter's term " + p.term.toStdString() + " is not valid: " + p.reason.toStdString() + ".";
  }
  if ((rule.actions & kAlertRunProgram) != 0 && !FullPath(rule.program)) {
    return "The program to run must be given as a full path.";
  }
  if ((rule.actions & kAlertWriteFile) != 0 && !FullPath(rule.file)) {
    return "The file to write must be given as a full path.";
  }
  if ((rule.actions & kAlertSound) != 0 && !rule.sound.empty() && !FullPath(rule.sound)) {
    return "The sound file must be given as a full path.";
  }
  return {};
}

AlertRulesProblem FirstAlertRulesProblem(const std::vector<AlertRule>& rules) {
  for (std::size_t i = 0; i < rules.size(); ++i) {
    std::string reason = AlertRuleProblem(rules[i]);
    for (std::size_t j = 0; reason.empty() && j < i; ++j) {
      if (rules[j].name == rules[i].name) reason = "Another rule has the name " + rules[i].name + ".";
    }
    if (!reason.empty()) return {static_cast<int>(i), std::move(reason)};
  }
  return {};
}

std::vector<AlertRule> ReadAlertRules(const std::string& ini, std::vector<std::string>* notes) {
  std::vector<AlertRule> rules;
  int count = platform::GetPrivateProfileInt(kSetupSection, kAlertCountKey, 0, ini);
  if (count > kAlertRulesMax) {
    if (notes != nullptr) {
      notes->push_back(std::string(kAlertCountKey) + "=" + std::to_string(count) + " in " + ini + ": only the first " +
                       std::to_string(kAlertRulesMax) + " rules are read.");
    }
    count = kAlertRulesMax;
  }
  for (int n = 1; n <= count; ++n) {
    AlertRule rule;
    rule.name = Text(ini, Key(n, kAlertNameKey));
    rule.on = platform::GetPrivateProfileInt(kSetupSection, Key(n, kAlertOnKey), 1, ini) != 0;
    rule.filter = Text(ini, Key(n, kAlertFilterKey));
    rule.regex = platform::GetPrivateProfileInt(kSetupSection, Key(n, kAlertRegexKey), 0, ini) != 0;
    rule.actions = static_cast<std::uint32_t>(
                       platform::GetPrivateProfileInt(kSetupSection, Key(n, kAlertActionsKey), kAlertNotify, ini)) &
                   kAlertAllActions;
    rule.program = Text(ini, Key(n, kAlertProgramKey));
    rule.arguments = Text(ini, Key(n, kAlertArgumentsKey));
    rule.file = Text(ini, Key(n, kAlertFileKey));
    rule.sound = Text(ini, Key(n, kAlertSoundKey));
    if (const std::string problem = AlertRuleProblem(rule); !problem.empty() && rule.on) {
      rule.on = false;
      if (notes != nullptr) {
        notes->push_back("Alert rule " + std::to_string(n) + " in " + ini + ": " + problem + " It stays off.");
      }
    }
    rules.push_back(std::move(rule));
  }
  return rules;
}

platform::Error WriteAlertRules(const std::vector<AlertRule>& rules, const std::string& ini,
                                std::optional<int> rateLimit) {
  platform::ProfileWriter w(kSetupSection, ini);
  if (!rules.empty()) w.Put(kAlertCountKey, static_cast<long long>(rules.size()));
  int n = 0;
  for (const AlertRule& rule : rules) {
    ++n;
    w.Put(Key(n, kAlertNameKey), rule.name);
    w.Put(Key(n, kAlertOnKey), rule.on ? 1 : 0);
    w.Put(Key(n, kAlertFilterKey), rule.filter);
    w.Put(Key(n, kAlertRegexKey), rule.regex ? 1 : 0);
    w.Put(Key(n, kAlertActionsKey), static_cast<long long>(rule.actions));
    w.Put(Key(n, kAlertProgramKey), rule.program);
    w.Put(Key(n, kAlertArgumentsKey), rule.arguments);
    w.Put(Key(n, kAlertFileKey), rule.file);
    // Empty is the built-in sound: no key, and none that a rule of the same
    // number had comes back as this rule's.
    if (rule.sound.empty()) {
      w.Remove(Key(n, kAlertSoundKey));
    } else {
      w.Put(Key(n, kAlertSoundKey), rule.sound);
    }
  }
  const std::string_view count = kAlertCountKey;
  for (const std::string& key : platform::GetPrivateProfileKeys(kSetupSection, ini)) {
    const bool isCount = key.size() == count.size() && StartsWithNoCase(key, count);
    if (RuleOfKey(key) > n || (rules.empty() && isCount)) w.Remove(key);
  }
  if (rateLimit) w.Put(KeyOf(&ServerSettings::AlertRateLimit), static_cast<long long>(*rateLimit));
  return w.Commit();
}

}  // namespace server
