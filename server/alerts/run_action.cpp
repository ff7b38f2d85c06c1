/*
 * Runs a program for an alert event, one at a time, and watches it without blocking. Run starts
 * the child or counts the match as held back; Poll, called by the server's tick and by Run itself,
 * collects the child's end or signals its group when time is up. A nonzero pid_ means a run is in
 * progress, and status_ is set and cleared together with it.
 */
#include "server/alerts/run_action.h"

#include <csignal>
#include <string_view>
#include <utility>

#include "platform/report.h"

namespace server {

namespace {

std::string Entry(std::string_view name, std::string_view value) {
  const std::size_t nul = value.find('\0');
  if (nul != std::string_view::npos) value = value.substr(0, nul);
  std::string entry(name);
  entry += '=';
  entry += value;
  return entry;
}

// 30000 ms gives "30 s", 1500 ms gives "1500 ms".
std::string Seconds(std::chrono::milliseconds span) {
  const auto ms = span.count();
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
  return std::to_string(ms) + " ms";
}

}  // namespace

std::vector<std::string> AlertEnvironment(const AlertEvent& event) {
  return {
      Entry("VELTRAD_RULE", event.rule),
      Entry("VELTRAD_SEVERITY", event.severity < 0 ? std::string() : std::to_string(event.severity)),
      Entry("VELTRAD_RECEIVED", event.received),
      Entry("VELTRAD_SENDER", event.sender),
      Entry("VELTRAD_HOST", event.host),
      Entry("VELTRAD_APP", event.app),
      Entry("VELTRAD_MESSAGE", event.message),
      Entry("VELTRAD_LINE", event.line),
      Entry("VELTRAD_MORE", std::to_string(event.more)),
  };
}

RunAction::RunAction(RunProgram program, TroubleSink troubles, std::function<Clock::time_point()> now)
    : program_(std::move(program)), troubles_(std::move(troubles)), now_(std::move(now)) {}

void RunAction::Run(const AlertEvent& event) {
  // A program that ended since the last tick is collected first, so that it does not hold this
  // match back.
  Poll();
  if (running()) {
    // An event stands for itself and the `more` it carries: held back events with 0 and 2 more add
    // 1 and 3, and a next event with 1 more is given 5.
    heldBack_ += 1 + event.more;
    return;
  }
  AlertEvent given = event;
  given.more += heldBack_;
  heldBack_ = 0;
  rule_ = event.rule;
  platform::ChildSetup setup;
  setup.environment = AlertEnvironment(given);
  setup.quiet = true;
  setup.ownGroup = true;
  int pid = 0;
  std::shared_ptr<const platform::ChildStatus> status;
  if (platform::Error err = platform::StartChildProcess(program_.program, program_.args, setup, pid, &status);
      !err.ok()) {
    Failed("cannot start: " + err.Describe());
    return;
  }
  pid_ = pid;
  status_ = std::move(status);
  started_ = now_();
  termSent_ = false;
  killSent_ = false;
}

void RunAction::Poll() {
  if (!running()) return;
  if (const std::optional<platform::ChildStatus::End> end = status_->end()) {
    // After SIGTERM even an exit with code 0 counts as a failure, since the run was cut off.
    const bool stopped = termSent_;
    pid_ = 0;
    status_.reset();
    if (end->exited && end->code == 0 && !stopped) {
      failing_.Succeed();
    } else if (stopped) {
      Failed("stopped at its time limit of " + Seconds(program_.timeLimit) + " (" +
             platform::ChildStatus::Describe(*end) + ")");
    } else {
      Failed("ended with " + platform::ChildStatus::Describe(*end));
    }
    return;
  }
  const Clock::time_point now = now_();
  // A group already gone (ESRCH) ends the run at the next poll, when the
  // reaper has seen the end too; there is nothing else a failed kill can mean.
  if (!termSent_ && now - started_ >= program_.timeLimit) {
    // With the default limits SIGTERM goes out at the first poll 30 s after the start, and SIGKILL
    // at the first poll 5 s after that SIGTERM. The run stays in progress until the child's end is
    // seen.
    termSent_ = true;
    terminated_ = now;
    (void)platform::SignalChildGroup(pid_, SIGTERM);
  } else if (termSent_ && !killSent_ && now - terminated_ >= program_.killGrace) {
    killSent_ = true;
    (void)platform::SignalChildGroup(pid_, SIGKILL);
  }
}

void RunAction::Failed(const std::string& what) {
  const Trouble trouble{TroubleLevel::Warning, "alert \"" + rule_ + "\": the program " + program_.program + " " + what};
  if (failing_.Fail(troubles_, trouble)) {
    platform::ReportText(trouble.text);
  }
}

}  // namespace server
