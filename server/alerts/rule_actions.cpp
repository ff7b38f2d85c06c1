/*
 * Hands a rule's match to its run, file or sound action, which is looked up by a key of the rule's
 * settings and created on first use. Kept actions carry their state, such as held back matches,
 * from one match to the next.
 */
#include "server/alerts/rule_actions.h"

#include <utility>

namespace server {

void RuleActions::RunProgram(const AlertRule& rule, const AlertEvent& event) {
  // Changed arguments make a new key; the old action stays in the map, so Poll still enforces its
  // program's time limit.
  const std::string key = rule.name + '\n' + rule.program + '\n' + rule.arguments;
  std::unique_ptr<RunAction>& action = runs_[key];
  if (!action) {
    action = std::make_unique<RunAction>(
        ::server::RunProgram{.program = rule.program, .args = AlertProgramArguments(rule)}, troubles_);
  }
  action->Run(event);
}

void RuleActions::WriteFile(const AlertRule& rule, const AlertEvent& event) {
  std::unique_ptr<FileAction>& action = files_[rule.name + '\n' + rule.file];
  if (!action) action = std::make_unique<FileAction>(rule.file, troubles_);
  // A failure is told through the troubles.
  (void)action->Write(event);
}

void RuleActions::Sound(const AlertRule& rule, const AlertEvent& event) {
  std::unique_ptr<SoundAction>& action = sounds_[rule.name + '\n' + rule.sound];
  if (!action) action = std::make_unique<SoundAction>(rule.sound, troubles_);
  action->Play(event);
}

void RuleActions::Poll() {
  for (auto& [key, action] : runs_) action->Poll();
  for (auto& [key, action] : sounds_) action->Poll();
}

}  // namespace server
