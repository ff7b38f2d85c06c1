/*
 * Compares each status snapshot with what earlier looks left behind and returns the messages that
 * are newly due. Look runs a chain of checks, each with a TroubleOnce that silences repeats; for
 * running totals a Count first gives the growth since the last look. This memory lives in the
 * TroubleWatch, so one object has to see the snapshots in order: a new one takes the totals so far
 * as growth.
 */
#include "server/view/trouble.h"

#include "common/syslog/forward_error.h"
#include "server/view/server_status.h"
#include "server/view/status_text.h"

namespace server {

namespace {

// Up to the first line break, LF or CR LF (an error's text from
// GetErrorText ends with CR LF).
std::string FirstLine(const std::string& text) { return text.substr(0, text.find_first_of("\r\n")); }

}  // namespace

std::vector<Trouble> TroubleWatch::Look(const ServerStatus& s) {
  std::vector<Trouble> told;
  const TroubleSink sink = [&told](const Trouble& t) { told.push_back(t); };
  const auto judge = [&sink](TroubleOnce& once, bool failing, TroubleLevel level, const std::string& text) {
    if (failing) {
      once.Fail(sink, Trouble{level, text});
    } else {
      once.Succeed();
    }
  };

  // A receiver started again runs until it fails the same way: the run of
  // failures ends with a good run, when the watch has let go of the problem.
  if (s.receiver == ReceiverState::Running && s.receiverProblem.empty()) {
    receiver_.Succeed();
  } else if (s.receiver == ReceiverState::Waiting && !s.receiverProblem.empty()) {
    // Other pairs, such as Running with a problem text still set, neither tell anything nor end
    // the run.
    receiver_.Fail(sink, Trouble{TroubleLevel::Error, "not receiving: " + FirstLine(s.receiverProblem)});
  }
  judge(log_, !s.logProblem.empty(), TroubleLevel::Error, FirstLine(s.logProblem));

  // Lost lines: a run of losses ends once lines come in without any.
  const bool received = received_.Grew(s.counters.received) != 0;
  // With totals of 5, 12 and 12, the first look warns of 5 and the second finds 7 more but stays
  // silent, being in the same run. The third ends the run if lines came in; without new lines
  // nothing is proved and the run stays open.
  const auto losses = [&](TroubleOnce& once, Count& count, std::uint64_t now, const char* where) {
    if (const std::uint64_t lost = count.Grew(now); lost != 0) {
      once.Fail(sink, Trouble{TroubleLevel::Warning, "received lines are being lost: " + Grouped(lost) + " " + where});
    } else if (received) {
      once.Succeed();
    }
  };
  losses(kernel_, kernelDrops_, s.counters.kernelDrops, "dropped by the kernel (the receiver did not read in time)");
  losses(ring_, ringRefused_, s.counters.ringRefused, "refused by a full receive ring");
  losses(spool_, spoolDropped_, s.spool.dropped, "lost with the overflow spool full or failing");

  // The text is built before judge looks at the condition, so StreamFailureText is also called
  // with state 0, and its result is then dropped.
  judge(tcp_, s.streamPorts.tcp != 0 && s.tcp.state != 0, TroubleLevel::Error,
        FirstLine(StreamFailureText("TCP", s.streamPorts.tcp, s.tcp.state)));
  judge(tls_, s.streamPorts.tls != 0 && s.tls.state != 0, TroubleLevel::Error,
        FirstLine(StreamFailureText("TLS", s.streamPorts.tls, s.tls.state)));

  // Taken before the branch so that the count moves on at each look. Counted only in the else
  // branch, messages that came along with failures would later pass for new ones and end the run
  // too early.
  const bool tlsMessages = tlsMessages_.Grew(s.tls.messages) != 0;
  if (const std::uint64_t failed = tlsFailed_.Grew(s.tls.handshakeFailed); failed != 0) {
    tlsRefused_.Fail(
        sink, Trouble{TroubleLevel::Warning,
                      "TLS clients refused: " + Grouped(failed) + " handshakes failed on port " +
                          std::to_string(s.streamPorts.tls) +
                          (s.tls.handshakeError != 0 ? " (the last: " + TlsRefusalWords(s.tls.handshakeError) + ")"
                                                     : std::string())});
  } else if (tlsMessages) {
    tlsRefused_.Succeed();
  }

  if (!s.forwardTarget.host.empty()) {
    const auto state = static_cast<ForwardState>(s.forward.state);
    // Only a connection ends the run. A state not named here, or an error of 0, leaves it open, so
    // repeated retries are told once.
    if (state == ForwardState::Connected) {
      forward_.Succeed();
    } else if ((state == ForwardState::Waiting || state == ForwardState::Failed) && s.forward.error != 0) {
      forward_.Fail(sink, Trouble{state == ForwardState::Failed ? TroubleLevel::Error : TroubleLevel::Warning,
                                  "forwarding to " + ForwardTargetText(s.forwardTarget) +
                                      " fails: " + ForwardErrorWords(s.forward.error)});
    }
  }
  return told;
}

}  // namespace server
