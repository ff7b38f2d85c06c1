#include "server/alerts/alert_engine.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "common/syslog/syslog_fields.h"

namespace server {
namespace {

constexpr std::chrono::minutes kRateWindow{1};

// Whether the view may show some of `line` as other characters than its
// bytes: an escape of a UTF-8 lead byte ("<C3>", "<E2>") may decode. Without
// one, the shown line is the line's bytes, all ASCII.
bool MayDecode(std::string_view line) {
  for (std::size_t at = line.find('<'); at != std::string_view::npos && at + 3 < line.size();
       at = line.find('<', at + 1)) {
    const char lead = line[at + 1];
    if (lead >= 'C' && lead <= 'F' && line[at + 3] == '>') return true;
  }
  return false;
}

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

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
    for (const QString& text : state.filter.RequiredTexts()) {
      bool ascii = true;
      std::string lower;
      for (const QChar c : text) {
        if (c.unicode() >= 0x80) ascii = false;
        lower += AsciiLower(static_cast<char>(c.unicode() & 0x7F));
      }
      if (!ascii) {
        state.required.clear();
        break;
      }
      state.required.push_back(std::move(lower));
    }
    active_ = true;
    needsFields_ = needsFields_ || state.filter.NeedsFields();
  }
}

void AlertEngine::OnLine(std::string_view line) {
  if (!active_) return;
  if (checkedInBatch_ >= kAlertLinesPerBatch) {
    ++unchecked_;
    return;
  }
  ++checkedInBatch_;
  const std::string_view bare = WithoutLineEnd(line);
  // A rule's plain texts are looked for in the line's bytes first: with no
  // escape that may decode, the shown line is those bytes, and ASCII text is
  // compared without case in ASCII alone, so a missing text means no match.
  const bool bytesAreShown = !MayDecode(bare);
  if (bytesAreShown) {
    lower_.resize(bare.size());
    for (std::size_t i = 0; i < bare.size(); ++i) lower_[i] = AsciiLower(bare[i]);
  }
  std::optional<QString> shown;
  std::optional<SyslogFields> fields;
  std::chrono::steady_clock::time_point now{};
  bool haveNow = false;
  for (std::size_t i = 0; i < rules_.size(); ++i) {
    RuleState& state = state_[i];
    if (!state.usable) continue;
    if (bytesAreShown && !std::ranges::all_of(state.required, [&](const std::string& text) {
          return std::string_view(lower_).find(text) != std::string_view::npos;
        })) {
      continue;
    }
    if (!shown) {
      shown = ShownLine(bare, true);
      fields = needsFields_ ? ParseLogLine(bare) : SyslogFields{};
    }
    if (!state.filter.Keeps(*shown, *fields, true)) continue;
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
