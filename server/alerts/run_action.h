// The alert action that runs a program of the user's choice.
//
// The program is a full path with fixed arguments; the event's fields reach
// it only as environment variables (VELTRAD_RULE, VELTRAD_SEVERITY,
// VELTRAD_RECEIVED, VELTRAD_SENDER, VELTRAD_HOST, VELTRAD_APP,
// VELTRAD_MESSAGE, VELTRAD_LINE, VELTRAD_MORE), never on its command line and
// never through a shell: what a sender wrote stays data. It reads /dev/null
// and writes to /dev/null, in a process group of its own, and runs at most
// `timeLimit`: then the group gets SIGTERM, and SIGKILL `killGrace` later.
// One runs at a time: a match while it runs is held back and counted into
// the next run's VELTRAD_MORE.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/child_process.h"
#include "server/alerts/alert_event.h"
#include "server/view/trouble.h"

namespace server {

struct RunProgram {
  std::string program;            // a full path
  std::vector<std::string> args;  // given as they are, after argv[0]
  std::chrono::milliseconds timeLimit{30000};
  std::chrono::milliseconds killGrace{5000};
};

// The environment entries ("NAME=value") the program of `event` gets, the
// fields as AlertEvent has them (VELTRAD_SEVERITY 0 to 7, empty for a line
// without PRI; VELTRAD_MORE in decimal); a value ends before its first NUL,
// which no environment value can hold. They replace variables of the same
// names in the server's environment, which the program gets besides.
std::vector<std::string> AlertEnvironment(const AlertEvent& event);

class RunAction {
 public:
  using Clock = std::chrono::steady_clock;

  // `troubles` hears a failure (the program cannot start, ends with a status
  // other than 0 or by a signal, or is stopped at its time limit) once per
  // run of failures: the next is told only after a run that succeeded.
  RunAction(RunProgram program, TroubleSink troubles, std::function<Clock::time_point()> now = Clock::now);
  // A program still running is left to end on its own (its reaper thread
  // waits for it).
  ~RunAction() = default;
  RunAction(const RunAction&) = delete;
  RunAction& operator=(const RunAction&) = delete;

  // Starts the program for `event`, or holds it back while one runs. A
  // program that cannot start is a failure; what was held back for it is
  // not kept for the next.
  void Run(const AlertEvent& event);
  // Sees whether the running program ended and enforces the time limit: on
  // every tick of the server.
  void Poll();

  bool running() const { return pid_ != 0; }
  int pid() const { return pid_; }
  // Matches held back for the next run.
  std::uint64_t heldBack() const { return heldBack_; }

 private:
  void Failed(const std::string& what);

  RunProgram program_;
  TroubleSink troubles_;
  std::function<Clock::time_point()> now_;
  TroubleOnce failing_;
  std::string rule_;
  int pid_ = 0;
  std::shared_ptr<const platform::ChildStatus> status_;
  Clock::time_point started_{};
  Clock::time_point terminated_{};
  bool termSent_ = false;
  bool killSent_ = false;
  std::uint64_t heldBack_ = 0;
};

}  // namespace server
