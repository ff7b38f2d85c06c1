// What the server's window can show about the server beyond the lines: kept
// as state, so that a status bar reads it whenever it likes, and announced
// through the view's statusChanged when it changes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/syslog/receiver_counters.h"
#include "common/time_stamp.h"
#include "server/settings/server_settings.h"

namespace server {

// The ports of the stream listeners that the receiver is started with; 0 for off.
struct StreamPorts {
  std::uint16_t tcp = 0;
  std::uint16_t tls = 0;
};

// The collector that the receiver is started to forward to; an empty host for off.
struct ForwardTarget {
  std::string host;
  std::uint16_t port = 0;
  int transport = kForwardTcp;

  bool operator==(const ForwardTarget&) const = default;
};

// What the server's window can show about its receiver.
enum class ReceiverState {
  NotStarted,  // before the start
  Running,     // started and not ended
  Waiting,     // ended or could not be started: started again when its delay is over
  Stopped,     // the server closes: its end is expected
};

// Why the receiver does not listen, as far as its last end or start says.
enum class ReceiverTrouble {
  None,
  Missing,       // it could not be started (not there, not executable)
  PortTaken,     // another program holds the port
  Permission,    // binding the port was not allowed
  ListenFailed,  // binding failed otherwise
  Ended,         // it ended for another reason; it is started again
};

struct ServerStatus {
  ReceiverState receiver = ReceiverState::NotStarted;
  // The last problem reported about the receiver; empty when there is none
  // (never, or the receiver has run well since).
  std::string receiverProblem;
  ReceiverTrouble receiverTrouble = ReceiverTrouble::None;  // the kind of receiverProblem
  // The running receiver's last report of its counters; all 0 (port 0)
  // until its first, and again once it ends. A receiver that reported its
  // port listens on it.
  ReceiverCounters counters;
  // The counters of the receivers that ended before this one, added up (port
  // 0): with `counters`, what came in since the server started.
  ReceiverCounters earlier;
  // Whole seconds the receiver was not listening since it first ran (the
  // current gap included), and the local time the last gap began; 0 and
  // never while it has listened throughout.
  std::uint64_t notListeningSeconds = 0;
  std::optional<LocalTime> notListeningLastAt;
  // The stream listeners the running receiver was started with (0: off),
  // and its last report of their counters, all 0 as the UDP ones are.
  StreamPorts streamPorts;
  StreamCounters tcp;
  StreamCounters tls;
  // The collector the running receiver was started to forward to (an empty
  // host: off), and its last report of forwarding's counters, all 0 as the
  // others are.
  ForwardTarget forwardTarget;
  ForwardCounters forward;
  // The overflow spool's last report (max 0: the receiver has none), and its
  // folder.
  SpoolCounters spool;
  std::string spoolFolder;
  // Lines a second, from the last two reports of the same receiver; 0 before.
  double linesPerSecond = 0;
  // Why the log files cannot be written (the folder and the error); empty
  // while writing works.
  std::string logProblem;
  // Lines the full ring refused while logProblem stood (the ring fills when
  // nothing can be written): lost, not waiting. 0 once writing works again.
  std::uint64_t logLost = 0;
  // Settings that could not be used as they stand (each fell back to its
  // default), one sentence each; empty when all were fine.
  std::string settingsProblem;
  // The log folder, as the server found it at start, lets other users put
  // files into it (LogFolderProblem in server/logfiles/log_files.h); empty when it does not.
  // Only looked at by Start: a folder chosen in Setup is not.
  std::string logFolderProblem;
  // What the last upkeep of the log folder did ("removed 3 day files (12 MiB)")
  // and what it could not do, one line; empty when it did nothing.
  std::string logUpkeep;
  // The ring's positions were found impossible (they were set to an empty
  // ring); empty when never.
  std::string ringProblem;
};

}  // namespace server
