// The status bar's words for each state the server can be in: short fields
// that fit a narrow window, the detail in the tooltips, all of it in the
// tray's one line; the TCP and TLS listeners each in a field of its own, and
// forwarding in one more, its failure told once.
#include "server/view/status_text.h"

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>

#include <gtest/gtest.h>

using namespace server;

namespace {

// One row of the table test. The status and the pending bytes are the input; the three strings are
// the whole expected fields, compared exactly. The name becomes part of the GoogleTest name, so it
// must be unique among the rows and hold nothing but letters, digits and underscores.
struct Case {
  const char* name;
  ServerStatus status;
  // Handed on as pendingBytes. The short fields do not show it, so the 4096 of the WriteFails row
  // leaves "Log: cannot write" as it is; the number appears in the log's tooltip.
  std::size_t pending;
  std::string receiving, counts, log;
};

// Running alone does not make the text say that the server listens; the port in the counters does.
// With port 514 the field reads "Listening on UDP port 514", while Listening({}) leaves the port
// at 0 and reads "Not listening: starting".
ServerStatus Listening(ReceiverCounters c, double rate = 0) {
  ServerStatus s;
  s.receiver = ReceiverState::Running;
  s.counters = c;
  s.linesPerSecond = rate;
  return s;
}

// State and reason are set apart from each other, because a receiver that is Running again can
// still carry the reason of its last end. The problem's text stays out of the short field, which
// words the reason itself, and becomes the tooltip.
ServerStatus Trouble(ReceiverState state, ReceiverTrouble trouble, std::string problem) {
  ServerStatus s;
  s.receiver = state;
  s.receiverTrouble = trouble;
  s.receiverProblem = std::move(problem);
  return s;
}

// The receiver is well here, running and with a port, so the filled logProblem is the one thing
// that turns the log field from the file's name into "Log: cannot write". The five received lines
// are still counted.
ServerStatus WriteFails() {
  ServerStatus s = Listening({.received = 5, .port = 514});
  s.logProblem = "The log files cannot be written to /var/x: No space left on device";
  return s;
}

// The same number goes into two members: ringRefused, which the counts add to their "lost" as the
// LostAndCut row shows, and logLost, the loss that belongs to the failing log. With 7, the counts
// end in "7 lost" and the log field says "Log: lines lost" instead of "Log: cannot write".
ServerStatus WriteFailsAndLoses(std::uint64_t lost) {
  ServerStatus s = WriteFails();
  s.counters.ringRefused = lost;
  s.logLost = lost;
  return s;
}

class StatusTextTest : public ::testing::TestWithParam<Case> {};

TEST_P(StatusTextTest, FieldsSayTheStateShortlyAndTheTrayLineSaysAll) {
  const Case& c = GetParam();
  const StatusText t = MakeStatusText(
      {.status = c.status, .logFile = "log-2026-12-15.log", .logFolder = "/logs", .pendingBytes = c.pending});
  EXPECT_EQ(t.receiving, c.receiving);
  EXPECT_EQ(t.counts, c.counts);
  EXPECT_EQ(t.log, c.log);
  // The rows leave the stream ports, the forward target and the spool unset, so the tray is made
  // of just these three parts. A field that showed up while switched off would break this
  // comparison.
  EXPECT_EQ(t.tray, "veltrad: " + c.receiving + " | " + c.counts + " | " + c.log);
  // Short enough for a status bar field in a 320-pixel window.
  EXPECT_LE(t.receiving.size(), 36u);
  // size() counts bytes, which equal characters here because the rows expect plain ASCII; an
  // ellipsis would count as three. The longest receiver state, "Not listening: receiver
  // restarting", takes 34 of its 36. The counts have no limit here, as they grow with their
  // numbers.
  EXPECT_LE(t.log.size(), 24u);
  // This must hold for rows without a receiverProblem too, such as NotStarted, so the tooltip
  // needs words of its own there and cannot simply pass the problem on.
  EXPECT_FALSE(t.receivingTip.empty());
}

// LostAndCut adds 3 kernel drops and 2 lines refused by the ring to "5 lost" and keeps the one cut
// line apart. The rate is rounded to a whole number, 41.6 to 42, and 1e300 becomes "?".
// HugeButValid also receives 2^53 lines to show how a long count is grouped. The lambda at the end
// takes each test's name from its row.
INSTANTIATE_TEST_SUITE_P(
    Table, StatusTextTest,
    ::testing::Values(
        Case{"Listening", Listening({.received = 1234567, .port = 514}, 41.6), 0, "Listening on UDP port 514",
             "1,234,567 lines, 42/s", "log-2026-12-15.log"},
        Case{"LostAndCut", Listening({.received = 10, .kernelDrops = 3, .ringRefused = 2, .cut = 1, .port = 5140}), 0,
             "Listening on UDP port 5140", "10 lines, 0/s, 5 lost, 1 cut", "log-2026-12-15.log"},
        Case{"StartingBeforeTheFirstReport", Listening({}), 0, "Not listening: starting", "0 lines, 0/s",
             "log-2026-12-15.log"},
        Case{"PortTaken",
             Trouble(ReceiverState::Waiting, ReceiverTrouble::PortTaken, "Cannot listen on UDP port 514: in use"), 0,
             "Not listening: port taken", "0 lines, 0/s", "log-2026-12-15.log"},
        // Started again and not yet listening: still the reason of the last end.
        Case{"PortTakenWhileTryingAgain",
             Trouble(ReceiverState::Running, ReceiverTrouble::PortTaken, "Cannot listen on UDP port 514: in use"), 0,
             "Not listening: port taken", "0 lines, 0/s", "log-2026-12-15.log"},
        Case{"Permission", Trouble(ReceiverState::Waiting, ReceiverTrouble::Permission, "Permission denied"), 0,
             "Not listening: permission", "0 lines, 0/s", "log-2026-12-15.log"},
        Case{"Missing", Trouble(ReceiverState::Waiting, ReceiverTrouble::Missing, "veltrad_rp cannot be started"), 0,
             "Not listening: receiver missing", "0 lines, 0/s", "log-2026-12-15.log"},
        Case{"Restarting", Trouble(ReceiverState::Waiting, ReceiverTrouble::Ended, "veltrad_rp ended"), 0,
             "Not listening: receiver restarting", "0 lines, 0/s", "log-2026-12-15.log"},
        Case{"NotStarted", ServerStatus{}, 0, "Not listening: not started", "0 lines, 0/s", "log-2026-12-15.log"},
        Case{"WriteFails", WriteFails(), 4096, "Listening on UDP port 514", "5 lines, 0/s", "Log: cannot write"},
        // The ring filled meanwhile: what comes in is lost, not kept.
        Case{"WriteFailsAndTheFullRingLosesLines", WriteFailsAndLoses(7), 4096, "Listening on UDP port 514",
             "5 lines, 0/s, 7 lost", "Log: lines lost"},
        // A sender's absurd report cannot make an absurd rate.
        Case{"HugeButValid", Listening({.received = std::uint64_t{1} << 53, .port = 1}, 1e300), 0,
             "Listening on UDP port 1", "9,007,199,254,740,992 lines, ?/s", "log-2026-12-15.log"}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(StatusTextTest, TooltipsCarryTheDetail) {
  StatusText t =
      MakeStatusText({.status = WriteFails(), .logFile = "f.log", .logFolder = "/var/x", .pendingBytes = 4096});
  // With nothing lost yet, the tooltip may promise that the bytes in the ring are kept until they
  // can be written. The folder named in it comes with the text of logProblem.
  EXPECT_EQ(t.logTip,
            "Cannot write: The log files cannot be written to /var/x: No space left on device\n4,096 bytes are kept in "
            "the receive ring until they can be written.");
  t = MakeStatusText(
      {.status = WriteFailsAndLoses(1200), .logFile = "f.log", .logFolder = "/var/x", .pendingBytes = 9999000});
  // Once logLost is above 0 that promise no longer holds for new lines, so the wording changes:
  // the loss comes first, 1200 grouped as 1,200, and the bytes still in the ring follow as a plain
  // count.
  EXPECT_EQ(t.logTip,
            "Cannot write: The log files cannot be written to /var/x: No space left on device\nThe receive ring is "
            "full: 1,200 received lines were lost since, and more are lost until the log files can be written. "
            "9,999,000 bytes are kept in the receive ring.");
  EXPECT_EQ(t.logShort, "Log: lines lost");
  t = MakeStatusText({.status = Listening({.received = 9, .kernelDrops = 3, .ringRefused = 2, .cut = 1, .port = 514}),
                      .logFile = "f.log",
                      .logFolder = "/var/x"});
  // The tooltip takes apart what the counts field adds up: its "5 lost" is told here as 3 from the
  // kernel and 2 from the ring, each with its cause. Cut datagrams get a line of their own,
  // because they were received, if not whole.
  EXPECT_EQ(t.countsTip,
            "9 lines received since veltrad_rp started, 0/s now.\nLost: 3 dropped by the kernel (socket buffer "
            "full), 2 refused by a full receive ring.\nDatagrams cut to 8192 bytes: 1.");
  EXPECT_EQ(t.logTip, "Lines are written to /var/x/f.log.");
  t = MakeStatusText({.status = Trouble(ReceiverState::Waiting, ReceiverTrouble::PortTaken, "Cannot listen: taken"),
                      .logFile = "f.log",
                      .logFolder = "/var/x"});
  // A problem reported by the receiver is the whole tooltip, word for word, with nothing put
  // before or after it.
  EXPECT_EQ(t.receivingTip, "Cannot listen: taken");
}

TEST(StatusTextTest, HeldViewCountsTheLinesThatWait) {
  const ServerStatus s = Listening({.received = 50, .port = 514});
  // The waiting count is an input beside the status: it belongs to the view that is held, not to
  // the receiver. The same status is used again below with the view following, so a difference
  // between the two texts can come from these two members alone.
  StatusText t =
      MakeStatusText({.status = s, .logFile = "f.log", .logFolder = "/var/x", .viewHeld = true, .waitingLines = 1200});
  EXPECT_EQ(t.counts, "50 lines, 0/s, 1,200 waiting");
  // Searched for rather than compared whole, as the tooltip also carries the received lines and
  // the rate. The hint matters because a held view looks like a server that receives nothing.
  EXPECT_NE(t.countsTip.find("1,200 new lines wait; End or View > Resume shows them."), std::string::npos);
  EXPECT_NE(t.tray.find("1,200 waiting"), std::string::npos);
  // Following again: nothing said about waiting, also with a stale count.
  t = MakeStatusText({.status = s, .logFile = "f.log", .logFolder = "/var/x", .viewHeld = false, .waitingLines = 7});
  EXPECT_EQ(t.counts, "50 lines, 0/s");
}

}  // namespace

namespace {

TEST(StatusTextTest, ShortFormsForANarrowBar) {
  // Two kernel drops are part of the base so that the short counts have a loss to show. The held
  // case below starts from a copy and changes nothing but the view.
  const StatusFacts base{.status = Listening({.received = 1234, .kernelDrops = 2, .port = 514}),
                         .logFile = "log-2026-12-15.log",
                         .logFolder = "/logs"};
  StatusText t = MakeStatusText(base);
  EXPECT_EQ(t.receivingShort, "UDP 514");
  // The short counts leave out the rate, which the full field shows even when it is 0/s.
  EXPECT_EQ(t.countsShort, "1,234 lines, 2 lost");
  EXPECT_EQ(t.logShort, "Log OK");

  StatusFacts held = base;
  held.viewHeld = true;
  held.waitingLines = 30;
  // There is room for one remark after the lines: while the view is held, "30 waiting" takes the
  // place of the "2 lost" that the same status shows otherwise. The loss is not gone, and shows
  // again when the view follows.
  EXPECT_EQ(MakeStatusText(held).countsShort, "1,234 lines, 30 waiting");

  const ServerStatus failing = WriteFails();
  t = MakeStatusText({.status = failing, .logFile = "f.log", .logFolder = "/x"});
  EXPECT_EQ(t.logShort, "Log: cannot write");
  const ServerStatus missing = Trouble(ReceiverState::Waiting, ReceiverTrouble::Missing, "gone");
  // The short form drops the reason that the full field gives as "receiver missing"; a reader of
  // the narrow bar finds it in the tooltip.
  EXPECT_EQ(MakeStatusText({.status = missing, .logFile = "f.log", .logFolder = "/x"}).receivingShort, "Not listening");
}

}  // namespace

namespace {

// Each stream listener switched on gets its own field with its own state,
// whatever the UDP listener's; one switched off shows nothing.
TEST(StatusTextTest, EachStreamListenerShowsItsOwnState) {
  // Hides the table's Case of the same name inside this test. The counters are what the TCP
  // listener reported, the two strings the full field and its short form.
  struct Case {
    const char* name;
    StreamCounters tcp;
    std::string full, brief;
  };
  // The state is 0 or an errno value. EPERM, ENOENT and EBADMSG get words about the files a
  // listener needs, since the system's own words would not say which file is meant; the others
  // carry the system's text in brackets. The short form says "TCP failed" for each of them. The
  // first row has no port in its report, yet the field names 514, which must come from the
  // configured streamPorts.
  const Case cases[] = {
      {"BeforeItsFirstReport", {}, "TCP 514: starting", "TCP \u2026"},
      {"Open", {.port = 514, .open = 1234}, "TCP 514: 1,234 open", "TCP 1,234"},
      {"PortTaken",
       {.port = 514, .state = EADDRINUSE},
       "TCP 514: cannot listen (Address already in use)",
       "TCP failed"},
      {"Permission", {.port = 514, .state = EACCES}, "TCP 514: cannot listen (Permission denied)", "TCP failed"},
      {"KeyOpenToOthers", {.port = 514, .state = EPERM}, "TCP 514: key file readable by others", "TCP failed"},
      {"FileMissing", {.port = 514, .state = ENOENT}, "TCP 514: certificate, key or CA file missing", "TCP failed"},
      {"Unusable", {.port = 514, .state = EBADMSG}, "TCP 514: certificate, key or CA file unusable", "TCP failed"},
      {"Other", {.port = 514, .state = EMFILE}, "TCP 514: cannot listen (Too many open files)", "TCP failed"},
  };
  for (const Case& c : cases) {
    // UDP gets port 5140 and TCP 514, so a text that took the other listener's port would be
    // noticed.
    ServerStatus s = Listening({.received = 3, .port = 5140});
    // A port of 0 means that a listener is switched off. TLS is left at 0 here, and its field,
    // short form and tooltip must therefore all stay empty.
    s.streamPorts = {.tcp = 514};
    s.tcp = c.tcp;
    const StatusText t = MakeStatusText({.status = s, .logFile = "f.log", .logFolder = "/x"});
    EXPECT_EQ(t.tcp, c.full) << c.name;
    EXPECT_EQ(t.tcpShort, c.brief) << c.name;
    EXPECT_EQ(t.receiving, "Listening on UDP port 5140") << c.name;
    // The stream field stands between the UDP listener and the counts, so the listeners are read
    // together.
    EXPECT_EQ(t.tray, "veltrad: Listening on UDP port 5140 | " + c.full + " | 3 lines, 0/s | f.log") << c.name;
    EXPECT_TRUE(t.tls.empty() && t.tlsShort.empty() && t.tlsTip.empty()) << c.name;
    // rfind with position 0 can match at the very start alone, so this asks whether the tooltip
    // begins with the failure text on a line of its own. What follows it is left open here.
    if (c.tcp.state != 0) {
      EXPECT_EQ(t.tcpTip.rfind(StreamFailureText("TCP", 514, c.tcp.state) + "\n", 0), 0u) << t.tcpTip;
    }
  }

  // A receiver that does not run has no listeners, whatever they last said.
  ServerStatus down = Trouble(ReceiverState::Waiting, ReceiverTrouble::Ended, "veltrad_rp ended");
  // Both ports are configured while the receiver waits to be started again. With Running,
  // listeners without a report would read "starting"; the receiver's state comes first and makes
  // them "not listening", and "TLS off" in the short form, which differs from the "failed" of a
  // listener with an error.
  down.streamPorts = {.tcp = 514, .tls = 6514};
  const StatusText t = MakeStatusText({.status = down, .logFile = "f.log", .logFolder = "/x"});
  EXPECT_EQ(t.tcp, "TCP 514: not listening");
  EXPECT_EQ(t.tls, "TLS 6514: not listening");
  EXPECT_EQ(t.tlsShort, "TLS off");
}

TEST(StatusTextTest, StreamTooltipsCountMessagesRefusalsIdleClosesAndHandshakes) {
  ServerStatus s = Listening({.port = 514});
  s.streamPorts = {.tcp = 1514, .tls = 6514};
  s.tcp = {.port = 1514, .open = 2, .messages = 12345, .refused = 3, .idleClosed = 4};
  // Neither an open count nor a handshake error is set: the field must then say "0 open" instead
  // of leaving the number out, and the tooltip must give no reason for the nine failed handshakes.
  s.tls = {.port = 6514, .messages = 7, .refused = 1, .idleClosed = 0, .handshakeFailed = 9};
  const StatusText t = MakeStatusText({.status = s, .logFile = "f.log", .logFolder = "/x"});
  // The TCP tooltip ends after the idle closes. Failed handshakes are counted for TLS alone, as
  // plain TCP has none.
  EXPECT_EQ(t.tcpTip,
            "veltrad_rp receives over TCP on port 1514 of every interface; 2 connections open.\nSince veltrad_rp "
            "started: 12,345 messages received, 3 connections closed for new ones at a limit, 4 closed when idle.");
  EXPECT_EQ(t.tls, "TLS 6514: 0 open");
  EXPECT_NE(
      t.tlsTip.find("7 messages received, 1 connections closed for new ones at a limit, 0 closed when idle, 9 failed "
                    "handshakes."),
      std::string::npos)
      << t.tlsTip;
  EXPECT_EQ(t.tray, "veltrad: Listening on UDP port 514 | TCP 1514: 2 open | TLS 6514: 0 open | 0 lines, 0/s | f.log");
  // This works because the counts speak of connections "closed for new ones at a limit" and do not
  // use the word "refused". Should their wording change to it, this search would fail with no
  // reason reported at all.
  EXPECT_EQ(t.tlsTip.find("refused"), std::string::npos) << "no reason reported";

  // The reason of the last refusal follows the counts.
  const std::pair<int, const char*> reasons[] = {
      {static_cast<int>(TlsRefusal::NoCertificate), "the client sent no certificate"},
      {static_cast<int>(TlsRefusal::UnknownIssuer), "the client's certificate is from an unknown issuer"},
      {static_cast<int>(TlsRefusal::Failed), "not TLS, or no protocol or cipher in common"},
  };
  // The same status is used for each reason and only handshakeError changes; the count of nine
  // stays. So the added line depends on the reported reason and not on the number of failures.
  for (auto [refusal, words] : reasons) {
    s.tls.handshakeError = refusal;
    const StatusText r = MakeStatusText({.status = s, .logFile = "f.log", .logFolder = "/x"});
    // Takes the text after the last line break, which is where the reason has to stand. Comparing
    // that line whole also shows that nothing follows it.
    EXPECT_EQ(r.tlsTip.substr(r.tlsTip.rfind('\n') + 1), std::string("The last client refused: ") + words + ".");
  }
}

TEST(StatusTextTest, StreamFailureTextSaysWhatToDo) {
  // The port and the transport come from the arguments, the advice from the error. EPERM stands
  // for a key file with too open permissions, not for the usual "Operation not permitted", so the
  // system's words must not appear.
  EXPECT_EQ(StreamFailureText("TLS", 6514, EPERM),
            "Cannot receive over TLS on port 6514: the key file can be read by other users. Make it readable by its "
            "owner alone (chmod 600).");
  EXPECT_NE(StreamFailureText("TCP", 514, EADDRINUSE).find("choose another port in Setup"), std::string::npos);
  // Linux lets an ordinary process bind ports below 1024 only with this capability, so for port
  // 514 the advice names it. EMFILE below has no advice of its own and falls back to the system's
  // words.
  EXPECT_NE(StreamFailureText("TCP", 514, EACCES).find("cap_net_bind_service"), std::string::npos);
  EXPECT_EQ(StreamFailureText("TCP", 1514, EMFILE), "Cannot receive over TCP on port 1514: Too many open files.");
}

// The errors the receiver reports for a TLS file that holds no PEM file (a
// folder, a FIFO or a device, one far too large) are a file's problem, and
// told as one: no advice about ports.
TEST(StatusTextTest, RefusedTlsFileReadsAsAFileProblem) {
  const ForwardTarget target{.host = "collector", .port = 6514, .transport = kForwardTls};
  struct Case {
    int error;
    const char* what;
  };
  // Each error goes through both the listener's and the forwarder's text, as both read certificate
  // files. The explanation of the file is the same, but the listener speaks of the "certificate,
  // key or CA file" and the forwarder of the "CA, client certificate or client key file".
  for (const Case c : {Case{EISDIR, "is a folder"}, Case{ENXIO, "is not a regular file (a FIFO, a device or a socket)"},
                       Case{EFBIG, "is larger than 4 MiB"}}) {
    SCOPED_TRACE(c.what);
    const std::string stream = StreamFailureText("TLS", 6514, c.error);
    EXPECT_EQ(stream.rfind("Cannot receive over TLS on port 6514: the certificate, key or CA file named in Setup " +
                               std::string(c.what),
                           0),
              0u)
        << stream;
    // The first and the last "port " are the same place only if the word occurs once, as in "port
    // 6514". Advice such as "choose another port in Setup" would add a second one and make the two
    // positions differ.
    EXPECT_EQ(stream.find("port "), stream.rfind("port "));  // only the port it is about
    const std::string forward = ForwardFailureText(target, c.error);
    EXPECT_EQ(forward.rfind("Cannot forward to collector:6514: the CA, client certificate or client key file named in "
                            "Setup " +
                                std::string(c.what),
                            0),
              0u)
        << forward;
  }
}

}  // namespace

namespace {

// A healthy UDP receiver with three lines, so that the rest of the tray is constant and forwarding
// is the one thing that varies. A target with a host is what switches the forwarding field on.
ServerStatus Forwarding(ForwardCounters forward, ForwardTarget target = {.host = "collector", .port = 514}) {
  ServerStatus s = Listening({.received = 3, .port = 514});
  s.forwardTarget = std::move(target);
  s.forward = forward;
  return s;
}

// The counters carry the state as a plain 64-bit number, and a scoped enum does not convert to one
// by itself. Each row that names a state needs this cast.
constexpr std::uint64_t State(ForwardState state) { return static_cast<std::uint64_t>(state); }

// Forwarding's field: the collector, its state, the queue's fill and what was
// dropped; a short form of a few letters for the narrow bar.
TEST(StatusTextTest, ForwardingShowsTheCollectorItsStateAndTheQueue) {
  struct Case {
    const char* name;
    ForwardCounters forward;
    std::string full, brief;
  };
  const std::uint64_t mib = 1 << 20;
  // Fill is rounded down: an eighth is 12.5 % and shows as 12 %, and 3 of 1024 MiB would be 0 %
  // but shows as "<1 %" because something is queued. In the short form drops replace the "OK" of a
  // connected collector and are added to "retry" and to the ellipsis, while "Fwd failed" stays as
  // it is, even with 5 dropped.
  const Case cases[] = {
      {"BeforeItsFirstReport", {}, "Forwarding to collector:514", "Fwd \u2026"},
      {"Connecting",
       {.state = State(ForwardState::Connecting), .queueMax = mib},
       "Forwarding to collector:514: connecting, queue 0 %",
       "Fwd \u2026"},
      {"Connected",
       {.state = State(ForwardState::Connected), .queueMax = mib, .sent = 10},
       "Forwarding to collector:514: connected, queue 0 %",
       "Fwd OK"},
      // A queue that holds anything is never shown empty; a full one is 100 %.
      {"ConnectedWithALittleQueued",
       {.state = State(ForwardState::Connected), .queued = 1, .queueMax = mib},
       "Forwarding to collector:514: connected, queue <1 %",
       "Fwd OK"},
      {"WaitingRefused",
       {.state = State(ForwardState::Waiting), .error = ECONNREFUSED, .queued = mib / 8, .queueMax = mib},
       "Forwarding to collector:514: waiting to retry: connection refused, queue 12 %",
       "Fwd retry"},
      {"WaitingFullAndDropping",
       {.state = State(ForwardState::Waiting), .error = ETIMEDOUT, .queued = mib, .queueMax = mib, .dropped = 1234},
       "Forwarding to collector:514: waiting to retry: timed out, queue 100 %, 1,234 dropped",
       "Fwd retry, drops"},
      // Drops are never hidden behind a word that says all is well.
      {"ConnectedAfterDrops",
       {.state = State(ForwardState::Connected), .queueMax = mib, .sent = 10, .dropped = 347'626},
       "Forwarding to collector:514: connected, queue 0 %, 347,626 dropped",
       "Fwd drops"},
      {"ConnectingAfterDrops",
       {.state = State(ForwardState::Connecting), .queueMax = mib, .dropped = 1},
       "Forwarding to collector:514: connecting, queue 0 %, 1 dropped",
       "Fwd \u2026, drops"},
      // The disk queue's fill while it holds anything; an empty one is not shown.
      {"WaitingWithTheDiskQueueFilling",
       {.state = State(ForwardState::Waiting),
        .error = ECONNREFUSED,
        .queued = mib / 2,
        .queueMax = mib,
        .diskQueued = 3 * mib,
        .diskMax = 1024 * mib},
       "Forwarding to collector:514: waiting to retry: connection refused, queue 50 %, disk <1 %",
       "Fwd retry"},
      {"ConnectedSendingFromAFullDisk",
       {.state = State(ForwardState::Connected),
        .queued = mib,
        .queueMax = mib,
        .dropped = 12,
        .diskQueued = 1024 * mib,
        .diskMax = 1024 * mib},
       "Forwarding to collector:514: connected, queue 100 %, disk 100 %, 12 dropped",
       "Fwd drops"},
      {"ConnectedWithAnEmptyDiskQueue",
       {.state = State(ForwardState::Connected), .queueMax = mib, .diskMax = 1024 * mib},
       "Forwarding to collector:514: connected, queue 0 %",
       "Fwd OK"},
      {"WaitingUnresolved",
       {.state = State(ForwardState::Waiting), .error = EHOSTUNREACH, .queueMax = mib},
       "Forwarding to collector:514: waiting to retry: host not found or unreachable, queue 0 %",
       "Fwd retry"},
      {"WaitingOther",
       {.state = State(ForwardState::Waiting), .error = ECONNRESET, .queueMax = mib},
       "Forwarding to collector:514: waiting to retry: Connection reset by peer, queue 0 %",
       "Fwd retry"},
      // A TLS check that failed: forwarding's own numbers, named.
      {"WaitingHostNameMismatch",
       {.state = State(ForwardState::Waiting), .error = kForwardTlsHostMismatch, .queueMax = mib},
       "Forwarding to collector:514: waiting to retry: certificate for another host name, queue 0 %",
       "Fwd retry"},
      {"WaitingUnknownIssuer",
       {.state = State(ForwardState::Waiting), .error = kForwardTlsUnknownIssuer, .queueMax = mib},
       "Forwarding to collector:514: waiting to retry: certificate from an unknown issuer, queue 0 %",
       "Fwd retry"},
      {"WaitingCertificateRefused",
       {.state = State(ForwardState::Waiting), .error = kForwardTlsUntrusted, .queueMax = mib},
       "Forwarding to collector:514: waiting to retry: certificate not accepted, queue 0 %",
       "Fwd retry"},
      // Failed queues nothing: only what it dropped counts.
      {"FailedKeyOpen",
       {.state = State(ForwardState::Failed), .error = EPERM, .queueMax = mib, .dropped = 5},
       "Forwarding to collector:514: cannot forward: client key readable by others, 5 dropped",
       "Fwd failed"},
      {"FailedUnusableFile",
       {.state = State(ForwardState::Failed), .error = EBADMSG, .queueMax = mib},
       "Forwarding to collector:514: cannot forward: certificate, key or CA file unusable",
       "Fwd failed"},
      {"FailedMissingFile",
       {.state = State(ForwardState::Failed), .error = ENOENT, .queueMax = mib},
       "Forwarding to collector:514: cannot forward: certificate, key or CA file missing",
       "Fwd failed"},
  };
  for (const Case& c : cases) {
    const StatusText t = MakeStatusText({.status = Forwarding(c.forward), .logFile = "f.log", .logFolder = "/x"});
    EXPECT_EQ(t.forward, c.full) << c.name;
    EXPECT_EQ(t.forwardShort, c.brief) << c.name;
    EXPECT_EQ(t.tray, "veltrad: Listening on UDP port 514 | " + c.full + " | 3 lines, 0/s | f.log") << c.name;
    // A failure that will not pass by itself opens the tooltip with its full text. The target is
    // spelled out again because that text names the host and port, which here are the helper's
    // defaults.
    if (c.forward.state == State(ForwardState::Failed)) {
      EXPECT_EQ(t.forwardTip.rfind(ForwardFailureText({.host = "collector", .port = 514}, c.forward.error) + "\n", 0),
                0u)
          << t.forwardTip;
    }
  }

  // Off: no field; a receiver that does not run forwards nothing, whatever it last said.
  EXPECT_TRUE(
      MakeStatusText({.status = Listening({.port = 514}), .logFile = "f.log", .logFolder = "/x"}).forward.empty());
  ServerStatus down = Trouble(ReceiverState::Waiting, ReceiverTrouble::Ended, "veltrad_rp ended");
  // An IPv6 address has colons of its own, so the text puts it in brackets to keep the port apart:
  // [::1]:6514. The counters are left empty, and the receiver's state alone decides on "not
  // running".
  down.forwardTarget = {.host = "::1", .port = 6514, .transport = kForwardTls};
  const StatusText t = MakeStatusText({.status = down, .logFile = "f.log", .logFolder = "/x"});
  EXPECT_EQ(t.forward, "Forwarding to [::1]:6514: not running");
  EXPECT_EQ(t.forwardShort, "Fwd off");
}

TEST(StatusTextTest, ForwardTooltipSaysWhyAndCountsSentDroppedAndQueued) {
  // 4096 of 67,108,864 bytes is less than a hundredth of a percent. The field therefore says "<1
  // %", while the tooltip gives both numbers in full. The UDP transport shows up in the tooltip's
  // "Over UDP".
  const ServerStatus s = Forwarding({.state = State(ForwardState::Waiting),
                                     .error = ECONNREFUSED,
                                     .queued = 4096,
                                     .queueMax = 67108864,
                                     .sent = 1234567,
                                     .dropped = 2},
                                    {.host = "10.0.0.7", .port = 1514, .transport = kForwardUdp});
  const StatusText t = MakeStatusText({.status = s, .logFile = "f.log", .logFolder = "/x"});
  EXPECT_EQ(t.forwardTip,
            "veltrad_rp cannot reach the collector 10.0.0.7:1514 (connection refused) and tries again shortly; "
            "messages wait in the queue meanwhile.\nOver UDP, since veltrad_rp started: 1,234,567 messages sent, 2 "
            "dropped; 4,096 of 67,108,864 bytes queued.");
  EXPECT_EQ(t.tray,
            "veltrad: Listening on UDP port 514 | Forwarding to 10.0.0.7:1514: waiting to retry: connection refused, "
            "queue <1 %, 2 dropped | 3 lines, 0/s | f.log");
}

// With a disk queue the tooltip has its bytes, and says when it cannot be
// used and what that costs.
TEST(StatusTextTest, ForwardTooltipHasTheDiskQueueAndItsFailure) {
  // Only the end of the tooltip is held here, from the queue's bytes on; its start depends on the
  // state and is covered above. A diskMax above 0 brings in the disk part, also with 0 bytes on
  // disk, where the field leaves it out.
  const struct {
    const char* name;
    ForwardCounters forward;
    std::string tipEnd;
  } cases[] = {
      {"InUse",
       {.state = State(ForwardState::Connected), .queueMax = 1024, .sent = 5, .diskQueued = 2048, .diskMax = 1 << 30},
       "; 0 of 1,024 bytes queued, 2,048 of 1,073,741,824 bytes on disk."},
      {"Unusable",
       {.state = State(ForwardState::Waiting), .queueMax = 1024, .diskMax = 1 << 30, .diskError = ENOSPC},
       "; 0 of 1,024 bytes queued, 0 of 1,073,741,824 bytes on disk.\nThe disk queue cannot be used (No space left "
       "on device): messages wait in memory only, and what is there when veltrad_rp ends is lost."},
  };
  for (const auto& c : cases) {
    const StatusText t = MakeStatusText({.status = Forwarding(c.forward), .logFile = "f.log", .logFolder = "/x"});
    EXPECT_TRUE(t.forwardTip.ends_with(c.tipEnd)) << c.name << ": " << t.forwardTip;
  }
}

TEST(StatusTextTest, ForwardFailureTextSaysWhatToDo) {
  const ForwardTarget target{.host = "collector", .port = 6514, .transport = kForwardTls};
  // Both texts compared whole below have to end in this, whatever the error: it tells the reader
  // that receiving and logging go on and that forwarding will not recover until the settings
  // change.
  const std::string after =
      "\nReceived messages are still shown and written to the log files; nothing is forwarded "
      "until the forwarding settings are changed in Setup.";
  EXPECT_EQ(ForwardFailureText(target, EPERM),
            "Cannot forward to collector:6514: the client key file can be read by other users. Make it readable by "
            "its owner alone (chmod 600)." +
                after);
  EXPECT_EQ(ForwardFailureText(target, EMFILE), "Cannot forward to collector:6514: Too many open files." + after);
  EXPECT_NE(ForwardFailureText(target, EBADMSG).find("it must be PEM"), std::string::npos);
}

// The receiver reports every second; a failure is told when it first shows,
// once, also across a receiver started again, and again after forwarding
// connected in between or failed otherwise.
TEST(StatusTextTest, AForwardFailureIsToldOnce) {
  const ForwardCounters failedKey{.state = State(ForwardState::Failed), .error = EPERM};
  const ForwardCounters failedFile{.state = State(ForwardState::Failed), .error = EBADMSG};
  const ForwardCounters waiting{.state = State(ForwardState::Waiting), .error = ECONNREFUSED};
  const ForwardCounters connected{.state = State(ForwardState::Connected)};
  struct Step {
    ForwardCounters report;
    bool told;
  };
  // Traced: an empty report and a retry tell nothing. EPERM is told, then not repeated, not even
  // after the empty report of a receiver started again. EBADMSG differs from what was told last
  // and is told. The connection then wipes the memory, so the same EBADMSG is told once more at
  // the end, though a retry came in between.
  const Step steps[] = {{{}, false},      {waiting, false},   {failedKey, true},  {failedKey, false},
                        {{}, false},      {failedKey, false}, {failedFile, true}, {connected, false},
                        {waiting, false}, {failedFile, true}};
  // The memory between the calls lives here with the caller, not in the function. One variable has
  // to serve all steps; a new one for each would tell the failure every second.
  std::optional<int> told;
  int step = 0;
  for (const Step& s : steps) {
    const std::optional<std::string> text = ForwardFailureToTell(Forwarding(s.report), told);
    EXPECT_EQ(text.has_value(), s.told) << "step " << step;
    if (text) {
      EXPECT_EQ(*text, ForwardFailureText({.host = "collector", .port = 514}, s.report.error));
    }
    ++step;
  }
  // Forwarding switched off: nothing to tell.
  ServerStatus off = Forwarding(failedKey);
  // The counters still say Failed with EPERM, so it is the empty target alone that silences it.
  // The memory below is a fresh one, which rules out silence because the failure was told before.
  off.forwardTarget = {};
  std::optional<int> none;
  EXPECT_FALSE(ForwardFailureToTell(off, none).has_value());
}

}  // namespace

namespace {

// The spool's field: nothing while it is unused, else its fill, what it lost
// and whether it can be written; the tray names it.
TEST(StatusTextTest, TheSpoolShowsItsFillAndLossOnlyWhileItIsUsed) {
  struct Case {
    const char* name;
    SpoolCounters spool;
    std::string full, brief;
  };
  const std::uint64_t mib = 1 << 20;
  // The field appears once there are bytes, losses or an error; a maximum alone, as in Unused,
  // does not bring it up. An emptied spool that lost lines stays visible at 0 %. With an error the
  // fill gives way to "cannot write", and the short form leaves the losses out.
  const Case cases[] = {
      {"Unused", {.max = mib}, "", ""},
      {"NoSpool", {}, "", ""},
      {"ALittle", {.bytes = 1, .max = mib}, "Spool <1 %", "Spool <1 %"},
      {"AnEighth", {.bytes = mib / 8, .max = mib}, "Spool 12 %", "Spool 12 %"},
      {"FullAndLosing", {.bytes = mib, .max = mib, .dropped = 1234}, "Spool 100 %, 1,234 lost", "Spool 100 %"},
      {"EmptiedAfterALoss", {.max = mib, .dropped = 5}, "Spool 0 %, 5 lost", "Spool 0 %"},
      {"CannotWrite",
       {.bytes = 10, .max = mib, .dropped = 7, .error = ENOSPC},
       "Spool: cannot write, 7 lost",
       "Spool: cannot write"},
  };
  for (const Case& c : cases) {
    ServerStatus s = Listening({.received = 3, .port = 514});
    s.spool = c.spool;
    // Set for the unused rows as well, so that a configured folder by itself must not make
    // anything appear.
    s.spoolFolder = "/state/veltrad/spool";
    const StatusText t = MakeStatusText({.status = s, .logFile = "f.log", .logFolder = "/x"});
    EXPECT_EQ(t.spool, c.full) << c.name;
    EXPECT_EQ(t.spoolShort, c.brief) << c.name;
    EXPECT_EQ(t.tray,
              "veltrad: Listening on UDP port 514 | " + (c.full.empty() ? "" : c.full + " | ") + "3 lines, 0/s | f.log")
        << c.name;
    if (c.full.empty()) {
      EXPECT_EQ(t.spoolTip, "") << c.name;
      // Compares the whole StatusText with that of a status that knows no spool, so an unused one
      // may not leave a trace in any field or tooltip, the log's included.
      EXPECT_EQ(
          t, MakeStatusText({.status = Listening({.received = 3, .port = 514}), .logFile = "f.log", .logFolder = "/x"}))
          << c.name;
      continue;
    }
    EXPECT_NE(t.spoolTip.find("/state/veltrad/spool, " + Grouped(c.spool.bytes) + " of 1,048,576 bytes."),
              std::string::npos)
        << t.spoolTip;
    // Both sides are yes-or-no answers, so this checks two things at once: a loss has to be
    // mentioned, and without one the word may not occur. The next two lines do the same for the
    // error and for the bytes that wait.
    EXPECT_EQ(t.spoolTip.find("lost") != std::string::npos, c.spool.dropped > 0) << t.spoolTip;
    EXPECT_EQ(t.spoolTip.find("No space left on device") != std::string::npos, c.spool.error == ENOSPC) << t.spoolTip;
    EXPECT_EQ(t.logTip.find("bytes wait in the overflow spool") != std::string::npos, c.spool.bytes > 0) << t.logTip;
  }
}

}  // namespace
