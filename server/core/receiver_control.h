// The server's dealings with its receiver veltrad_rp: starting it hidden at
// the end of the server's start, keeping it running while the server runs,
// and telling it to close at the start of a real close. Main thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/child_process.h"
#include "platform/error.h"
#include "server/settings/debug_trace.h"
#include "server/settings/server_settings.h"
#include "server/view/server_status.h"

namespace server {

// How long a real close waits for the receiver to handle WM_UDPRecv_Close. A
// receiver that does not answer in that time is given up, so a hung receiver
// cannot hold the server's close for ever.
inline constexpr std::chrono::milliseconds kReceiverCloseTimeout{10'000};

// The receiver's command line after its name (common/receiver_options.h),
// from the settings: nothing while TCP and TLS are off (the receiver then
// receives UDP alone), else --tcp-port when TCP is on; --tls-port, --tls-cert
// and --tls-key, and --tls-ca when there is a CA file, when TLS is on and its
// files can be used (TlsFilesProblem); then the three --stream-* limits.
// Then, while forwarding is on (ForwardingOn), --forward-host, -port,
// -transport, -add-header and -queue-bytes (ForwardQueueMB in bytes), and
// for TLS alone --forward-ca when there is a CA file and --forward-cert and
// --forward-key when there are both; and, when `stateFolder` is given and
// ForwardDiskMB is not 0, --forward-spool-dir (its "forward") and
// --forward-spool-bytes. Then, when `stateFolder` is given and SpoolMB is not
// 0, --spool-dir (SpoolFolderOf) and --spool-bytes (SpoolMB in bytes).
std::vector<std::string> ReceiverArguments(const ServerSettings& settings, const std::string& stateFolder = {});

// The overflow spool's folder in the program's state folder; empty without one.
std::string SpoolFolderOf(const std::string& stateFolder);

// The ports of the stream listeners that ReceiverArguments switches on, and
// the collector it forwards to (server/view/server_status.h).
StreamPorts StreamPortsOf(const ServerSettings& settings);
ForwardTarget ForwardTargetOf(const ServerSettings& settings);

// Starts the receiver at `path` (a full path) with `args`, and does not wait
// for it. Traces "CreateProcess OK.\r\n", or the error text alone, under the
// start flag in file mode. `status`, when given, learns how the receiver ends.
platform::Error StartReceiver(DebugTrace& trace, const std::string& path, const std::vector<std::string>& args,
                              std::shared_ptr<const platform::ChildStatus>* status = nullptr);

// Finds the receiver's window and sends it WM_UDPRecv_Close, which returns
// once the receiver has let go of the ring and closed (or after `timeout`).
// Traces under the finish flag. Returns the error of the find or the send;
// the close goes on either way.
platform::Error CloseReceiver(DebugTrace& trace, std::chrono::milliseconds timeout = kReceiverCloseTimeout);

// A receiver that a server before this one left running (that server was
// killed): told to close like our own, untraced, and waited for until its
// window is gone (at most `timeout` in all). True when one was found.
bool CloseLeftoverReceiver(std::chrono::milliseconds timeout = kReceiverCloseTimeout);

// The receiver that runs now in this runtime folder, as its window tells:
// the process that opened the window (which FindWindow made sure is this
// user's) and its command line after its name, read from the kernel's
// /proc/PID/cmdline. False when no receiver's window answers, or its command
// line cannot be read.
struct RunningReceiver {
  int pid = 0;
  std::vector<std::string> arguments;
};
bool FindRunningReceiver(RunningReceiver& found);

// Keeps the receiver running: starts it, notices its end at the next Poll
// and starts it again after a delay. The delay doubles with every end that
// follows a short run (up to maxDelay) and falls back to firstDelay after a
// run of stableRun, so a receiver that cannot start is not restarted in a
// loop. Each end and each failed start gives a Report with the delay its
// restart really waits: the first of a run of failures for the same reason
// in full, each after it in a line that counts the run ("ended again (3rd
// time in 40 s); veltrad starts it again in 4 s.").
class ReceiverWatch {
 public:
  using Now = std::function<std::chrono::steady_clock::time_point()>;

  struct Options {
    std::uint16_t port = 0;                // the port the receiver is to listen on, for the texts
    std::string receiverPath;              // veltrad_rp's full path: started from there, and named in the texts
    std::vector<std::string> arguments{};  // its command line after its name (ReceiverArguments)
    std::chrono::milliseconds firstDelay{1'000};
    std::chrono::milliseconds maxDelay{60'000};
    std::chrono::milliseconds stableRun{60'000};
    Now now = std::chrono::steady_clock::now;
  };

  struct Report {
    std::string text;       // one paragraph, for stderr and a message box
    bool tellUser = false;  // a message box too: the user has to act
  };

  explicit ReceiverWatch(Options options) : options_(std::move(options)), delay_(options_.firstDelay) {}

  // The first start, traced as the server's start traces it.
  std::optional<Report> Start(DebugTrace& trace);
  // Instead of Start: the receiver `pid` runs already, left by a server
  // before this one; it is not this server's child, so it counts as running
  // until its single-instance mark is free, then ends as a receiver does
  // (reported, and started again after the delay). No exit status is known.
  void Adopt(int pid);
  // Looks at the receiver: its end, or a restart that is due.
  std::optional<Report> Poll();
  // From now on the receiver's end is expected: no report, no restart.
  void Stop() { state_ = ReceiverState::Stopped; }

  ReceiverState State() const { return state_; }
  // The port this watch's receivers are to listen on.
  std::uint16_t Port() const { return options_.port; }
  // The arguments this watch's receivers are started with.
  const std::vector<std::string>& Arguments() const { return options_.arguments; }
  // The last problem reported, empty while none since the last good run.
  const std::string& Problem() const { return problem_; }
  // The kind of that problem; None together with it.
  ReceiverTrouble Trouble() const { return problem_.empty() ? ReceiverTrouble::None : trouble_; }

 private:
  std::optional<Report> Launch(DebugTrace* trace);
  std::optional<Report> Failed(std::string reason, bool tellUser);
  static ReceiverTrouble TroubleOf(const platform::ChildStatus::End& end);
  std::string EndText(const platform::ChildStatus::End& end, bool& tellUser) const;

  const Options options_;
  ReceiverState state_ = ReceiverState::NotStarted;
  std::shared_ptr<const platform::ChildStatus> child_;
  int adopted_ = 0;  // the pid of the receiver taken over, while it runs
  std::chrono::steady_clock::time_point startedAt_{};
  std::chrono::steady_clock::time_point restartAt_{};
  std::chrono::milliseconds delay_;
  std::string problem_;
  int failures_ = 0;                                      // in the run of problem_
  std::chrono::steady_clock::time_point failingSince_{};  // the run's first
  ReceiverTrouble trouble_ = ReceiverTrouble::None;
};

}  // namespace server
