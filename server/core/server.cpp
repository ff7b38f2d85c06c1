#include "server/core/server.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "common/file_places.h"
#include "common/names.h"
#include "common/syslog/receiver_counters.h"
#include "platform/report.h"
#include "platform/runtime_dir.h"
#include "platform/whole_file.h"
#include "server/alerts/alert_rules.h"
#include "server/logfiles/log_files.h"
#include "server/view/status_text.h"

namespace server {

Server::Server(Options options)
    : options_(std::move(options)),
      trace_(options_.traceFile, options_.clock),
      engine_(settings_, trace_, options_.clock, options_.logSink, options_.steadyClock) {
  engine_.SetRingFaultListener([this](const std::string& text) {
    status_.ringProblem = text;
    StatusChanged();
  });
  engine_.Log().SetWriteStatusListener([this](const LogWriteStatus& log) {
    status_.logProblem.clear();
    if (!log.failing) status_.logLost = 0;
    if (log.failing) {
      status_.logProblem = "The log files cannot be written to " + log.folder + ": " + log.errorText;
      if (log.refused) {
        status_.logProblem += " (the log file there is not this user's own regular file and is left alone)";
      }
    }
    StatusChanged();
  });
  if (!options_.statusFile.empty()) statusFile_.emplace(options_.statusFile);
  tick_.setInterval(options_.tickInterval);
  QObject::connect(&tick_, &QTimer::timeout, [this] { Tick(); });
}

Server::~Server() {
  tick_.stop();
  // No message may reach the engine once the ring goes.
  endpoint_.Close();
  monDisp_.reset();
  if (trace_.TracesToFile(TraceStep::Finish)) trace_.DebugLog("FormDestroy\r\n");
  ring_.Release(trace_, view_.showMessage);
  // A status left behind would speak of a server that is gone.
  if (statusFile_) {
    if (platform::Error err = platform::RemoveName(statusFile_->path()); !err.ok()) {
      platform::ReportError("status file", err);
    }
  }
}

bool Server::Start(std::optional<shell::ScreenSize> screen, std::string& failure) {
  // The receiver refuses to run unless it finds this window, so the window
  // must be findable before the receiver is started.
  if (platform::Error err = endpoint_.Listen(
          names::kServerClass, names::kServerCaption,
          [this](std::uint32_t msg, platform::WPARAM wParam, platform::LPARAM lParam) {
            return OnWindowMessage(msg, wParam, lParam);
          },
          [this] {
            if (view_.comeForward) view_.comeForward();
          });
      !err.ok()) {
    platform::ReportError("the window cannot be found by other programs", err);
  }

  std::vector<std::string> notes;
  settings_ = ReadServerSettings(options_.iniPath, options_.defaultLogFolder, &notes);
  if (!options_.iniPath.empty()) engine_.SetAlertRules(ReadAlertRules(options_.iniPath, &notes));
  status_.settingsProblem.clear();
  for (const std::string& note : notes) {
    platform::ReportText(note);
    status_.settingsProblem += (status_.settingsProblem.empty() ? "" : " ") + note;
  }
  if (screen) shell::BringOnScreen(settings_.Placement, *screen);
  trace_.Configure(settings_);
  SaveSettings(true);
  engine_.Log().Start();
  // Said once: the folder is only looked at here, and writing goes on (a
  // file that others put in the place of a log file is refused at the write).
  status_.logFolderProblem = LogFolderProblem(settings_.LogSaveFolder);
  if (!status_.logFolderProblem.empty()) {
    platform::ReportText(status_.logFolderProblem);
    StatusChanged();
  }

  monDisp_ =
      std::make_unique<TMonDisp>(engine_.FifoEvent(), engine_.DispText(), trace_, [this](const std::string& text) {
        if (view_.showLines) view_.showLines(text);
      });

  ReportRuntimeDir();
  if (!ring_.Open(trace_, failure).ok()) return false;
  // The journal beside the ring: a runtime folder that cannot be had failed
  // the ring's step already.
  if (std::string journal; platform::RuntimePath(names::kRingFlushJournal, journal).ok()) {
    engine_.Log().UseJournal(std::move(journal));
  }
  engine_.Log().SetFlushKill(FlushKillFromText(std::getenv(kFlushKillVariable)));
  int adopted = 0;
  bool keptLines = false;
  if (ring_.Leftover()) {
    adopted = TakeOverRunningReceiver();
    // A ring taken over with its receiver keeps RP2 where the killed server
    // left it, so its journal speaks of it as of any leftover.
    keptLines = adopted != 0 || TakeOverLeftoverRing();
  } else {
    // A receiver that runs now writes a ring of an earlier run whose name is
    // gone: nothing of it reaches this server, and it holds the port and the
    // mark that this server's receiver needs.
    if (CloseLeftoverReceiver(options_.receiverCloseTimeout)) {
      platform::ReportText("closed a veltrad_rp that wrote a receive ring no longer there");
    }
    InitFifoHeader(*ring_.Fifo(), settings_.PortNumber);
  }
  engine_.AttachRing(ring_.Fifo());
  status_.spoolFolder = SpoolFolderOf(options_.stateFolder);
  engine_.AttachSpool(status_.spoolFolder);
  // Before the receiver starts and before the first flush.
  if (keptLines) {
    engine_.Log().RecoverFromJournal();
  } else {
    engine_.Log().DiscardJournal();
  }

  StartReceiverWatch(adopted);
  tick_.start();
  return true;
}

void Server::StartReceiverWatch(int adopted) {
  std::string receiverPath;
  // Without the server's own path there is no receiver to start: the start
  // fails on the bare name, and that is reported and tried again as any
  // receiver that cannot be started.
  if (!places::ProgramReceiverPath(receiverPath).ok()) receiverPath = names::kReceiverExecutable;
  receiver_ = std::make_unique<ReceiverWatch>(ReceiverWatch::Options{
      .port = static_cast<std::uint16_t>(settings_.PortNumber & 0xFFFF),
      .receiverPath = receiverPath,
      .arguments = OwnReceiverArguments(),
      .firstDelay = options_.receiverRestartDelay,
  });
  status_.streamPorts = StreamPortsOf(settings_);
  status_.forwardTarget = ForwardTargetOf(settings_);
  if (adopted != 0) {
    receiver_->Adopt(adopted);
    WatchReceiver(std::nullopt);
    return;
  }
  // A receiver that cannot be started is traced and reported; the server
  // runs on and tries again.
  WatchReceiver(receiver_->Start(trace_));
}

void Server::ApplyReceiverSettings() {
  if (!receiver_ || closedForReal_ || ring_.Fifo() == nullptr) return;
  if (receiver_->Port() == static_cast<std::uint16_t>(settings_.PortNumber & 0xFFFF) &&
      receiver_->Arguments() == OwnReceiverArguments()) {
    return;
  }
  // The receiver reads its port and options once, at its start: new ones
  // need a new receiver. The old one goes first (its window and mark with
  // it), so that the next is not refused as a second.
  receiver_->Stop();
  WatchReceiver(std::nullopt);  // the old receiver's counters go with it
  if (!CloseLeftoverReceiver(options_.receiverCloseTimeout)) {
    platform::ReportText("changing the receiver's settings: no veltrad_rp was running");
  }
  SetFifoPort(*ring_.Fifo(), settings_.PortNumber);
  // The user changed something: a failure that remains is news again.
  toldTcpState_ = 0;
  toldTlsState_ = 0;
  toldForwardError_.reset();
  StartReceiverWatch();
  StatusChanged();
}

std::vector<std::string> Server::OwnReceiverArguments() const {
  return ReceiverArguments(settings_, options_.stateFolder);
}

void Server::ReportRuntimeDir() {
  platform::RuntimeDir dir;
  // A folder that cannot be had at all fails the ring's step next, which
  // says why; only the refusal of the usual folder is news here.
  const bool found = platform::FindRuntimeDir(dir).ok();
  if (dir.refused.empty()) return;
  platform::ReportText(found ? dir.refused + "; the runtime folder is " + dir.path + " instead" : dir.refused);
  if (found && trace_.TracesToFile(TraceStep::Start)) trace_.DebugLog("Runtime folder: " + dir.path + "\r\n");
}

int Server::TakeOverRunningReceiver() {
  RunningReceiver running;
  if (!FindRunningReceiver(running)) return 0;
  // It listens on the port the ring names, read once at its start; only the
  // server writes that field, and the one before this is gone.
  const bool same = running.arguments == OwnReceiverArguments() &&
                    ring_.Fifo()->PortNumber == static_cast<std::uint16_t>(settings_.PortNumber & 0xFFFF);
  if (!same) {
    platform::ReportText("the veltrad_rp that an earlier veltrad left running has other settings: it is replaced");
    return 0;
  }
  // A receiver that writes no ring (stand-alone) or another one is not the one to keep.
  if (!ring_.MappedBy(running.pid)) {
    platform::ReportText("the veltrad_rp that runs does not write this receive ring: it is replaced");
    return 0;
  }
  const FifoTakeOver taken = TakeOverLiveFifoHeader(*ring_.Fifo());
  if (taken.reset()) {
    platform::ReportText(std::string("the receive ring of the veltrad_rp that an earlier veltrad left running held "
                                     "impossible positions (") +
                         FifoFaultText(taken.fault) + "): it is replaced");
    return 0;
  }
  if (trace_.TracesToFile(TraceStep::Start)) {
    trace_.DebugLog("Receiver taken over: " + std::to_string(running.pid) + "\r\n");
  }
  std::string text =
      "took over the veltrad_rp (process " + std::to_string(running.pid) + ") that an earlier veltrad left running";
  if (taken.kept > 0) {
    text += "; " + std::to_string(taken.kept) + " bytes of lines waiting in the ring are written to the log files now";
  }
  platform::ReportText(text);
  return running.pid;
}

bool Server::TakeOverLeftoverRing() {
  // The server that made the ring is gone (this one holds the mark), but its
  // receiver may still write: it closes before the positions are looked at.
  if (CloseLeftoverReceiver(options_.receiverCloseTimeout)) {
    platform::ReportText("closed the veltrad_rp that an earlier veltrad left running");
  }
  const FifoTakeOver taken = TakeOverFifoHeader(*ring_.Fifo(), settings_.PortNumber);
  if (taken.reset()) {
    status_.ringProblem = "The receive ring left by an earlier run held impossible positions and was emptied.";
    platform::ReportText(status_.ringProblem);
  } else if (taken.kept > 0) {
    platform::ReportText(std::to_string(taken.kept) +
                         " bytes of lines received before veltrad last ended are written to the log files now");
  }
  if (taken.dropped > 0) {
    platform::ReportText("a line cut short when veltrad_rp ended (" + std::to_string(taken.dropped) +
                         " bytes) was dropped");
  }
  return !taken.reset();
}

void Server::Tick() {
  engine_.Tick();
  ruleActions_.Poll();
  if (receiver_) WatchReceiver(receiver_->Poll());
  KeepLogFolder();
  KeepStatusFile();
}

void Server::KeepLogFolder() {
  if (closedForReal_ || upkeep_.Running()) return;
  const upkeep::UpkeepRules rules{.keepDays = settings_.LogKeepDays,
                                  .keepBytes = static_cast<std::uint64_t>(std::max(settings_.LogKeepGiB, 0)) << 30,
                                  .compressDays = settings_.LogCompressDays};
  if (!rules.Any()) return;
  const LocalTime now = options_.clock();
  const std::chrono::year_month_day today{std::chrono::year(now.Year), std::chrono::month(now.Month),
                                          std::chrono::day(now.Day)};
  if (upkeepDay_ == today && upkeepRules_ == rules && upkeepFolder_ == settings_.LogSaveFolder) return;
  upkeepDay_ = today;
  upkeepRules_ = rules;
  upkeepFolder_ = settings_.LogSaveFolder;
  std::function<void(upkeep::CompressStep)> kill;
  if (const auto step = upkeep::CompressStepFromText(std::getenv(upkeep::kUpkeepKillVariable))) {
    kill = [step = *step](upkeep::CompressStep at) {
      if (at == step) std::_Exit(upkeep::kUpkeepKillExit);
    };
  }
  upkeep_.Start(
      settings_.LogSaveFolder, rules, today, [this](const upkeep::UpkeepReport& report) { UpkeepDone(report); },
      std::move(kill));
}

void Server::UpkeepDone(const upkeep::UpkeepReport& report) {
  std::string text = report.Summary();
  for (const std::string& problem : report.problems) text += (text.empty() ? "" : "; ") + problem;
  if (text.empty()) return;
  platform::ReportText("log folder " + upkeepFolder_ + ": " + text);
  status_.logUpkeep = text;
  StatusChanged();
}

void Server::KeepStatusFile() {
  if (!statusFile_) return;
  const platform::Error err = statusFile_->Update(status_, std::chrono::steady_clock::now());
  if (err.ok() == !statusFileFailing_) return;
  statusFileFailing_ = !err.ok();
  if (statusFileFailing_) {
    platform::ReportError("the status file cannot be written", err);
  } else {
    platform::ReportFailure("status file " + statusFile_->path(), "writing works again");
  }
}

void Server::ReloadSettings() {
  if (closedForReal_) return;
  // A file gone or replaced by something else would read as every default:
  // the server goes on as it is instead.
  std::error_code error;
  if (!std::filesystem::is_regular_file(options_.iniPath, error)) {
    Tell("The settings file " + options_.iniPath + " cannot be read" +
         (error ? " (" + error.message() + ")" : std::string()) + ": the settings stay as they are.");
    return;
  }
  std::vector<std::string> notes;
  const ServerSettings read = ReadServerSettings(options_.iniPath, options_.defaultLogFolder, &notes);
  status_.settingsProblem.clear();
  for (const std::string& note : notes) {
    platform::ReportText(note);
    status_.settingsProblem += (status_.settingsProblem.empty() ? "" : " ") + note;
  }
  ServerSettings taken = settings_;
  CopySetupSettings(read, taken);
  std::string problem = TlsFilesProblem(taken);
  if (problem.empty()) problem = ForwardProblem(taken);
  if (!problem.empty()) {
    Tell("The settings of " + options_.iniPath + " were not taken: " + problem);
    StatusChanged();
    return;
  }
  settings_ = std::move(taken);
  if (trace_.TracesToFile(TraceStep::Start)) trace_.DebugLog("Settings read again: " + options_.iniPath + "\r\n");
  platform::ReportText("read the settings again from " + options_.iniPath);
  ApplyReceiverSettings();
  StatusChanged();
}

void Server::WatchReceiver(std::optional<ReceiverWatch::Report> report) {
  const bool changed = receiver_->State() != status_.receiver || receiver_->Problem() != status_.receiverProblem ||
                       receiver_->Trouble() != status_.receiverTrouble;
  const bool wasRunning = status_.receiver == ReceiverState::Running;
  status_.receiverTrouble = receiver_->Trouble();
  status_.receiver = receiver_->State();
  status_.receiverProblem = receiver_->Problem();
  const bool listening = status_.receiver == ReceiverState::Running;
  const bool noted = NoteNotListening(wasRunning, listening);
  // A receiver that ended takes its counters along, the next starts at 0;
  // the status goes on adding them up.
  if (!listening &&
      (status_.counters != ReceiverCounters{} || status_.tcp != StreamCounters{} || status_.tls != StreamCounters{} ||
       status_.forward != ForwardCounters{} || status_.spool != SpoolCounters{})) {
    status_.earlier.received += status_.counters.received;
    status_.earlier.kernelDrops += status_.counters.kernelDrops;
    status_.earlier.ringRefused += status_.counters.ringRefused;
    status_.earlier.cut += status_.counters.cut;
    status_.counters = {};
    status_.tcp = {};
    status_.tls = {};
    status_.forward = {};
    status_.spool = {};
    status_.linesPerSecond = 0;
    rateReceived_ = 0;
    rateAt_ = {};
  }
  if (report) {
    if (report->tellUser) {
      Tell(report->text);
    } else {
      platform::ReportText(report->text);
    }
  }
  if (changed || noted) StatusChanged();
}

bool Server::NoteNotListening(bool wasRunning, bool running) {
  const auto now = std::chrono::steady_clock::now();
  const bool down = notListeningSince_ != std::chrono::steady_clock::time_point{};
  if (wasRunning && !running && !closedForReal_) {
    notListeningSince_ = now;
    status_.notListeningLastAt = options_.clock();
  } else if (running && down) {
    notListeningBefore_ += now - notListeningSince_;
    notListeningSince_ = {};
  }
  auto gaps = notListeningBefore_;
  if (notListeningSince_ != std::chrono::steady_clock::time_point{}) gaps += now - notListeningSince_;
  const auto seconds = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(gaps).count());
  const bool changed = seconds != status_.notListeningSeconds || (wasRunning && !running);
  status_.notListeningSeconds = seconds;
  return changed;
}

void Server::Tell(const std::string& text) {
  if (view_.tell) {
    view_.tell(text);
  } else {
    platform::ReportText(text);
  }
}

void Server::StatusChanged() {
  for (const Trouble& trouble : troubles_.Look(status_)) TellTrouble(trouble);
  if (view_.statusChanged) view_.statusChanged();
}

void Server::TellTrouble(const Trouble& trouble) {
  if (troubleSink_) troubleSink_(trouble);
}

void Server::RequestEnd(EndRequest request) {
  if (request == EndRequest::LogOff && trace_.TracesToFile(TraceStep::Finish)) {
    trace_.DebugLog("WMQueryEndSession\r\n");
  }
  endRequested_ = true;
}

bool Server::Close(bool trayIconShown, bool windowIsNormal) {
  const bool traces = trace_.Traces(TraceStep::CloseQuery);
  if (traces) {
    trace_.DebugLog(std::string("IsLiveTaskTray: ") + (trayIconShown ? "1" : "0") + "\r\n");
    trace_.DebugLog(std::string("WMQueryEndSessionFlag: ") + (endRequested_ ? "1" : "0") + "\r\n");
  }
  const bool canClose = !trayIconShown || endRequested_;
  if (canClose) {
    // The receiver first: once it has answered it appends nothing more, so
    // the flush below takes everything it received.
    // A receiver that cannot be found or does not answer is traced; the close goes on.
    if (!closedForReal_) {
      if (receiver_) receiver_->Stop();
      (void)CloseReceiver(trace_, options_.receiverCloseTimeout);
    }
    FinalFlush();
    SaveSettings(windowIsNormal);
    if (!closedForReal_) {
      monDisp_->Terminate();
      engine_.FifoEvent().Set();
    }
    closedForReal_ = true;
  }
  if (traces) trace_.DebugLog(std::string("CanClose: ") + (canClose ? "1" : "0") + "\r\n");
  return canClose;
}

void Server::FinalFlush() {
  const FinalFlushResult result = engine_.FinalFlush();
  // A close after a cancelled log-off flushes again: only its outcome counts.
  ring_.KeepName(false);
  if (result.allWritten) return;
  if (result.error != 0) {
    // The lines stay in the ring, and its name with them: the next start
    // takes them over and writes them.
    ring_.KeepName(true);
    Tell("The received lines cannot be written to the log folder " + result.folder + ": " + result.errorText + ".\n" +
         std::to_string(result.bytesLeft) +
         " bytes of them are kept and written to the log files when veltrad starts again.");
  } else {
    // Only the start of a line whose end never came (its receiver was
    // killed while storing it): not a line, and not kept.
    platform::ReportFailure("final flush", std::to_string(result.bytesLeft) +
                                               " bytes of a line cut short by the receiver's end were not written");
  }
}

void Server::SaveSettings(bool windowIsNormal) {
  if (!options_.saveSettings) return;
  if (platform::Error err = WritePrivateProfile(settings_, windowIsNormal, options_.iniPath); !err.ok()) {
    platform::ReportError(options_.iniPath, err);
  }
}

platform::LRESULT Server::OnWindowMessage(std::uint32_t msg, platform::WPARAM wParam, platform::LPARAM lParam) {
  if (msg == WM_FIFOMessage) {
    engine_.OnLinesWaiting(wParam, static_cast<std::uint64_t>(lParam));
  } else if (msg == WM_ShowMainForm) {
    if (view_.showMainForm) view_.showMainForm();
  } else if (msg == WM_ReceiverCounters) {
    TakeCounter(wParam, lParam);
  }
  return 0;
}

void Server::TakeCounter(platform::WPARAM which, platform::LPARAM value) {
  // Only the receiver this server runs reports; anything else is ignored.
  if (status_.receiver != ReceiverState::Running) return;
  StreamCounters tcp = status_.tcp;
  StreamCounters tls = status_.tls;
  if (TakeStreamCounter(tcp, tls, which, value)) {
    // Judged on the state's own message, even when it repeats: a new
    // receiver's port comes before its state, while the state is still the
    // reset 0.
    if (static_cast<ReceiverCounter>(which) == ReceiverCounter::TcpState) {
      TellStreamFailure("TCP", status_.streamPorts.tcp, tcp.state, toldTcpState_);
    } else if (static_cast<ReceiverCounter>(which) == ReceiverCounter::TlsState) {
      TellStreamFailure("TLS", status_.streamPorts.tls, tls.state, toldTlsState_);
    }
    if (tcp == status_.tcp && tls == status_.tls) return;
    status_.tcp = tcp;
    status_.tls = tls;
    StatusChanged();
    return;
  }
  if (SpoolCounters spool = status_.spool; TakeSpoolCounter(spool, which, value)) {
    if (spool == status_.spool) return;
    NoteLinesLost(spool.dropped - std::min(spool.dropped, status_.spool.dropped), true);
    status_.spool = spool;
    StatusChanged();
    return;
  }
  if (ForwardCounters forward = status_.forward; TakeForwardCounter(forward, which, value)) {
    if (forward == status_.forward) return;
    status_.forward = forward;
    StatusChanged();
    return;
  }
  ReceiverCounters counters = status_.counters;
  if (!::TakeCounter(counters, which, value)) return;
  // The port closes a report: forwarding's state and error are both in by now.
  if (static_cast<ReceiverCounter>(which) == ReceiverCounter::Port) TellForwardFailure();
  const double rate = status_.linesPerSecond;
  if (static_cast<ReceiverCounter>(which) == ReceiverCounter::Received) {
    const auto now = std::chrono::steady_clock::now();
    if (rateAt_ == std::chrono::steady_clock::time_point{} || counters.received < rateReceived_) {
      // The first report, or a count that went back (not this receiver's): no rate yet.
      status_.linesPerSecond = 0;
      rateReceived_ = counters.received;
      rateAt_ = now;
    } else if (const double seconds = std::chrono::duration<double>(now - rateAt_).count(); seconds >= 0.5) {
      // Reports closer than that make a rate of little worth: the next one makes it.
      status_.linesPerSecond = static_cast<double>(counters.received - rateReceived_) / seconds;
      rateReceived_ = counters.received;
      rateAt_ = now;
    }
  }
  if (counters == status_.counters && rate == status_.linesPerSecond) return;
  NoteLinesLost(counters.ringRefused - std::min(counters.ringRefused, status_.counters.ringRefused));
  status_.counters = counters;
  StatusChanged();
}

void Server::NoteLinesLost(std::uint64_t refused, bool bySpool) {
  // Refused while the log files are written, the ring was full for a burst:
  // the counts say so. While they cannot be, the lines no longer wait.
  if (refused == 0 || status_.logProblem.empty()) return;
  if (status_.logLost == 0) {
    platform::ReportText(bySpool ? "received lines are being lost: the receive ring and the overflow spool are full "
                                   "and the log files cannot be written"
                                 : "received lines are being lost: the receive ring is full and the log files cannot "
                                   "be written");
  }
  status_.logLost += refused;
}

void Server::TellStreamFailure(const char* protocol, std::uint16_t port, int state, int& told) {
  // Only a listener this server switched on is told of; it reports its
  // state every second, so each failure is told when it first shows.
  if (port == 0 || state == told) return;
  told = state;  // 0: it listens, and a later failure is news
  if (state == 0) return;
  // Told after the message is answered: a message box waits for the user,
  // and the receiver must not wait for it.
  QTimer::singleShot(0, &tick_, [this, text = StreamFailureText(protocol, port, state)] { Tell(text); });
}

void Server::TellForwardFailure() {
  if (std::optional<std::string> text = ForwardFailureToTell(status_, toldForwardError_)) {
    // As a stream listener's failure: told after the message is answered.
    QTimer::singleShot(0, &tick_, [this, text = std::move(*text)] { Tell(text); });
  }
}

}  // namespace server
