/*
 * Turns the server's status into the words a user reads: for each field a full text, a short one
 * for narrow windows and a tooltip, and one tray line that joins the full texts. MakeStatusText
 * drives it: it adds the counts of earlier receivers to the present ones, asks a helper for each
 * field and builds the tray line last from the finished fields. The long failure sentences have
 * functions of their own, so that the tooltips and callers outside use the same wording. Nothing
 * is kept between calls here; what was already told about a forwarding failure lives with the
 * caller of ForwardFailureToTell.
 */
#include "server/view/status_text.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <string_view>

#include "common/syslog/forward_error.h"
#include "platform/error.h"

namespace server {

namespace {

// The reason in a few words, and in a sentence for the tooltip.
std::string NotListening(const ServerStatus& s, std::string& tip) {
  // The receiver's own sentence serves as the tooltip for each trouble returned below. With no
  // trouble, the second switch replaces it by a sentence about the state.
  tip = s.receiverProblem;
  switch (s.receiverTrouble) {
    case ReceiverTrouble::Missing: return "receiver missing";
    case ReceiverTrouble::PortTaken: return "port taken";
    case ReceiverTrouble::Permission: return "permission";
    case ReceiverTrouble::ListenFailed: return "cannot listen";
    case ReceiverTrouble::Ended: return "receiver restarting";
    case ReceiverTrouble::None: break;
  }
  switch (s.receiver) {
    case ReceiverState::NotStarted: tip = "The receiver veltrad_rp is not started yet."; return "not started";
    // MakeStatusText calls this for a running receiver only while its port is still 0, hence
    // "starting".
    case ReceiverState::Running: tip = "The receiver veltrad_rp is starting."; return "starting";
    case ReceiverState::Waiting:
      tip = "The receiver veltrad_rp is started again shortly.";
      return "receiver restarting";
    case ReceiverState::Stopped: tip = "veltrad closes."; return "closing";
  }
  return "";
}

std::string PerSecond(double rate) {
  // Written as a negation so that NaN, for which every comparison is false, also ends here.
  if (!(rate > 0)) return "0/s";
  // More than one host could send; only a report that was not the receiver's makes it.
  if (!(rate < 1e9)) return "?/s";
  // The bound above keeps llround within its range. Rounding is to the nearest whole number,
  // halves upward: 1234.5 gives "1,235/s", and 0.4 gives "0/s".
  return Grouped(static_cast<std::uint64_t>(std::llround(rate))) + "/s";
}

// The three forms of one status field. Callers take an empty `full` to mean that the field is not
// shown.
struct Field {
  std::string full, brief, tip;
};

// A TLS file that the receiver refused for what it is, as the rest of a
// sentence about `files` ("the certificate, key or CA file"); empty for any
// other error.
std::string RefusedFileText(int error, const std::string& files) {
  switch (error) {
    case EISDIR: return files + " named in Setup is a folder. Name the PEM file itself.";
    case ENXIO: return files + " named in Setup is not a regular file (a FIFO, a device or a socket). Name a PEM file.";
    case EFBIG: return files + " named in Setup is larger than 4 MiB, far more than a PEM file holds.";
    default: return {};
  }
}

// What a failure state is in a few words.
std::string FailureWords(int state) {
  // The short counterpart of StreamFailureText, with the same cases. Some numbers carry a meaning
  // narrower than their usual one: EPERM stands for a key file that others can read, EBADMSG for a
  // file that cannot be used. A case added to one function belongs in the other too.
  switch (state) {
    case EADDRINUSE: return "cannot listen (Address already in use)";
    case EACCES: return "cannot listen (Permission denied)";
    case EPERM: return "key file readable by others";
    case ENOENT: return "certificate, key or CA file missing";
    case EBADMSG: return "certificate, key or CA file unusable";
    case EISDIR: return "certificate, key or CA file is a folder";
    case ENXIO: return "certificate, key or CA file is no regular file";
    case EFBIG: return "certificate, key or CA file too large";
    default: return "cannot listen (" + platform::ErrorText(state) + ")";
  }
}

// One stream listener's field; empty while it is switched off. Its short
// form is a few letters, as the field stands beside three others in a
// narrow window: the tooltip says the rest.
Field StreamField(const char* protocol, std::uint16_t port, const StreamCounters& c, const ServerStatus& s) {
  // `port` is the one asked for in the settings, while c.port below is the one the receiver
  // reports. A difference between the two is how "starting" is recognised.
  if (port == 0) return {};
  const std::string name = std::string(protocol) + " " + std::to_string(port);
  Field f;
  // The order of these branches decides what is shown. A reported failure comes first, even when
  // the receiver no longer runs, as it names a cause; then a receiver that is not running; then a
  // listener not reported yet. Only what is left counts as open.
  if (c.state != 0) {
    f.full = name + ": " + FailureWords(c.state);
    f.brief = std::string(protocol) + " failed";
    f.tip = StreamFailureText(protocol, port, c.state);
  } else if (s.receiver != ReceiverState::Running) {
    f.full = name + ": not listening";
    f.brief = std::string(protocol) + " off";
    f.tip = "The receiver veltrad_rp does not run (see the UDP field).";
  } else if (c.port == 0) {
    f.full = name + ": starting";
    f.brief = std::string(protocol) + " \u2026";
    f.tip = "veltrad_rp has not reported its " + std::string(protocol) + " listener yet.";
  } else {
    f.full = name + ": " + Grouped(c.open) + " open";
    f.brief = std::string(protocol) + " " + Grouped(c.open);
    f.tip = "veltrad_rp receives over " + std::string(protocol) + " on port " + std::to_string(port) +
            " of every interface; " + Grouped(c.open) + " connections open.";
  }
  // Added in every state, so the counts stay readable after a failure or while the receiver is
  // down.
  f.tip += "\nSince veltrad_rp started: " + Grouped(c.messages) + " messages received, " + Grouped(c.refused) +
           " connections closed for new ones at a limit, " + Grouped(c.idleClosed) + " closed when idle";
  // Compared as a string_view because == on two char pointers would compare addresses, not
  // letters.
  if (std::string_view(protocol) == "TLS") f.tip += ", " + Grouped(c.handshakeFailed) + " failed handshakes";
  f.tip += ".";
  // Both are needed: the count says that a handshake failed, the error says why. Without a known
  // reason the sentence is left out.
  if (c.handshakeFailed != 0 && c.handshakeError != 0) {
    f.tip += "\nThe last client refused: " + TlsRefusalWords(c.handshakeError) + ".";
  }
  return f;
}

// The fill of a queue or the spool in whole percent, rounded down; one that
// holds anything is never "0 %".
std::string Fill(std::uint64_t used, std::uint64_t max) {
  // A max of 0 must return here, as the division below would otherwise be by zero.
  if (used == 0 || max == 0) return "0 %";
  // Both are counters, below 2^53 (TakeForwardCounter, TakeSpoolCounter): the
  // product cannot overflow.
  const std::uint64_t percent = std::min<std::uint64_t>(used * 100 / max, 100);
  // The division rounds down: 999 of 1000 gives "99 %", and 1 of 1000 gives 0, shown as "<1 %".
  // More than max is shown as "100 %".
  return percent == 0 ? "<1 %" : std::to_string(percent) + " %";
}

const char* TransportName(int transport) {
  switch (transport) {
    case kForwardUdp: return "UDP";
    case kForwardTls: return "TLS";
    default: return "TCP";
  }
}

// Forwarding's field; empty while it is off.
Field ForwardField(const ServerStatus& s) {
  const ForwardTarget& target = s.forwardTarget;
  // An empty host is the sign that forwarding is off; ForwardFailureToTell uses the same test.
  if (target.host.empty()) return {};
  const ForwardCounters& c = s.forward;
  const std::string to = ForwardTargetText(target);
  Field f;
  f.full = "Forwarding to " + to;
  // Stays true while the receiver runs and has reported a state. When false, queue fill and drops
  // are left out of the full and short texts, since they would describe nothing current; the
  // tooltip still lists the numbers.
  bool reported = true;
  if (s.receiver != ReceiverState::Running) {
    f.full += ": not running";
    f.brief = "Fwd off";
    f.tip = "The receiver veltrad_rp does not run (see the UDP field): nothing is forwarded.";
    reported = false;
  } else {
    switch (static_cast<ForwardState>(c.state)) {
      case ForwardState::Connecting:
        f.full += ": connecting";
        f.brief = "Fwd \u2026";
        f.tip = "veltrad_rp connects to the collector " + to + ".";
        break;
      case ForwardState::Connected:
        f.full += ": connected";
        f.brief = "Fwd OK";
        f.tip = "veltrad_rp forwards every received message to the collector " + to + ".";
        break;
      case ForwardState::Waiting:
        f.full += ": waiting to retry";
        // An error of 0 means there is no reason to name, so neither the text nor the tooltip gets
        // an empty one.
        if (c.error != 0) f.full += ": " + ForwardErrorWords(c.error);
        f.brief = "Fwd retry";
        f.tip = "veltrad_rp cannot reach the collector " + to +
                (c.error != 0 ? " (" + ForwardErrorWords(c.error) + ")" : std::string()) +
                " and tries again shortly; messages wait in the queue meanwhile.";
        break;
      case ForwardState::Failed:
        f.full += ": cannot forward: " + ForwardErrorWords(c.error);
        f.brief = "Fwd failed";
        f.tip = ForwardFailureText(target, c.error);
        break;
      default:  // before the first report
        f.brief = "Fwd \u2026";
        f.tip = "veltrad_rp has not reported on forwarding yet.";
        reported = false;
        break;
    }
  }
  if (reported) {
    const std::string fill = Fill(c.queued, c.queueMax);
    // A failed forwarder shows no queue, as its text is already long with the reason. Drops are
    // still added below.
    if (c.state != static_cast<std::uint64_t>(ForwardState::Failed)) {
      f.full += ", queue " + fill;
      // The part on disk while it holds anything.
      if (c.diskQueued > 0) f.full += ", disk " + Fill(c.diskQueued, c.diskMax);
    }
    if (c.dropped > 0) {
      f.full += ", " + Grouped(c.dropped) + " dropped";
      // Not a word alone that says all is well while messages are lost.
      if (f.brief == "Fwd OK") {
        f.brief = "Fwd drops";
      } else if (c.state != static_cast<std::uint64_t>(ForwardState::Failed)) {
        f.brief += ", drops";
      }
    }
  }
  f.tip += "\nOver " + std::string(TransportName(target.transport)) + ", since veltrad_rp started: " + Grouped(c.sent) +
           " messages sent, " + Grouped(c.dropped) + " dropped; " + Grouped(c.queued) + " of " + Grouped(c.queueMax) +
           " bytes queued";
  // A diskMax of 0 leaves all words about the disk queue out, the error below included.
  if (c.diskMax > 0) f.tip += ", " + Grouped(c.diskQueued) + " of " + Grouped(c.diskMax) + " bytes on disk";
  f.tip += ".";
  if (c.diskMax > 0 && c.diskError != 0) {
    f.tip += "\nThe disk queue cannot be used (" + ForwardDiskErrorWords(c.diskError) +
             "): messages wait in memory only, and what is there when veltrad_rp ends is lost.";
  }
  return f;
}

}  // namespace

std::string ForwardTargetText(const ForwardTarget& target) { return CollectorText(target.host, target.port); }

// Gives the failure text once for each new failure, so that a caller may ask at every refresh.
// `told` belongs to the caller and must be kept between calls. After a failure with ENOENT the
// same error returns nullopt until forwarding has connected, or until a different error comes.
std::optional<std::string> ForwardFailureToTell(const ServerStatus& s, std::optional<int>& told) {
  if (s.forwardTarget.host.empty()) return std::nullopt;
  const ForwardCounters& f = s.forward;
  // Only a connection clears the memory. Passing through Connecting or Waiting does not, so a
  // failure that returns after vain attempts is not told twice.
  if (f.state == static_cast<std::uint64_t>(ForwardState::Connected)) told.reset();
  // An empty `told` equals no number, not even 0, so a first failure with error 0 is told as well.
  if (f.state != static_cast<std::uint64_t>(ForwardState::Failed) || told == f.error) return std::nullopt;
  told = f.error;
  return ForwardFailureText(s.forwardTarget, f.error);
}

// Builds a head, one reason chosen by the error number, and a closing line that holds for every
// reason. Also serves as the tooltip of the forwarding field.
std::string ForwardFailureText(const ForwardTarget& target, int error) {
  std::string text = "Cannot forward to " + ForwardTargetText(target) + ": ";
  switch (error) {
    case EPERM:
      text += "the client key file can be read by other users. Make it readable by its owner alone (chmod 600).";
      break;
    case ENOENT: text += "the CA, client certificate or client key file named in Setup is not there."; break;
    case EBADMSG:
      text +=
          "the CA, client certificate or client key file cannot be used (it must be PEM, and the key must "
          "match the certificate).";
      break;
    case EHOSTUNREACH: text += "the host cannot be found or reached."; break;
    // RefusedFileText knows exactly these three numbers and returns an empty text for others. A
    // number added here without a case there would leave the sentence without its reason.
    case EISDIR:
    case ENXIO:
    case EFBIG: text += RefusedFileText(error, "the CA, client certificate or client key file"); break;
    case 0: text += "the settings cannot be used."; break;
    default: text += platform::ErrorText(error) + "."; break;
  }
  return text +
         "\nReceived messages are still shown and written to the log files; nothing is forwarded until "
         "the forwarding settings are changed in Setup.";
}

// The long form of FailureWords, with what the user can do about it. A number without a case of
// its own falls back to the system's text for that error.
std::string StreamFailureText(const char* protocol, std::uint16_t port, int state) {
  const std::string head = "Cannot receive over " + std::string(protocol) + " on port " + std::to_string(port) + ": ";
  switch (state) {
    case EADDRINUSE:
      return head + "another program already listens on this port. Stop it, or choose another port in Setup.";
    case EACCES:
      return head +
             "binding the port was not allowed (Permission denied). Ports below 1024 need veltrad_rp to be "
             "given the right to use them (sudo setcap cap_net_bind_service=+ep on it), or choose a port "
             "above 1023 in Setup.";
    case EPERM:
      return head + "the key file can be read by other users. Make it readable by its owner alone (chmod 600).";
    case ENOENT: return head + "the certificate, key or CA file named in Setup is not there.";
    case EBADMSG:
      return head +
             "the certificate, key or CA file cannot be used (it must be PEM, and the key must match the "
             "certificate).";
    case EISDIR:
    case ENXIO:
    case EFBIG: return head + RefusedFileText(state, "the certificate, key or CA file");
    default: return head + platform::ErrorText(state) + ".";
  }
}

std::string Grouped(std::uint64_t n) {
  // Appended, not inserted: GCC 12 takes an insert into the digits for an
  // overlapping copy of absurd size in some callers (-Wrestrict, a false alarm).
  const std::string digits = std::to_string(n);
  std::string grouped;
  grouped.reserve(digits.size() + digits.size() / 3);
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes before a digit when the number of digits left, this one included, is a multiple
    // of three. For 1234567 that is at i = 1 with six left and i = 4 with three left: "1,234,567".
    // Without the test for i > 0, 123 would become ",123".
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped += ',';
    grouped += digits[i];
  }
  return grouped;
}

// The spool's field; left empty while it holds nothing and lost nothing.
static void SpoolField(const ServerStatus& s, StatusText& t) {
  const SpoolCounters& c = s.spool;
  // An error alone is enough to show the field, even when nothing waits and nothing was lost.
  if (c.bytes == 0 && c.dropped == 0 && c.error == 0) return;
  // An error takes the place of the fill in both forms; the tooltip still gives the bytes.
  t.spoolShort = c.error != 0 ? "Spool: cannot write" : "Spool " + Fill(c.bytes, c.max);
  t.spool = t.spoolShort;
  if (c.dropped > 0) t.spool += ", " + Grouped(c.dropped) + " lost";
  t.spoolTip = "Lines the full receive ring could not take wait in the overflow spool " + s.spoolFolder + ", ";
  t.spoolTip += Grouped(c.bytes);
  t.spoolTip += " of ";
  t.spoolTip += Grouped(c.max);
  t.spoolTip += " bytes.";
  if (c.error != 0) t.spoolTip += "\nThe spool cannot be written: " + platform::ErrorText(c.error) + ".";
  if (c.dropped > 0) {
    t.spoolTip += "\n" + Grouped(c.dropped) + " lines were lost since veltrad_rp started: the spool was full" +
                  (c.error != 0 ? " or could not be written." : ".");
  }
}

// Fills the fields in an order that matters: later steps append to tooltips that earlier ones
// assign, and the tray line reads the finished texts.
StatusText MakeStatusText(const StatusFacts& facts) {
  const ServerStatus& s = facts.status;
  // Since the server started: the counts of the receivers before this one too.
  const ReceiverCounters c{.received = s.earlier.received + s.counters.received,
                           .kernelDrops = s.earlier.kernelDrops + s.counters.kernelDrops,
                           .ringRefused = s.earlier.ringRefused + s.counters.ringRefused,
                           .cut = s.earlier.cut + s.counters.cut,
                           .port = s.counters.port};
  StatusText t;
  // A running receiver with port 0 has not reported its socket yet and counts as not listening.
  const bool listening = s.receiver == ReceiverState::Running && c.port != 0;
  if (listening) {
    t.receiving = "Listening on UDP port " + std::to_string(c.port);
    t.receivingShort = "UDP " + std::to_string(c.port);
    t.receivingTip = "veltrad_rp receives on UDP port " + std::to_string(c.port) + " of every interface.";
  } else {
    // NotListening also fills receivingTip. The sentence about past gaps is appended below, so it
    // has to come after this.
    t.receiving = "Not listening: " + NotListening(s, t.receivingTip);
    t.receivingShort = "Not listening";
  }
  if (s.notListeningLastAt) {
    // The stamp's time of day: "YYYY-MM-DD hh:mm:ss.mmm".
    const std::string last = TimeStampText(*s.notListeningLastAt).substr(11, 8);
    t.receivingTip +=
        "\nNot listening for " + std::to_string(s.notListeningSeconds) + " s in all, last at " + last + ".";
  }

  // Cut datagrams are not part of this sum: they were received, only shortened, and have a figure
  // of their own.
  const std::uint64_t lost = c.kernelDrops + c.ringRefused;
  t.counts = Grouped(c.received) + " lines, " + PerSecond(s.linesPerSecond);
  if (lost > 0) t.counts += ", " + Grouped(lost) + " lost";
  if (c.cut > 0) t.counts += ", " + Grouped(c.cut) + " cut";
  // waitingLines is signed; without the max, a negative value would turn into a huge unsigned
  // number.
  const std::string waiting = Grouped(static_cast<std::uint64_t>(std::max(facts.waitingLines, 0))) + " waiting";
  if (facts.viewHeld) t.counts += ", " + waiting;
  t.countsShort = Grouped(c.received) + " lines";
  // The short form has room for one extra figure. While the view is held, the waiting lines win
  // over the lost ones; the full text shows both.
  if (facts.viewHeld) {
    t.countsShort += ", " + waiting;
  } else if (lost > 0) {
    t.countsShort += ", " + Grouped(lost) + " lost";
  }
  // The stamp only picks the wording; the total is the same sum in both cases.
  const char* since = s.notListeningLastAt ? " lines received since the server started, "
                                           : " lines received since veltrad_rp started, ";
  t.countsTip = Grouped(c.received) + since + PerSecond(s.linesPerSecond) + " now.\nLost: " + Grouped(c.kernelDrops) +
                " dropped by the kernel (socket buffer full), " + Grouped(c.ringRefused) +
                " refused by a full receive ring.\nDatagrams cut to 8192 bytes: " + Grouped(c.cut) + ".";

  const std::string where = facts.logFolder + "/" + facts.logFile;
  // Three cases in order of severity: no problem, a problem with the lines still kept in the ring,
  // and a problem with lines already lost. logLost is looked at only while there is a problem.
  if (s.logProblem.empty()) {
    t.log = facts.logFile;
    t.logShort = "Log OK";
    t.logTip = "Lines are written to " + where + ".";
  } else if (s.logLost == 0) {
    t.log = "Log: cannot write";
    t.logShort = t.log;
    t.logTip = "Cannot write: " + s.logProblem + "\n" + Grouped(facts.pendingBytes) +
               " bytes are kept in the receive ring until they can be written.";
  } else {
    // The ring is full: what comes in now is lost, not kept.
    t.log = "Log: lines lost";
    t.logShort = t.log;
    t.logTip = "Cannot write: " + s.logProblem + "\nThe receive ring is full: " + Grouped(s.logLost) +
               " received lines were lost since, and more are lost until the log files can be written. " +
               Grouped(facts.pendingBytes) + " bytes are kept in the receive ring.";
  }
  if (facts.viewHeld) {
    t.countsTip += "\nThe view is held (paused, scrolled up or text selected): " +
                   Grouped(static_cast<std::uint64_t>(std::max(facts.waitingLines, 0))) +
                   " new lines wait; End or View > Resume shows them.";
  }
  const Field tcp = StreamField("TCP", s.streamPorts.tcp, s.tcp, s);
  t.tcp = tcp.full;
  t.tcpShort = tcp.brief;
  t.tcpTip = tcp.tip;
  const Field tls = StreamField("TLS", s.streamPorts.tls, s.tls, s);
  t.tls = tls.full;
  t.tlsShort = tls.brief;
  t.tlsTip = tls.tip;
  const Field forward = ForwardField(s);
  t.forward = forward.full;
  t.forwardShort = forward.brief;
  t.forwardTip = forward.tip;
  // Must run before the tray line below, which includes t.spool when it is not empty.
  SpoolField(s, t);
  if (s.spool.bytes > 0) {
    t.logTip += "\n" + Grouped(s.spool.bytes) + " bytes wait in the overflow spool " + s.spoolFolder + ".";
  }
  if (!s.logUpkeep.empty()) t.logTip += "\nOld days: " + s.logUpkeep + ".";
  // Fields that are switched off are empty and get no separator. With TCP alone switched on, the
  // line reads like "veltrad: Listening on UDP port 514 | TCP 601: 3 open | 1,200 lines, 15/s | "
  // and then the log text.
  t.tray = "veltrad: " + t.receiving;
  for (const std::string* stream : {&t.tcp, &t.tls, &t.forward, &t.spool}) {
    if (!stream->empty()) t.tray += " | " + *stream;
  }
  t.tray += " | " + t.counts + " | " + t.log;
  return t;
}

}  // namespace server
