#include "server/alerts/alert_engine.h"

#include <optional>
#include <utility>

#include "common/syslog/syslog_fields.h"
#include "server/view/line_bytes.h"

namespace server {
namespace {

constexpr std::chrono::minutes kRateWindow{1};

std::string_view WithoutLineEnd(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

}  // namespace

AlertEngine::AlertEngine(SteadyClock steady) : steady_(std::move(steady)) {}

void AlertEngine::SetRules(std::vector<AlertRule> rules, int perMinute) {
  rules_ = std::move(rules);
  perMinute_ = perMinute < 1 ? 1 : static_cast<std::size_t>(perMinute);
  state_.clear();
  state_.resize(rules_.size());
  active_ = false;
  needsFields_ = false;
  for (std::size_t i = 0; i < rules_.size(); ++i) {
    RuleState& state = state_[i];
    const AlertRule& rule = rules_[i];
    state.usable = rule.on && AlertRuleProblem(rule).empty();
    if (!state.usable) continue;
    state.filter.SetText(QString::fromStdString(rule.filter), rule.regex);
    active_ = true;
    needsFields_ = needsFields_ || state.filter.NeedsFields();
  }
}

void AlertEngine::OnLine(std::string_view line, const SyslogFields& lineFields) {
  if (!active_) return;
  if (checkedInBatch_ >= kAlertLinesPerBatch) {
    ++unchecked_;
    return;
  }
  ++checkedInBatch_;
  const std::string_view bare = WithoutLineEnd(line);
  // The fields given are the bare line's too when it ends in one CR LF, as
  // every line the receiver stores does.
  const SyslogFields* given = line.size() == bare.size() + 2 && line.ends_with("\r\n") ? &lineFields : nullptr;
  // A line that shows as its bytes is checked on them; any other is decoded
  // (and parsed, unless given) once for all rules, on the first rule to check.
  std::optional<ShownBytes> bytes;
  if (BytesAreShown(bare, true)) bytes.emplace(bare, scratch_, given);
  std::optional<QString> shown;
  std::optional<SyslogFields> fields;
  std::chrono::steady_clock::time_point now{};
  bool haveNow = false;
  for (std::size_t i = 0; i < rules_.size(); ++i) {
    RuleState& state = state_[i];
    if (!state.usable) continue;
    if (bytes) {
      if (!state.filter.KeepsBytes(*bytes)) continue;
    } else {
      if (!shown) {
        shown = ShownLine(bare, true);
        fields = !needsFields_ ? SyslogFields{} : given != nullptr ? *given : ParseLogLine(bare);
      }
      if (!state.filter.Keeps(*shown, *fields, true)) continue;
    }
    if (actions_ != nullptr && (rules_[i].actions & kAlertWriteFile) != 0) {
      actions_->WriteFile(rules_[i], MakeAlertEvent(rules_[i].name, bare));
    }
    if (!haveNow) {
      now = steady_();
      haveNow = true;
    }
    if (Allowed(state, now)) {
      Act(i, bare, std::exchange(state.held, 0));
      state.lastHeld.clear();
    } else {
      ++state.held;
      state.lastHeld.assign(bare);
    }
  }
}

void AlertEngine::OnBatchEnd() { checkedInBatch_ = 0; }

void AlertEngine::Tick() {
  if (!active_) return;
  const auto now = steady_();
  for (std::size_t i = 0; i < rules_.size(); ++i) {
    RuleState& state = state_[i];
    if (state.held == 0 || !Allowed(state, now)) continue;
    // The last line held back stands for itself and tells the rest.
    const std::string line = std::exchange(state.lastHeld, {});
    Act(i, line, std::exchange(state.held, 0) - 1);
  }
}

bool AlertEngine::Allowed(RuleState& state, std::chrono::steady_clock::time_point now) {
  while (!state.recent.empty() && now - state.recent.front() >= kRateWindow) state.recent.pop_front();
  if (state.recent.size() >= perMinute_) return false;
  state.recent.push_back(now);
  return true;
}

void AlertEngine::Act(std::size_t index, std::string_view line, std::uint64_t more) {
  if (actions_ == nullptr) return;
  const AlertRule& rule = rules_[index];
  const AlertEvent event = MakeAlertEvent(rule.name, line, more);
  if ((rule.actions & kAlertNotify) != 0) actions_->Notify(rule, event);
  if ((rule.actions & kAlertTrayMark) != 0) actions_->MarkTray(rule, event);
  if ((rule.actions & kAlertSound) != 0) actions_->Sound(rule, event);
  if ((rule.actions & kAlertRunProgram) != 0) actions_->RunProgram(rule, event);
}

}  // namespace server
