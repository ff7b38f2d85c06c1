// server::Server: the log server without its windows. It owns the settings,
// the debug trace, the engine (notification handler, display text, daily log
// files), the shared ring, the endpoint other programs find the server by,
// the display thread, the receiver's watch and the 200 ms tick; it starts
// the receiver, starts it again when it ends, and tells it to close.
//
// Life:
//   Server()        nothing runs yet
//   Start()         listens as the server's window (the receiver looks for
//                   it), reads the settings and writes them back (unless
//                   Options::saveSettings says no), names the
//                   day's file, reports a log folder that other users may
//                   write to, starts the display thread, says where the
//                   programs meet when the usual runtime folder was refused
//                   (stderr, and the start trace), creates the ring
//                   (or takes over the one an earlier run left, with the
//                   lines it holds: when that run's receiver still runs with
//                   this server's settings it keeps running and is watched
//                   as this server's own, else it is closed first; a
//                   receiver that runs beside a new ring is closed),
//                   starts the receiver (unless it took one over) and the
//                   tick
//   Tick()          the log files' duties; a receiver that ended is
//                   reported and started again after its delay; a stream
//                   listener that reports a failure, and forwarding that
//                   cannot go on, are told once
//   ReloadSettings() a service's SIGHUP: the ini's Setup keys taken as
//                   Setup's OK takes them
//   RequestEnd()    a log-off, shutdown or Ctrl+C: every later close is real
//   Close()         hides to the tray, or the real close: the receiver is told
//                   to close, the ring flushed to the days' files (what cannot
//                   be written is reported and kept in the ring for the next
//                   start), the settings saved, the display thread stopped
//   ~Server()       no more messages, the display thread joined, the ring
//                   released (its name removed unless lines wait in it)
// The main window (Tveltrad_form) builds one, shows what it reports through
// a View and forwards its menu items and events. Main thread only; the main
// thread must run a Qt event loop for messages, the tick and the display.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QTimer>

#include "common/clock.h"
#include "common/window_placement.h"
#include "platform/window_endpoint.h"
#include "server/alerts/rule_actions.h"
#include "server/core/mon_disp.h"
#include "server/core/receiver_control.h"
#include "server/core/server_engine.h"
#include "server/core/server_ring.h"
#include "server/logfiles/log_sink.h"
#include "server/settings/debug_trace.h"
#include "server/settings/server_settings.h"
#include "server/upkeep/upkeep_job.h"
#include "server/view/server_status.h"
#include "server/view/status_file.h"
#include "server/view/trouble.h"

namespace server {

// A request to end that comes from outside the windows.
enum class EndRequest {
  LogOff,     // the session ends or the machine shuts down (SIGTERM, SIGHUP, the desktop)
  Interrupt,  // Ctrl+C in a terminal: the user's own request
};

class Server {
 public:
  struct Options {
    std::string iniPath;           // the settings file; empty: defaults, nothing saved
    std::string defaultLogFolder;  // the default log folder
    // The program's state folder (places::Places::stateFolder); empty:
    // nothing is kept there.
    std::string stateFolder{};
    Clock clock = LocalTimeNow;
    LineTally::SteadyClock steadyClock = std::chrono::steady_clock::now;  // the statistics' time
    LogSink* logSink = nullptr;  // where the log files go; real files when null
    std::string traceFile = kDebugLogFile;
    std::chrono::milliseconds receiverCloseTimeout = kReceiverCloseTimeout;
    std::chrono::milliseconds tickInterval{200};
    // The receiver's restarts: the first delay, doubled after every short run.
    std::chrono::milliseconds receiverRestartDelay{1'000};
    // Whether the settings are written back (at the start and the real
    // close). A service's ini belongs to its administrator and is only read.
    bool saveSettings = true;
    // Where the status is kept as a file for other programs (status_file.h),
    // written on the tick; empty: nowhere. Removed when the server goes.
    std::string statusFile{};
  };

  // What the server shows. Every function is called on the main thread and
  // may be empty.
  struct View {
    std::function<void(const std::string& text)> showLines;    // a batch of received lines
    std::function<void()> showMainForm;                        // WM_ShowMainForm
    std::function<void()> comeForward;                         // another program asks for the window
    std::function<void(const std::string& text)> showMessage;  // a message box
    // A failure the user must hear of: a message box where there is a
    // display, and stderr always. Without it the text goes to stderr alone.
    std::function<void(const std::string& text)> tell;
    std::function<void()> statusChanged;  // Status() is new
  };

  explicit Server(Options options);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  void SetView(View view) { view_ = std::move(view); }

  // Starts the server; `screen`, when known, brings a window saved beyond it
  // back on screen before the settings are written back. False when the ring
  // cannot be created or mapped: `failure` then holds the traced text of the
  // step that failed, the receiver was not started, and the program must end.
  bool Start(std::optional<shell::ScreenSize> screen, std::string& failure);

  void RequestEnd(EndRequest request);
  // A log-off, shutdown or Ctrl+C came (the designed WMQueryEndSessionFlag).
  bool EndRequested() const { return endRequested_; }

  // The close question. While the tray icon is shown and no end was
  // requested, the window is only to hide: false. Otherwise the real close
  // runs and true is returned. A real close after another (a log-off that the
  // desktop cancelled) neither calls the gone receiver nor stops the ended
  // display thread again. `windowIsNormal`: the placement keys are saved.
  bool Close(bool trayIconShown, bool windowIsNormal);

  // One 200 ms tick: the log files, and the receiver kept running. The
  // server's own timer calls it.
  void Tick();

  const ServerStatus& Status() const { return status_; }

  // The receiver's settings were changed (Setup's OK): when its UDP port or
  // its arguments (the stream listeners and forwarding, ReceiverArguments)
  // differ from those the receiver was started with, the receiver is closed,
  // the port stored in the ring, and a receiver started with the new ones;
  // the status follows, and a failure of a stream listener or of forwarding
  // is told again. Nothing happens while they stay, or after the real close.
  void ApplyReceiverSettings();

  // Reads the ini file again (a service's SIGHUP) and takes what the Setup
  // dialog's OK takes (CopySetupSettings) as Setup would: not at all when
  // the file is no longer a regular file, or the TLS or forwarding settings
  // cannot be used (both are told), else
  // with ApplyReceiverSettings after them. The other keys keep their values
  // until the next start. The settings' notes are reported and shown in the
  // status. Nothing happens after the real close.
  void ReloadSettings();

  ServerSettings& Settings() { return settings_; }
  const ServerSettings& Settings() const { return settings_; }
  const std::string& IniPath() const { return options_.iniPath; }
  DebugTrace& Trace() { return trace_; }
  ServerEngine& Engine() { return engine_; }

  // Where the server's own troubles go, each once per run (TroubleWatch,
  // looked at on every change of the status), and the alert actions'
  // failures through TellTrouble: what a notification can show. stderr has
  // them already. None until it is set.
  void SetTroubleSink(TroubleSink sink) { troubleSink_ = std::move(sink); }
  void TellTrouble(const Trouble& trouble);
  // The alert rules' program runs and files; polled on every tick, their
  // failures told through TellTrouble.
  RuleActions& AlertRuleActions() { return ruleActions_; }

 private:
  platform::LRESULT OnWindowMessage(std::uint32_t msg, platform::WPARAM wParam, platform::LPARAM lParam);
  void SaveSettings(bool windowIsNormal);
  // The receiver's command line for the settings as they are now.
  std::vector<std::string> OwnReceiverArguments() const;
  // Says where the programs meet when the usual runtime folder is refused.
  void ReportRuntimeDir();
  // A receiver that a killed server left running, with settings that are
  // this server's and writing this ring, keeps running: its ring is taken over as it stands and
  // the receiver watched as this server's own. Returns its pid, or 0 when
  // there is none, or it is to be replaced (other settings, another ring or
  // none, a ring with impossible positions): TakeOverLeftoverRing then
  // closes it.
  int TakeOverRunningReceiver();
  // Takes over the ring an earlier server left; false when its header was
  // reset (nothing of it is kept).
  bool TakeOverLeftoverRing();
  void FinalFlush();
  void WatchReceiver(std::optional<ReceiverWatch::Report> report);
  // Keeps the time the receiver was not listening; true when the status's
  // account of it changed.
  bool NoteNotListening(bool wasRunning, bool running);
  void Tell(const std::string& text);
  void StatusChanged();
  // Starts the receiver, or with `adopted` (a pid) watches that one instead.
  void StartReceiverWatch(int adopted = 0);
  void TakeCounter(platform::WPARAM which, platform::LPARAM value);
  void TellStreamFailure(const char* protocol, std::uint16_t port, int state, int& told);
  void TellForwardFailure();
  // `refused` more lines the full ring refused: counted as lost while the
  // log files cannot be written, and said on stderr at the first.
  // `bySpool`: the overflow spool refused them (it was full or not writable).
  void NoteLinesLost(std::uint64_t refused, bool bySpool = false);
  // Starts the upkeep of the log folder when its settings are on and it did
  // not run today with them yet (at the start, after midnight, after Setup).
  void KeepLogFolder();
  void UpkeepDone(const upkeep::UpkeepReport& report);
  // The status file up to date (Options::statusFile); its failures told once
  // until it is written again.
  void KeepStatusFile();

  const Options options_;
  View view_;
  bool endRequested_ = false;
  bool closedForReal_ = false;

  ServerSettings settings_;
  DebugTrace trace_;
  ServerEngine engine_;
  ServerRing ring_;
  std::unique_ptr<ReceiverWatch> receiver_;
  ServerStatus status_;
  // The received count and time of the report the rate was last made from.
  std::uint64_t rateReceived_ = 0;
  std::chrono::steady_clock::time_point rateAt_{};
  // The gaps in listening that ended, and the start of the current one ({}:
  // the receiver runs, or never ran).
  std::chrono::steady_clock::duration notListeningBefore_{};
  std::chrono::steady_clock::time_point notListeningSince_{};
  // The failure state of each stream listener that the user was last told
  // of; 0 once it listens. A receiver started again with the same settings
  // that fails the same way is not told again.
  int toldTcpState_ = 0;
  int toldTlsState_ = 0;
  // The error of the forwarding failure the user was last told of; none once
  // forwarding connects. As above, the same failure again is not told again.
  std::optional<int> toldForwardError_;
  TroubleWatch troubles_;
  TroubleSink troubleSink_;
  RuleActions ruleActions_{[this](const Trouble& trouble) { TellTrouble(trouble); }};
  // The log folder's upkeep, and the day and settings of its last start.
  upkeep::UpkeepJob upkeep_;
  std::optional<std::chrono::year_month_day> upkeepDay_;
  upkeep::UpkeepRules upkeepRules_;
  std::string upkeepFolder_;
  std::optional<StatusFileWriter> statusFile_;
  bool statusFileFailing_ = false;
  platform::WindowEndpoint endpoint_;
  QTimer tick_;
  // Last, so that it goes first: its end may still show lines.
  std::unique_ptr<TMonDisp> monDisp_;
};

}  // namespace server
