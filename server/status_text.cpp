/*
 * Turns one snapshot of the server's state into the texts of the status display: for the receiver,
 * the line counts and the log a full text, a short one and a tooltip, and one line for the tray.
 * MakeStatusText works only on the facts passed in and keeps nothing between calls. The tray line
 * is joined from the finished full texts, so it has to come last.
 */
#include "server/status_text.h"

#include <algorithm>
#include <cmath>

namespace server {

namespace {

// The reason in a few words, and in a sentence for the tooltip.
std::string NotListening(const ServerStatus& s, std::string& tip) {
  // A known trouble keeps this sentence as its tooltip. Without one, the second switch replaces it
  // with a sentence for the receiver's state.
  tip = s.receiverProblem;
  switch (s.receiverTrouble) {
    case ReceiverTrouble::Missing: return "receiver missing";
    case ReceiverTrouble::PortTaken: return "port taken";
    case ReceiverTrouble::Permission: return "permission";
    case ReceiverTrouble::ListenFailed: return "cannot listen";
    case ReceiverTrouble::Ended: return "receiver restarting";
    case ReceiverTrouble::None: break;
  }
  // Running can get here because MakeStatusText also asks for a port: a receiver that runs but has
  // port 0 is shown as starting.
  switch (s.receiver) {
    case ReceiverState::NotStarted: tip = "The receiver veltrad_rp is not started yet."; return "not started";
    case ReceiverState::Running: tip = "The receiver veltrad_rp is starting."; return "starting";
    case ReceiverState::Waiting: tip = "The receiver veltrad_rp is started again shortly."; return "receiver restarting";
    case ReceiverState::Stopped: tip = "veltrad closes."; return "closing";
  }
  return "";
}

std::string PerSecond(double rate) {
  // Written as a negation so that NaN, which fails every comparison, ends here together with zero
  // and negative rates. The next test is turned round for the same reason, and it also keeps
  // infinity away from llround.
  if (!(rate > 0)) return "0/s";
  // More than one host could send; only a report that was not the receiver's makes it.
  if (!(rate < 1e9)) return "?/s";
  // Rounded to whole lines: 1234.6 gives "1,235/s", and 0.4 gives "0/s".
  return Grouped(static_cast<std::uint64_t>(std::llround(rate))) + "/s";
}

}  // namespace

std::string Grouped(std::uint64_t n) {
  std::string digits = std::to_string(n);
  // Goes from the right in steps of three, so an inserted comma does not shift the places still to
  // come: 1234567 becomes "1234,567" at 4, then "1,234,567" at 1. The index is signed because it
  // drops to zero or below, as with "12", where it starts at -1 and nothing is inserted.
  for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) digits.insert(static_cast<std::size_t>(at), ",");
  return digits;
}

StatusText MakeStatusText(const StatusFacts& facts) {
  const ServerStatus& s = facts.status;
  const ReceiverCounters& c = s.counters;
  StatusText t;
  const bool listening = s.receiver == ReceiverState::Running && c.port != 0;
  if (listening) {
    t.receiving = "Listening on UDP port " + std::to_string(c.port);
    t.receivingShort = "UDP " + std::to_string(c.port);
    t.receivingTip = "veltrad_rp receives on UDP port " + std::to_string(c.port) + " of every interface.";
  } else {
    t.receiving = "Not listening: " + NotListening(s, t.receivingTip);
    t.receivingShort = "Not listening";
  }

  // Both kinds of loss make one number here; the tooltip lists them apart. Cut datagrams are not
  // part of it.
  const std::uint64_t lost = c.kernelDrops + c.ringRefused;
  t.counts = Grouped(c.received) + " lines, " + PerSecond(s.linesPerSecond);
  if (lost > 0) t.counts += ", " + Grouped(lost) + " lost";
  if (c.cut > 0) t.counts += ", " + Grouped(c.cut) + " cut";
  // A negative count is taken as 0; cast to unsigned as it is, it would show as an enormous
  // number.
  const std::string waiting = Grouped(static_cast<std::uint64_t>(std::max(facts.waitingLines, 0))) + " waiting";
  if (facts.viewHeld) t.counts += ", " + waiting;
  t.countsShort = Grouped(c.received) + " lines";
  if (facts.viewHeld) {
    // The short text has room for one addition, and a held view goes before losses. The full text
    // shows both.
    t.countsShort += ", " + waiting;
  } else if (lost > 0) {
    t.countsShort += ", " + Grouped(lost) + " lost";
  }
  t.countsTip = Grouped(c.received) + " lines received since veltrad_rp started, " + PerSecond(s.linesPerSecond) +
                " now.\nLost: " + Grouped(c.kernelDrops) + " dropped by the kernel (socket buffer full), " +
                Grouped(c.ringRefused) + " refused by a full receive ring.\nDatagrams cut to 8192 bytes: " + Grouped(c.cut) + ".";

  const std::string where = facts.logFolder + "/" + facts.logFile;
  if (s.logProblem.empty()) {
    t.log = facts.logFile;
    t.logShort = "Log OK";
    t.logTip = "Lines are written to " + where + ".";
  } else {
    t.log = "Log: cannot write";
    t.logShort = t.log;
    t.logTip = "Cannot write: " + s.logProblem + "\n" + Grouped(facts.pendingBytes) +
               " bytes are kept in the receive ring until they can be written.";
  }
  if (facts.viewHeld) {
    t.countsTip += "\nThe view is held (paused, scrolled up or text selected): " +
                   Grouped(static_cast<std::uint64_t>(std::max(facts.waitingLines, 0))) +
                   " new lines wait; End or View > Resume shows them.";
  }
  // For example "veltrad: Listening on UDP port 514 | 1,234 lines, 5/s | " followed by the log
  // file's name.
  t.tray = "veltrad: " + t.receiving + " | " + t.counts + " | " + t.log;
  return t;
}

}  // namespace server
