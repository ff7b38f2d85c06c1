/*
 * Feeds a TroubleWatch one status after another and compares what it tells at each look. Each case
 * keeps a single status through all its steps: a step changes it, Look compares it with what the
 * watch remembers, and the texts that come back are held against the expected ones. The loss and
 * handshake counters are running totals, so the watch has to find what is new since its last look.
 * The order of the steps matters, since each depends on what was told before.
 */
#include "server/view/trouble.h"

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/syslog/forward_error.h"
#include "server/view/server_status.h"

namespace {

using ::ForwardState;
using server::ReceiverState;
using server::ServerStatus;
using server::Trouble;
using server::TroubleLevel;
using server::TroubleWatch;

ServerStatus Running() {
  ServerStatus s;
  s.receiver = ReceiverState::Running;
  return s;
}

// Each trouble is told when it begins, not again while it lasts, and again
// once it has ended and begins anew. Each case is a sequence of statuses and
// what each look tells.
TEST(TroubleWatchTest, EachTroubleIsToldOncePerRun) {
  using Change = std::function<void(ServerStatus&)>;
  struct Step {
    // Applied to the status the previous steps left behind, not to a fresh one. An empty change
    // thus stands for a look at which nothing has happened.
    Change change;
    std::vector<std::string> told;
  };
  struct Case {
    const char* name;
    TroubleLevel level;
    std::vector<Step> steps;
  };
  // The expected text ends before the CR LF: the watch has to cut the problem at its first line
  // break, as each trouble is told on one line.
  const auto receiverDown = [](ServerStatus& s) {
    s.receiver = ReceiverState::Waiting;
    // As the watch says it: the error's text ends with CR LF.
    s.receiverProblem = "veltrad_rp cannot listen on UDP port 514: (98)Address already in use\r\nIt is started again.";
  };
  // Clearing the problem is what ends the run. The case also sets Running with the problem left in
  // place, and there the next failure must stay untold.
  const auto receiverUp = [](ServerStatus& s) {
    s.receiver = ReceiverState::Running;
    s.receiverProblem.clear();
  };
  const std::string down = "not receiving: veltrad_rp cannot listen on UDP port 514: (98)Address already in use";
  const auto logFails = [](ServerStatus& s) { s.logProblem = "The log files cannot be written to /x: No space"; };
  const auto logWrites = [](ServerStatus& s) { s.logProblem.clear(); };
  const auto received = [](std::uint64_t n) { return [n](ServerStatus& s) { s.counters.received += n; }; };
  // One line is received along with each loss, so the watch cannot take received lines alone as
  // the end of a run. Only a look with new lines and no new loss ends it.
  const auto kernel = [](std::uint64_t n) {
    return [n](ServerStatus& s) {
      s.counters.received += 1;
      s.counters.kernelDrops += n;
    };
  };
  const std::string lost = " dropped by the kernel (the receiver did not read in time)";
  const auto ringFull = [](std::uint64_t n) {
    return [n](ServerStatus& s) {
      s.counters.received += 1;
      s.counters.ringRefused += n;
    };
  };
  const auto spoolDrops = [](std::uint64_t n) {
    return [n](ServerStatus& s) {
      s.counters.received += 1;
      s.spool.dropped += n;
    };
  };
  // Sets the state and error outright, unlike the counter helpers, which add. In the forwarding
  // case a different error while retrying is no new trouble; Connected has to come first.
  const auto forward = [](ForwardState state, int error) {
    return [state, error](ServerStatus& s) {
      s.forwardTarget = {.host = "127.0.0.1", .port = 6514};
      s.forward.state = static_cast<std::uint64_t>(state);
      s.forward.error = error;
    };
  };
  const auto tls = [](std::uint64_t failed, std::uint64_t messages) {
    return [failed, messages](ServerStatus& s) {
      s.streamPorts.tls = 6514;
      s.tls.handshakeFailed += failed;
      s.tls.messages += messages;
    };
  };
  const auto tcpState = [](int state) {
    return [state](ServerStatus& s) {
      s.streamPorts.tcp = 514;
      s.tcp.state = state;
    };
  };

  // The number told is the growth since the last look, not the total: the second "kernel drops"
  // text says 1,234, although 3 + 5 + 1 + 1,234 = 1,243 were dropped in all. When a new receiver
  // sets the counts back from 7 to 0, the next 2 drops are told as 2.
  const Case cases[] = {
      {"receiver",
       TroubleLevel::Error,
       {{receiverDown, {down}},
        {receiverDown, {}},
        // Started again, the problem not over until it runs well: the same run.
        {[](ServerStatus& s) { s.receiver = ReceiverState::Running; }, {}},
        {receiverDown, {}},
        {receiverUp, {}},
        {receiverUp, {}},
        {receiverDown, {down}}}},
      {"log",
       TroubleLevel::Error,
       {{logFails, {"The log files cannot be written to /x: No space"}},
        {logFails, {}},
        {logWrites, {}},
        {logFails, {"The log files cannot be written to /x: No space"}}}},
      {"kernel drops",
       TroubleLevel::Warning,
       {{kernel(3), {"received lines are being lost: 3" + lost}},
        {kernel(5), {}},
        {[](ServerStatus&) {}, {}},  // nothing new either way: the run goes on
        {kernel(1), {}},
        {received(10), {}},  // lines without losses end the run
        {kernel(1'234), {"received lines are being lost: 1,234" + lost}}}},
      {"kernel drops of a new receiver",
       TroubleLevel::Warning,
       {{kernel(7), {"received lines are being lost: 7" + lost}},
        {received(1), {}},
        {[](ServerStatus& s) { s.counters = {}; }, {}},  // the receiver ended: its counts start again
        {kernel(2), {"received lines are being lost: 2" + lost}}}},
      {"a full ring",
       TroubleLevel::Warning,
       {{ringFull(4), {"received lines are being lost: 4 refused by a full receive ring"}},
        {ringFull(2), {}},
        {received(1), {}},
        {ringFull(1), {"received lines are being lost: 1 refused by a full receive ring"}}}},
      {"the spool full or failing",
       TroubleLevel::Warning,
       {{spoolDrops(9), {"received lines are being lost: 9 lost with the overflow spool full or failing"}},
        {spoolDrops(1), {}},
        {received(1), {}},
        {spoolDrops(2), {"received lines are being lost: 2 lost with the overflow spool full or failing"}}}},
      {"forwarding",
       TroubleLevel::Warning,
       {{forward(ForwardState::Connecting, 0), {}},
        {forward(ForwardState::Waiting, ECONNREFUSED),
         {"forwarding to 127.0.0.1:6514 fails: " + ForwardErrorWords(ECONNREFUSED)}},
        {forward(ForwardState::Connecting, ECONNREFUSED), {}},
        {forward(ForwardState::Waiting, EHOSTUNREACH), {}},
        {forward(ForwardState::Connected, 0), {}},
        {forward(ForwardState::Waiting, ECONNREFUSED),
         {"forwarding to 127.0.0.1:6514 fails: " + ForwardErrorWords(ECONNREFUSED)}}}},
      {"TLS clients refused",
       TroubleLevel::Warning,
       {{tls(2, 0), {"TLS clients refused: 2 handshakes failed on port 6514"}},
        {tls(1, 5), {}},
        {tls(0, 1), {}},
        {tls(4, 0), {"TLS clients refused: 4 handshakes failed on port 6514"}},
        {tls(0, 1), {}},
        {[](ServerStatus& s) {
           s.tls.handshakeFailed += 1;
           s.tls.handshakeError = static_cast<int>(TlsRefusal::UnknownIssuer);
         },
         {"TLS clients refused: 1 handshakes failed on port 6514 (the last: the client's certificate is from an "
          "unknown issuer)"}}}},
      {"TCP listener",
       TroubleLevel::Error,
       {{tcpState(EADDRINUSE), {"*"}}, {tcpState(EADDRINUSE), {}}, {tcpState(0), {}}, {tcpState(EACCES), {"*"}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TroubleWatch watch;
    ServerStatus status = Running();
    // The first look at a healthy server tells nothing and gives the watch the zero counts that
    // the first step is measured against.
    EXPECT_TRUE(watch.Look(status).empty());
    int step = 0;
    for (const Step& s : c.steps) {
      s.change(status);
      std::vector<std::string> texts;
      for (const Trouble& t : watch.Look(status)) {
        EXPECT_EQ(t.level, c.level) << t.text;
        EXPECT_EQ(t.text.find_first_of("\r\n"), std::string::npos) << t.text;
        texts.push_back(t.text);
      }
      // A lone "*" stands for exactly one text of whatever wording.
      if (s.told == std::vector<std::string>{"*"}) {
        EXPECT_EQ(texts.size(), 1u) << "step " << step;
      } else {
        EXPECT_EQ(texts, s.told) << "step " << step;
      }
      ++step;
    }
  }
}

}  // namespace
