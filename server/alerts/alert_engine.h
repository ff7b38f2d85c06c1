// The alert rules at work: every line the server counts (LineTally's
// observer, on the main thread, off the receive path) is checked against the
// rules that are on, and a match sets off the rule's actions, at most
// `perMinute` times a minute for each rule. What the limit holds back is
// counted and told in the rule's next action (AlertEvent::more); when no
// further match comes, Tick tells it once the minute allows, with the last
// line held back.
//
// The work is bounded: the rules' filters are made once (SetRules); a line
// whose shown text is its bytes (every line but those with escaped UTF-8)
// is checked on its bytes (LineFilter::KeepsBytes), its fields parsed once
// for all rules and only when one reads them; any other line is decoded and
// parsed once for all rules; and a walk checks at most kAlertLinesPerBatch
// lines; the rest of a flood is counted (Unchecked) rather than checked.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "server/alerts/alert_event.h"
#include "server/alerts/alert_rules.h"
#include "server/view/line_tally.h"
#include "server/view/line_view.h"

namespace server {

inline constexpr std::uint64_t kAlertLinesPerBatch = 20'000;

// What a match sets off, one virtual per action; each does nothing unless
// overridden. The server wires the real ones. The file of matching lines is
// given every match (a file wants them all); the others only what the rate
// limit lets through.
class AlertActions {
 public:
  virtual ~AlertActions() = default;
  virtual void Notify(const AlertRule& /*rule*/, const AlertEvent& /*event*/) {}
  virtual void MarkTray(const AlertRule& /*rule*/, const AlertEvent& /*event*/) {}
  virtual void Sound(const AlertRule& /*rule*/, const AlertEvent& /*event*/) {}
  virtual void RunProgram(const AlertRule& /*rule*/, const AlertEvent& /*event*/) {}
  virtual void WriteFile(const AlertRule& /*rule*/, const AlertEvent& /*event*/) {}
};

class AlertEngine : public LineObserver {
 public:
  using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;

  explicit AlertEngine(SteadyClock steady = std::chrono::steady_clock::now);

  // The rules to check, made ready once; a rule that is off or cannot be
  // used (AlertRuleProblem) is kept but never matches. Held-back counts
  // start again.
  void SetRules(std::vector<AlertRule> rules, int perMinute);
  // Who carries the actions out (outlives the engine), or none.
  void SetActions(AlertActions* actions) { actions_ = actions; }

  const std::vector<AlertRule>& Rules() const { return rules_; }
  // Whether any rule is on: without one, a line costs a test.
  bool Active() const { return active_; }

  void OnLine(std::string_view line, const SyslogFields& fields) override;
  void OnBatchEnd() override;
  // Tells what was held back once a rule's minute allows another action.
  void Tick();

  // Lines a walk had no room to check, in all.
  std::uint64_t Unchecked() const { return unchecked_; }
  // Matches of rule `index` held back and not told yet.
  std::uint64_t HeldBack(std::size_t index) const { return state_.at(index).held; }

 private:
  struct RuleState {
    LineFilter filter;
    bool usable = false;
    std::deque<std::chrono::steady_clock::time_point> recent;  // the actions of the last minute
    std::uint64_t held = 0;
    std::string lastHeld;  // the last line held back
  };

  bool Allowed(RuleState& state, std::chrono::steady_clock::time_point now);
  void Act(std::size_t index, std::string_view line, std::uint64_t more);

  const SteadyClock steady_;
  std::vector<AlertRule> rules_;
  std::vector<RuleState> state_;
  std::size_t perMinute_ = 6;
  bool active_ = false;
  bool needsFields_ = false;
  RegexScratch scratch_;  // for the rules' expressions on a line's bytes
  AlertActions* actions_ = nullptr;
  std::uint64_t checkedInBatch_ = 0;
  std::uint64_t unchecked_ = 0;
};

}  // namespace server
