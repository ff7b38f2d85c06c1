// The words of the main window's status bar and of the tray icon's tooltip,
// made from the server's state alone, so that they can be checked without a
// window. Each field is short, to fit a window 320 pixels wide; its tooltip
// says the rest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "server/view/server_status.h"

namespace server {

struct StatusFacts {
  const ServerStatus& status;
  std::string logFile;           // the day's file name
  std::string logFolder;         // where it is written
  std::size_t pendingBytes = 0;  // in the ring, not written yet
  bool viewHeld = false;         // the view is paused or scrolled up
  int waitingLines = 0;          // new lines it has not shown yet
};

// Each field has a short form too, for a bar too narrow for the full one.
struct StatusText {
  std::string receiving, receivingTip;  // "Listening on UDP port 514", or "Not listening: " and why
  std::string counts, countsTip;        // lines received, a second, lost and cut; lines
                                        // waiting while the view is held
  std::string log, logTip;              // the day's file, "cannot write", or "lines lost"
  std::string tray;                     // all of it in one line, for the tray icon
  std::string receivingShort;           // "UDP 514", or "Not listening"
  std::string countsShort;              // the lines, and "lost" or "waiting" when there are such
  std::string logShort;                 // "Log OK", "Log: cannot write", or "Log: lines lost"
  // The TCP and TLS listeners, each empty while it is switched off: "TCP 514:
  // 3 open", or its failure ("TCP 514: cannot listen (Address already in
  // use)"); the short form "TCP 3" or "TCP failed"; the tooltip has the
  // reason and the counts.
  std::string tcp, tcpShort, tcpTip;
  std::string tls, tlsShort, tlsTip;
  // Forwarding, empty while it is off: "Forwarding to host:port", then its
  // state ("connecting", "connected", "waiting to retry: connection
  // refused", "cannot forward: " and why), the queue's fill, the disk
  // queue's while it holds anything ("disk 12 %") and the messages dropped
  // when there are such; the short form a word, "Fwd OK", "Fwd retry", as it
  // stands beside five others, and never "Fwd OK" while messages are dropped
  // ("Fwd drops", "Fwd retry, drops"); the tooltip has the reason and the
  // counts.
  std::string forward, forwardShort, forwardTip;
  // The overflow spool, empty while it holds nothing and has lost nothing:
  // "Spool 12 %" of its bound, with the lines it lost ("Spool 100 %, 5 lost")
  // or "Spool: cannot write"; the short form the same without the count; the
  // tooltip has the bytes, the bound, the folder, the loss and the error.
  std::string spool, spoolShort, spoolTip;

  bool operator==(const StatusText&) const = default;
};

StatusText MakeStatusText(const StatusFacts& facts);

// What the user is told when a stream listener ("TCP" or "TLS") on `port`
// fails with `state` (an error number), and what can be done about it.
std::string StreamFailureText(const char* protocol, std::uint16_t port, int state);

// What the user is told when forwarding to `target` has failed for good
// with `error` (an error number), and what can be done about it.
std::string ForwardFailureText(const ForwardTarget& target, int error);

// Forwarding's last report as the server takes it at the end of each of the
// receiver's reports: the text to tell the user when forwarding has failed
// for good and that failure was not told yet. `told` keeps the error last
// told, so the receiver's report every second, or a receiver started again
// that fails the same way, tells nothing new; it is forgotten once
// forwarding connects.
std::optional<std::string> ForwardFailureToTell(const ServerStatus& status, std::optional<int>& told);

// The collector as "host:port"; an IPv6 address in brackets.
std::string ForwardTargetText(const ForwardTarget& target);

// 1234567 as "1,234,567".
std::string Grouped(std::uint64_t n);

}  // namespace server
