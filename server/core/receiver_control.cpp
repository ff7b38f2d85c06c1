/*
 * Turns the settings into the receiver's command line, starts and closes the receiver process, and
 * keeps it alive across its ends. The free functions build arguments and deal with a receiver
 * through its window, its named mutex or its pid, while ReceiverWatch is a small state machine
 * driven by Poll. Launch moves it to Running, and any end or failed start goes through Failed,
 * which moves it to Waiting until the restart is due. Stop must come before a deliberate close, or
 * the next Poll would report the end and schedule a restart.
 */
#include "server/core/receiver_control.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>

#include "common/error_text.h"
#include "common/names.h"
#include "common/receiver_options.h"
#include "common/syslog/listen_failure.h"
#include "platform/child_process.h"
#include "platform/named_mutex.h"
#include "platform/report.h"
#include "platform/window_messages.h"

namespace server {

namespace {

// Rounds to the nearest tenth and leaves out a zero tenth: 1000 ms gives 10 tenths and "1", 1500
// ms gives "1.5", and 250 ms gives 3 tenths and "0.3".
std::string Seconds(std::chrono::milliseconds delay) {
  const auto tenths = (delay.count() + 50) / 100;
  return tenths % 10 == 0 ? std::to_string(tenths / 10)
                          : std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

// "2nd", "3rd", "11th", "21st".
std::string Ordinal(int n) {
  const int tens = n % 100;
  const char* suffix = "th";
  // 11 to 13 keep "th" although they end in 1, 2 or 3; taking the remainder by 100 covers 111 to
  // 113 as well.
  if (tens < 11 || tens > 13) {
    if (n % 10 == 1) suffix = "st";
    if (n % 10 == 2) suffix = "nd";
    if (n % 10 == 3) suffix = "rd";
  }
  return std::to_string(n) + suffix;
}

// A time passed: whole seconds below two minutes, else whole minutes.
std::string Span(std::chrono::steady_clock::duration span) {
  // Rounding comes before the two-minute test, so 119.6 s becomes 120 and reads "2 minutes", not
  // "120 s". Minutes round to the nearest too: 149 s gives 2, 150 s gives 3.
  const auto seconds = std::chrono::round<std::chrono::seconds>(span).count();
  if (seconds < 120) return std::to_string(seconds) + " s";
  return std::to_string((seconds + 30) / 60) + " minutes";
}

}  // namespace

// A port of 0 means that the listener is off. TLS whose files have a problem counts as off here,
// so the command line and the status the server shows agree about it.
StreamPorts StreamPortsOf(const ServerSettings& s) {
  StreamPorts ports;
  if (s.TcpReceive == 1) ports.tcp = static_cast<std::uint16_t>(s.TcpPortNumber);
  if (s.TlsReceive == 1 && TlsFilesProblem(s).empty()) ports.tls = static_cast<std::uint16_t>(s.TlsPortNumber);
  return ports;
}

std::string SpoolFolderOf(const std::string& stateFolder) {
  return stateFolder.empty() ? std::string() : stateFolder + "/spool";
}

std::vector<std::string> ReceiverArguments(const ServerSettings& s, const std::string& stateFolder) {
  const StreamPorts ports = StreamPortsOf(s);
  receiver_options::Values values;
  if (ports.tcp != 0) values.tcpPort = ports.tcp;
  if (ports.tls != 0) {
    values.tlsPort = ports.tls;
    values.tlsCert = s.TlsCertFile;
    values.tlsKey = s.TlsKeyFile;
    if (!s.TlsCaFile.empty()) values.tlsCa = s.TlsCaFile;
  }
  // The limits apply to stream connections only, so a receiver of UDP alone gets none of them.
  // Changing a limit then leaves its arguments as they were and causes no restart.
  if (ports.tcp != 0 || ports.tls != 0) {
    values.maxConnections = s.StreamMaxConnections;
    values.maxPerAddress = s.StreamMaxPerAddress;
    values.idleSeconds = s.StreamIdleSeconds;
  }
  // An empty host is how ForwardTargetOf says that forwarding is off; no forwarding option is set
  // then.
  const ForwardTarget target = ForwardTargetOf(s);
  if (!target.host.empty()) {
    constexpr settings::Range mib = RangeOf(&ServerSettings::ForwardQueueMB);
    values.forwardHost = target.host;
    values.forwardPort = target.port;
    values.forwardTransport = static_cast<std::size_t>(target.transport);
    values.forwardAddHeader = s.ForwardAddHeader == 1 ? 1 : 0;
    // Clamps in 64 bits before the shift from MiB to bytes, because a 32-bit int would overflow
    // from 2048 MiB on. An in-range 64 becomes 67,108,864.
    values.forwardQueueBytes = std::clamp<std::int64_t>(s.ForwardQueueMB, mib.min, mib.max) << 20;
    // Zero switches the disk queue off, so it is tested on the raw setting, before the clamp could
    // lift it to the range's minimum.
    if (constexpr settings::Range disk = RangeOf(&ServerSettings::ForwardDiskMB);
        !stateFolder.empty() && s.ForwardDiskMB > 0) {
      values.forwardSpoolDir = stateFolder + "/forward";
      values.forwardSpoolBytes = std::clamp<std::int64_t>(s.ForwardDiskMB, disk.min, disk.max) << 20;
    }
    if (target.transport == kForwardTls) {
      if (!s.ForwardCaFile.empty()) values.forwardCa = s.ForwardCaFile;
      // Certificate and key go together or not at all; one without the other is left out silently
      // here.
      if (!s.ForwardCertFile.empty() && !s.ForwardKeyFile.empty()) {
        values.forwardCert = s.ForwardCertFile;
        values.forwardKey = s.ForwardKeyFile;
      }
    }
  }
  if (const std::string spoolFolder = SpoolFolderOf(stateFolder); !spoolFolder.empty() && s.SpoolMB > 0) {
    constexpr settings::Range mib = RangeOf(&ServerSettings::SpoolMB);
    values.spoolDir = spoolFolder;
    values.spoolBytes = std::clamp<std::int64_t>(s.SpoolMB, mib.min, mib.max) << 20;
  }
  return receiver_options::Arguments(values);
}

ForwardTarget ForwardTargetOf(const ServerSettings& s) {
  // Values the settings' reading would have refused cannot come from there;
  // they are brought into range rather than passed on.
  if (!ForwardingOn(s)) return {};
  constexpr settings::Range ports = RangeOf(&ServerSettings::ForwardPort);
  return {.host = s.ForwardHost,
          .port = static_cast<std::uint16_t>(std::clamp<std::int64_t>(s.ForwardPort, ports.min, ports.max)),
          .transport = std::clamp(s.ForwardTransport, kForwardUdp, kForwardTls)};
}

platform::Error StartReceiver(DebugTrace& trace, const std::string& path, const std::vector<std::string>& args,
                              std::shared_ptr<const platform::ChildStatus>* status) {
  // The pid is not handed on: a caller that wants to learn of the receiver's end passes `status`.
  int pid = 0;
  const platform::Error err = platform::StartChildProcess(path, args, pid, status);
  if (trace.TracesToFile(TraceStep::Start)) {
    trace.DebugLog(err.ok() ? std::string("CreateProcess OK.\r\n") : GetErrorText(err.code()));
  }
  return err;
}

platform::Error CloseReceiver(DebugTrace& trace, std::chrono::milliseconds timeout) {
  const bool traces = trace.Traces(TraceStep::Finish);
  platform::Window receiver;
  if (platform::Error err = platform::FindWindow(names::kReceiverClass, names::kReceiverCaption, receiver); !err.ok()) {
    if (traces) trace.DebugLog("FindWindow(WM_UDPRecv_Close): " + GetErrorText(err.code()));
    return err;
  }
  if (traces) trace.DebugLog("FindWindow(WM_UDPRecv_Close): OK\r\n");
  platform::LRESULT result = 0;
  const platform::Error err = platform::SendMessage(receiver, WM_UDPRecv_Close, 0, 0, result, timeout);
  if (traces) {
    trace.DebugLog("SendMessage(WM_UDPRecv_Close): " +
                   (err.ok() ? std::to_string(result) + "\r\n" : GetErrorText(err.code())));
  }
  return err;
}

// The deadline is set before the send, so the time the message takes counts against the wait that
// follows. True means only that a receiver was found; it may still be there if the time ran out.
bool CloseLeftoverReceiver(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  platform::Window receiver;
  if (!platform::FindWindow(names::kReceiverClass, names::kReceiverCaption, receiver).ok()) return false;
  platform::LRESULT result = 0;
  // A receiver that does not answer is waited for below all the same; what
  // it may still write lands behind the positions taken over, or is lost.
  [[maybe_unused]] const platform::Error sent =
      platform::SendMessage(receiver, WM_UDPRecv_Close, 0, 0, result, timeout);
  // It answers before its window goes and its mark is free: wait for both, so
  // that the receiver started next is not refused as a second one.
  while (std::chrono::steady_clock::now() < deadline &&
         (platform::FindWindow(names::kReceiverClass, names::kReceiverCaption, receiver).ok() ||
          platform::IsNamedMutexHeld(names::kReceiverMutex))) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// `found` is cleared first and filled only at the end, so a false return leaves pid 0 and no
// arguments.
bool FindRunningReceiver(RunningReceiver& found) {
  found = {};
  platform::Window receiver;
  if (!platform::FindWindow(names::kReceiverClass, names::kReceiverCaption, receiver).ok()) return false;
  int pid = 0;
  if (platform::Error err = platform::WindowOwner(receiver, pid); !err.ok()) {
    platform::ReportError("the running veltrad_rp is not known", err);
    return false;
  }
  std::vector<std::string> args;
  if (platform::Error err = platform::ProcessArguments(pid, args); !err.ok() || args.empty()) {
    platform::ReportError("the running veltrad_rp's command line", err);
    return false;
  }
  // Drops the program's own name, so that the rest can be compared directly with what
  // ReceiverArguments builds.
  args.erase(args.begin());
  found = {.pid = pid, .arguments = std::move(args)};
  return true;
}

std::optional<ReceiverWatch::Report> ReceiverWatch::Start(DebugTrace& trace) { return Launch(&trace); }

// With no child status to ask, a nonzero adopted_ is what makes Poll watch the mutex instead.
void ReceiverWatch::Adopt(int pid) {
  child_.reset();
  adopted_ = pid;
  state_ = ReceiverState::Running;
  startedAt_ = options_.now();
}

// Serves the first start and every restart; `trace` is null for a restart, which is therefore not
// traced. Clearing child_ and adopted_ first keeps Poll from judging the new receiver by the one
// before it.
std::optional<ReceiverWatch::Report> ReceiverWatch::Launch(DebugTrace* trace) {
  child_.reset();
  adopted_ = 0;
  platform::Error err;
  if (trace != nullptr) {
    err = StartReceiver(*trace, options_.receiverPath, options_.arguments, &child_);
  } else {
    int pid = 0;
    err = platform::StartChildProcess(options_.receiverPath, options_.arguments, pid, &child_);
  }
  if (!err.ok()) {
    // Set before Failed, which reads trouble_ to choose between "cannot be started again" and
    // "ended again".
    trouble_ = ReceiverTrouble::Missing;
    return Failed(std::string(names::kReceiverExecutable) + " cannot be started: " + err.Describe() + ".", true);
  }
  state_ = ReceiverState::Running;
  startedAt_ = options_.now();
  return std::nullopt;
}

std::optional<ReceiverWatch::Report> ReceiverWatch::Poll() {
  const auto now = options_.now();
  if (state_ == ReceiverState::Running && adopted_ != 0) {
    // Its mark goes with its process, however it ends.
    if (platform::IsNamedMutexHeld(names::kReceiverMutex)) return std::nullopt;
    // Built while adopted_ still holds the pid, which the next step clears.
    const std::string reason = std::string(names::kReceiverExecutable) + " (process " + std::to_string(adopted_) +
                               "), which an earlier veltrad left running, has ended.";
    adopted_ = 0;
    trouble_ = ReceiverTrouble::Ended;
    return Failed(reason, false);
  }
  if (state_ == ReceiverState::Running) {
    const std::optional<platform::ChildStatus::End> end = child_ ? child_->end() : std::nullopt;
    // Measured up to this poll, not to the moment of the end, which the child's status is not
    // asked for.
    const bool stable = now - startedAt_ >= options_.stableRun;
    // Must come before Failed, which uses delay_ for the restart: an end after a long run waits
    // firstDelay again, not the delay left from earlier failures.
    if (stable) delay_ = options_.firstDelay;
    if (!end) {
      // While the run is short the old problem stays, so that another end for the same reason is
      // counted as part of the same run of failures.
      if (!stable || problem_.empty()) return std::nullopt;
      // A good run after failures: the problem is over.
      problem_.clear();
      return Report{std::string(names::kReceiverExecutable) + " runs again.", false};
    }
    if (stable) problem_.clear();  // a new problem, reported even if it is the old one's twin
    bool tellUser = false;
    std::string reason = EndText(*end, tellUser);
    trouble_ = TroubleOf(*end);
    return Failed(std::move(reason), tellUser);
  }
  if (state_ == ReceiverState::Waiting && now >= restartAt_) return Launch(nullptr);
  return std::nullopt;
}

// Schedules the restart with the current delay, then doubles it for the next failure. With the
// default options the waits are 1, 2, 4, 8, 16, 32 and then 60 s, as 64 is capped.
std::optional<ReceiverWatch::Report> ReceiverWatch::Failed(std::string reason, bool tellUser) {
  child_.reset();
  state_ = ReceiverState::Waiting;
  const auto now = options_.now();
  restartAt_ = now + delay_;
  const std::string restart = "veltrad starts it again in " + Seconds(delay_) + " s.";
  delay_ = std::min(delay_ * 2, options_.maxDelay);
  // The text itself identifies a failure, so another exit status or start error begins a new run
  // at 1. The delay is not reset by that; it goes on doubling.
  if (reason != problem_) {
    problem_ = std::move(reason);
    failures_ = 1;
    failingSince_ = now;
    return Report{problem_ + "\nNothing is received until it runs; " + restart, tellUser};
  }
  // The same reason again: the run of failures goes on. Said in a line, with
  // the delay this restart waits; the user was told the reason already.
  ++failures_;
  const std::string name = names::kReceiverExecutable;
  const char* what = trouble_ == ReceiverTrouble::Missing ? " cannot be started again (" : " ended again (";
  return Report{name + what + Ordinal(failures_) + " time in " + Span(now - failingSince_) + "); " + restart, false};
}

// The code is looked at only for a receiver that exited by itself. A listen failure whose error is
// 0 falls to the default, ListenFailed, and EndText has its own sentence for it.
ReceiverTrouble ReceiverWatch::TroubleOf(const platform::ChildStatus::End& end) {
  if (!end.exited || !receiver_exit::IsListenFailure(end.code)) return ReceiverTrouble::Ended;
  switch (receiver_exit::ListenErrorOf(end.code)) {
    case EADDRINUSE: return ReceiverTrouble::PortTaken;
    case EACCES:
    case EPERM: return ReceiverTrouble::Permission;
    default: return ReceiverTrouble::ListenFailed;
  }
}

// Sets `tellUser` for a listen failure and otherwise leaves it alone, so the caller has to start
// it at false.
std::string ReceiverWatch::EndText(const platform::ChildStatus::End& end, bool& tellUser) const {
  const std::string name = names::kReceiverExecutable;
  if (!end.exited) return name + " ended unexpectedly (" + platform::ChildStatus::Describe(end) + ").";
  if (receiver_exit::IsListenFailure(end.code)) {
    tellUser = true;
    const int err = receiver_exit::ListenErrorOf(end.code);
    if (err == 0) return "Cannot listen on UDP port " + std::to_string(options_.port) + ".";
    // Line breaks are taken out because Report promises one paragraph, to which Failed adds its
    // own second line.
    return std::string(platform::WithoutLineBreaks(ListenFailureText(options_.port, err, options_.receiverPath)));
  }
  switch (end.code) {
    case receiver_exit::kNormal: return name + " was closed.";
    case receiver_exit::kNoServer: return name + " did not find veltrad's window and ended.";
    case receiver_exit::kAlreadyRunning: return name + " ended: another " + name + " runs in this session.";
    case receiver_exit::kNoRing: return name + " could not open veltrad's receive ring and ended.";
    case receiver_exit::kOrphanLost: return name + " lost lines while no veltrad drained its ring, and ended.";
    default: return name + " ended with exit status " + std::to_string(end.code) + ".";
  }
}

}  // namespace server
