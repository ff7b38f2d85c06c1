// The actions of the alert rules that belong to no desktop: a program run
// (RunAction), a file of the matching lines (FileAction) and a sound
// (SoundAction), one of each per rule, made at its first match and kept
// while the rule says the same program (or file, or sound): a rule changed
// in the dialog gets new ones. Main thread only.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "server/alerts/alert_event.h"
#include "server/alerts/alert_rules.h"
#include "server/alerts/file_action.h"
#include "server/alerts/run_action.h"
#include "server/alerts/sound_action.h"
#include "server/view/trouble.h"

namespace server {

class RuleActions {
 public:
  // `troubles` hears each action's failures, once per run of them.
  explicit RuleActions(TroubleSink troubles) : troubles_(std::move(troubles)) {}

  void RunProgram(const AlertRule& rule, const AlertEvent& event);
  void WriteFile(const AlertRule& rule, const AlertEvent& event);
  void Sound(const AlertRule& rule, const AlertEvent& event);
  // On every tick of the server: the programs that ended, and the time
  // limits; the sounds that ended.
  void Poll();

 private:
  TroubleSink troubles_;
  // By the rule's name, its program and its arguments.
  std::map<std::string, std::unique_ptr<RunAction>> runs_;
  // By the rule's name and its file.
  std::map<std::string, std::unique_ptr<FileAction>> files_;
  // By the rule's name and its sound file.
  std::map<std::string, std::unique_ptr<SoundAction>> sounds_;
};

}  // namespace server
