// The real veltrad_rp as a child process: started from a folder of its own
// (its ini beside it, its trace file in its current folder, its stderr in a
// file), with this test process standing in for the server (window and ring)
// and sending real datagrams over loopback; and how it ends, by its exit
// status.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <regex>
#include <string>
#include <vector>

#include <QHostAddress>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpSocket>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/error_text.h"
#include "common/names.h"
#include "common/syslog/listen_failure.h"
#include "error_check.h"
#include "platform/named_mutex.h"
#include "platform/window_messages.h"
#include "receiver_program_fixture.h"
#include "receiver_test_support.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace receiver_test;
using namespace std::chrono_literals;

constexpr char kNotRunning[] = "veltrad.exe が実行されていません";

struct Shape {
  const char* name;
  std::string datagram;
  std::string payload;
};

std::string Escaped(const std::string& bytes) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c <= 0x7E) {
      out += static_cast<char>(c);
    } else {
      out += {'<', kHex[c >> 4], kHex[c & 15], '>'};
    }
  }
  return out;
}

std::string Printable(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += static_cast<char>('!' + i % 94);
  return s;
}

std::vector<Shape> Shapes() {
  std::string high;
  for (int c = 0x80; c <= 0xFF; ++c) high += static_cast<char>(c);
  return {
      {"empty", "", ""},
      {"one byte", "A", "A"},
      {"lone CR", "\r", ""},
      {"lone LF", "\n", ""},
      {"CR LF alone", "\r\n", ""},
      {"CR LF", "abc\r\n", "abc"},
      {"LF", "abc\n", "abc<0A>"},
      {"CR", "abc\r", "abc<0D>"},
      {"LF CR", "abc\n\r", "abc<0A><0D>"},
      {"two CR LF", "abc\r\n\r\n", "abc<0D><0A>"},
      {"NUL", std::string("a\0b", 3), "a<00>b"},
      {"DEL and blank and tilde", "\x7f ~", "<7F> ~"},
      {"0x80 to 0xFF", high, Escaped(high)},
      {"ESC sequences", "\x1b[31mred\x1b[0m", "<1B>[31mred<1B>[0m"},
      {"invalid UTF-8", "\xc3\x28\xa0\xa1\xff", "<C3>(<A0><A1><FF>"},
      {"Shift-JIS", "\x83\x65\x83\x58\x83\x67", "<83>e<83>X<83>g"},
      {"8192 printable", Printable(8192), Printable(8192)},
      {"9000 printable, cut to 8192", Printable(9000), Printable(8192)},
      {"8192 binary, payload cut", std::string(8192, '\x01'), Escaped(std::string(2048, '\x01'))},
  };
}

TEST_F(ReceiverProgramTest, EveryDatagramBecomesOneLineInTheRingInOrderAndIsAnnounced) {
  const std::uint16_t port = FreeUdpPort();
  FakeServer server;
  server.CreateRing(port);
  WriteIni("FormHide=0\r\nDebugLogMode=2\r\n");
  StartReceiver();
  WaitUntilListening(server, port);
  const std::string startTrace = ReadFile(trace_);
  EXPECT_EQ(startTrace.rfind(
                "FindWindow: OK\r\nOpenFileMapping OK\r\nRing folder: " + RingFolder() + "\r\nMapViewOfFile OK\r\n", 0),
            0u)
      << startTrace;

  // From here on only a notification drains, as in veltrad: a line that none
  // announced stays in the ring.
  server.DrainAtEachNotification();
  const std::vector<Shape> shapes = Shapes();
  for (const Shape& shape : shapes) ASSERT_TRUE(sender_.SendTo(port, shape.datagram)) << shape.name;
  // Every line drained, and every notification sent come back.
  ASSERT_TRUE(PumpUntil([&] {
    const std::string trace = ReadFile(trace_);
    return server.announced.size() >= shapes.size() &&
           Occurrences(trace, "SendAsyncProc: OK\r\n") == Occurrences(trace, "SendMessageCallback: OK\r\n");
  })) << server.announced.size()
      << " lines, " << server.notifications << " notifications";
  const std::vector<std::string>& lines = server.announced;
  ASSERT_EQ(lines.size(), shapes.size());
  for (size_t i = 0; i < shapes.size(); ++i) {
    std::string payload;
    ASSERT_TRUE(SplitLine(lines[i], std::to_string(port), payload)) << shapes[i].name;
    EXPECT_EQ(payload, shapes[i].payload) << shapes[i].name;
  }
  EXPECT_EQ(server.other_messages, 0);
  EXPECT_EQ(server.foreground_requests, 0) << "with FormHide 0 the server's window is left alone";

  // Each notification leaves its send and, once handled, its completion in
  // the trace; those only, not a line per datagram. (A completion may have
  // sent one more, for a line its drain had taken already: it is waited for.)
  std::string trace;
  EXPECT_TRUE(PumpUntil([&] {
    trace = ReadFile(trace_);
    return Occurrences(trace, "SendAsyncProc: OK\r\n") == server.notifications &&
           Occurrences(trace, "SendMessageCallback: OK\r\n") == server.notifications;
  })) << server.notifications
      << " notifications, trace:\n"
      << trace;
  EXPECT_EQ(Occurrences(trace, "SendMessageCallback: "), server.notifications) << "a failed send: " << trace;

  // WM_UDPRecv_Close returns only after the ring was unmapped and the settings written.
  fs::remove(ini_);
  LRESULT result = -1;
  ASSERT_TRUE(Succeeded(SendToReceiver(WM_UDPRecv_Close, result)));
  EXPECT_FALSE(RingMappedBy(pid_));
  EXPECT_EQ(IniInt(ini_, "DebugLogMode"), 2) << "the settings were not saved before the answer";
  EXPECT_EQ(WaitForExit(pid_), 0);
  EXPECT_NE(ReadFile(trace_).find("Lines dropped because the ring was full: 0\r\n"), std::string::npos);
  EXPECT_EQ(Occurrences(ReadFile(trace_), "SendMessageCallback: OK\r\n"), server.notifications)
      << "a notification at the close";
}

TEST_F(ReceiverProgramTest, StandAloneRewritesForthRunListensOn514AndTracesLinesIntoItsFolder) {
  if (geteuid() != 0) GTEST_SKIP() << "binding port 514 needs root";
  if (int err = UdpSocket(514).bind_error(); err != 0) {
    GTEST_SKIP() << "port 514 is not free here: " << std::strerror(err);
  }
  WriteIni("ForthRun=257\r\nDebugLogMode=2\r\nFormHide=0\r\n");
  const std::uint16_t tcp = FreeTcpPort();
  args_ = {"--tcp-port", std::to_string(tcp)};
  StartReceiver();
  ASSERT_TRUE(PumpUntil([&] {
    sender_.SendTo(514, "hello\r\n");
    return ReadFile(trace_).find("hello") != std::string::npos || !ReadFile(messages_).empty();
  })) << "nothing traced";
  // Another program may have taken the port since it was found free.
  if (ReadFile(messages_).find("Address already in use") != std::string::npos) {
    GTEST_SKIP() << "port 514 was taken meanwhile";
  }
  EXPECT_EQ(IniInt(ini_, "ForthRun"), 1);
  const auto traced = [&](const std::string& text) {
    for (const std::string& line : Lines(ReadFile(trace_))) {
      if (line.find(text) != std::string::npos) return line;
    }
    return std::string();
  };
  std::string payload;
  ASSERT_TRUE(SplitLine(traced("hello"), "514", payload));
  EXPECT_EQ(payload, "hello");
  // A message over TCP names the port it came in on.
  QTcpSocket stream;
  stream.connectToHost(QHostAddress::LocalHost, tcp);
  ASSERT_TRUE(stream.waitForConnected(10'000));
  stream.write("over TCP\n");
  ASSERT_TRUE(stream.waitForBytesWritten(10'000));
  ASSERT_TRUE(PumpUntil([&] { return !traced("over TCP").empty(); }));
  ASSERT_TRUE(SplitLine(traced("over TCP"), std::to_string(tcp), payload));
  EXPECT_EQ(payload, "over TCP");

  kill(pid_, SIGINT);
  EXPECT_EQ(WaitForExit(pid_), 0);
  platform::FileMapping ring;
  EXPECT_EQ(OpenFifoMapping(ring).code(), ENOENT) << "a stand-alone receiver has no business with a ring";
  EXPECT_EQ(ReadFile(messages_), "");
  // Nothing else reaches the trace in stand-alone mode but the lines and the close.
  EXPECT_EQ(ReadFile(trace_).find("SendMessageCallback"), std::string::npos);
}

struct ForthRunCase {
  const char* name;
  const char* ini;
  int rewritten;
};

void PrintTo(const ForthRunCase& c, std::ostream* os) { *os << c.name; }

class ReceiverRefusalTest : public ReceiverProgramTest, public ::testing::WithParamInterface<ForthRunCase> {};

TEST_P(ReceiverRefusalTest, WithoutServerShowsTheMessageAndEndsWithForthRunWritten) {
  WriteIni(GetParam().ini);
  StartReceiver();
  EXPECT_EQ(WaitForExit(pid_), receiver_exit::kNoServer);
  EXPECT_EQ(ReadFile(messages_), std::string("veltrad_rp\n") + kNotRunning + "\n\f\n");
  EXPECT_EQ(IniInt(ini_, "ForthRun"), GetParam().rewritten);
  EXPECT_FALSE(platform::IsNamedMutexHeld(names::kReceiverMutex));
}

INSTANTIATE_TEST_SUITE_P(ForthRun, ReceiverRefusalTest,
                         ::testing::Values(ForthRunCase{"Missing", "", 0}, ForthRunCase{"Zero", "ForthRun=0\r\n", 0},
                                           ForthRunCase{"LowByteZero", "ForthRun=256\r\n", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReceiverProgramTest, SecondStartEndsQuietlyAndTheFirstKeepsReceiving) {
  const std::uint16_t port = FreeUdpPort();
  FakeServer server;
  server.CreateRing(port);
  WriteIni("FormHide=0\r\n");
  StartReceiver();
  WaitUntilListening(server, port);

  others_.push_back(Start());
  EXPECT_EQ(WaitForExit(others_.back()), receiver_exit::kAlreadyRunning);
  EXPECT_EQ(ReadFile(messages_), "") << "a second start tried to bind";

  ASSERT_TRUE(sender_.SendTo(port, "after"));
  std::vector<std::string> lines;
  ASSERT_TRUE(PumpUntil([&] {
    for (std::string& line : server.DrainLines()) lines.push_back(line);
    return !lines.empty();
  }));
  std::string payload;
  ASSERT_TRUE(SplitLine(lines.back(), std::to_string(port), payload));
  EXPECT_EQ(payload, "after");

  // Once the first has ended, a new start runs normally.
  LRESULT result = -1;
  ASSERT_TRUE(Succeeded(SendToReceiver(WM_UDPRecv_Close, result)));
  EXPECT_EQ(WaitForExit(pid_), 0);
  StartReceiver();
  WaitUntilListening(server, port);
}

TEST_F(ReceiverProgramTest, SavedMinimizedStateStillListensFromTheStart) {
  const std::uint16_t port = FreeUdpPort();
  FakeServer server;
  server.CreateRing(port);
  WriteIni("WindowState=1\r\n");
  StartReceiver();
  WaitUntilListening(server, port);
}

// util-linux logger, a syslog sender of its own, to each loopback address:
// the receiver's one socket takes both, and each line names its sender as
// the address it came from.
TEST_F(ReceiverProgramTest, LoggerOverIpv6AndIpv4GivesLinesWithEachSendersAddress) {
  if (!Installed(QStringLiteral("logger"))) GTEST_SKIP() << "util-linux logger is not installed";
  const std::uint16_t port = FreeUdpPort();
  FakeServer server;
  server.CreateRing(port);
  WriteIni("FormHide=0\r\nDebugLogMode=2\r\n");
  StartReceiver();
  WaitUntilListening(server, port);
  EXPECT_EQ(ReadFile(trace_).find("IPv6 not available"), std::string::npos) << ReadFile(trace_);

  struct Case {
    const char* server;
    const char* address;  // as the line shows it
  };
  for (const Case c : {Case{"::1", "::1"}, Case{"127.0.0.1", "127.0.0.1"}}) {
    SCOPED_TRACE(c.server);
    const std::string text = std::string("logger test over ") + c.server;
    const std::string portArg = std::to_string(port);
    ASSERT_EQ(RunProgram(QStringLiteral("logger"),
                         {"--udp", "--server", c.server, "--port", QString::fromStdString(portArg),
                          QString::fromStdString(text)},
                         ""),
              0);
    std::string line;
    ASSERT_TRUE(PumpUntil([&] {
      for (const std::string& l : server.DrainLines()) {
        if (l.ends_with(text)) line = l;
      }
      return !line.empty();
    })) << "no line from logger";
    // The time stamp, a blank, then the sender's address up to the port.
    ASSERT_GT(line.size(), 24u);
    EXPECT_EQ(line.substr(24, line.find('(', 24) - 24), c.address) << line;
    EXPECT_EQ(line.substr(line.find('(', 24), portArg.size() + 3), "(" + portArg + ") ") << line;
  }
}

// The server that started the receiver learns the bind's error from the exit
// status and tells the user; the receiver adds nothing of its own.
TEST_F(ReceiverProgramTest, PortTakenEndsWithTheBindsErrorAsExitStatusAndLeavesTheTellingToTheServer) {
  UdpSocket holder(0);
  FakeServer server;
  server.CreateRing(holder.port());
  WriteIni("DebugLogMode=2\r\n");
  StartReceiver();
  EXPECT_EQ(WaitForExit(pid_), receiver_exit::ListenExitCode(EADDRINUSE));
  EXPECT_EQ(ReadFile(messages_), "");
  EXPECT_EQ(ReadFile(stderr_).find("UDP port"), std::string::npos) << ReadFile(stderr_);
  EXPECT_EQ(ReadFile(trace_),
            "FindWindow: OK\r\nOpenFileMapping OK\r\nRing folder: " + RingFolder() + "\r\nMapViewOfFile OK\r\n")
      << "no listener, nothing to count";
  EXPECT_EQ(server.foreground_requests, 0) << "the activation ends at the failed bind";
  EXPECT_FALSE(platform::IsNamedMutexHeld(names::kReceiverMutex));
}

// A ring the receiver cannot use ends it, with the failed step and the
// ring's file said. A file shorter than the ring (cut short, or not made by
// a server) is refused rather than used past its end.
struct UnusableRingCase {
  const char* name;
  std::size_t fileSize;  // 0: no file at all
};

void PrintTo(const UnusableRingCase& c, std::ostream* os) { *os << c.name; }

class ReceiverUnusableRingTest : public ReceiverProgramTest, public ::testing::WithParamInterface<UnusableRingCase> {};

TEST_P(ReceiverUnusableRingTest, TracesTheFailuresShowsTheMessageWithTheReasonAndEnds) {
  FakeServer server;               // a window, but no ring of its own
  platform::FileMapping cutShort;  // FakeServer removes its name
  if (GetParam().fileSize != 0) {
    ASSERT_TRUE(Succeeded(cutShort.Create(names::kFifoMapping, GetParam().fileSize)));
  }
  const std::string reason =
      GetParam().fileSize == 0 ? NoRingReason() : "mmap " + RingFile() + ": " + platform::ErrorText(EINVAL);
  const std::string trace =
      GetParam().fileSize == 0
          ? "FindWindow: OK\r\nOpenFileMapping: " + GetErrorText(ENOENT) + "MapViewOfFile: " + GetErrorText(EBADF)
          : "FindWindow: OK\r\nOpenFileMapping OK\r\nRing folder: " + RingFolder() +
                "\r\nMapViewOfFile: " + GetErrorText(EINVAL);
  WriteIni("DebugLogMode=2\r\n");
  StartReceiver();
  EXPECT_EQ(WaitForExit(pid_), receiver_exit::kNoRing);
  EXPECT_EQ(ReadFile(messages_), "veltrad_rp\nThe receive ring of veltrad cannot be opened.\n" + reason + "\n\f\n");
  EXPECT_NE(ReadFile(stderr_).find("veltrad_rp: The receive ring of veltrad cannot be opened.\n" + reason + "\n"),
            std::string::npos)
      << "a receiver started by hand is not seen without a display: " << ReadFile(stderr_);
  EXPECT_EQ(ReadFile(trace_), trace);
}

INSTANTIATE_TEST_SUITE_P(Receiver, ReceiverUnusableRingTest,
                         ::testing::Values(UnusableRingCase{"NoRing", 0}, UnusableRingCase{"RingCutShort", 100}),
                         [](const auto& info) { return std::string(info.param.name); });

// A server killed outright closes nobody: its receiver keeps receiving into
// the ring and looks for the next server's window, which gets the waiting
// lines announced; the receiver's close is then the usual one.
TEST_F(ReceiverProgramTest, ServerKilledTheReceiverKeepsReceivingAndTheNextServerGetsTheLines) {
  const std::uint16_t port = FreeUdpPort();
  FakeServer server;  // its ring, and later the next window; the first is the process killed below
  server.CreateRing(port);
  server.CloseWindow();
  const pid_t window = StartServerWindow();
  WriteIni("DebugLogMode=2\r\n");
  StartReceiver();
  WaitUntilListening(server, port);

  kill(window, SIGKILL);
  waitpid(window, nullptr, 0);
  std::erase(others_, window);
  ASSERT_TRUE(PumpUntil([&] { return ReadFile(trace_).find("Server window gone: orphaned\r\n") != std::string::npos; }))
      << ReadFile(stderr_);
  EXPECT_NE(ReadFile(stderr_).find("veltrad_rp: the server's window is gone; the receiver keeps receiving and waits "
                                   "for the next veltrad\n"),
            std::string::npos)
      << ReadFile(stderr_);
  ASSERT_TRUE(sender_.SendTo(port, "while orphaned"));
  ASSERT_TRUE(PumpUntil([&] {
    const FifoLogBytes pending = PeekFifoLog(*server.ring());
    return (std::string(pending.first) + std::string(pending.second)).find("while orphaned") != std::string::npos;
  })) << ReadFile(stderr_);

  server.OpenWindow();
  ASSERT_TRUE(PumpUntil([&] { return server.notifications > 0; })) << ReadFile(stderr_);
  const std::vector<std::string> lines = server.DrainLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].ends_with(") while orphaned")) << lines[0];
  EXPECT_NE(ReadFile(trace_).find("Server window found: attached\r\n"), std::string::npos);

  LRESULT result = -1;
  ASSERT_TRUE(Succeeded(SendToReceiver(WM_UDPRecv_Close, result)));
  EXPECT_EQ(WaitForExit(pid_), receiver_exit::kNormal) << ReadFile(stderr_);
  EXPECT_EQ(ReadFile(messages_), "");
}

// An orphan whose ring is full (a server that cannot write leaves it so, and
// nobody drains it now) loses what comes: it ends with its own status and
// says the count on stderr, since nobody takes its counters.
TEST_F(ReceiverProgramTest, ServerKilledTheOrphanWhoseFullRingLosesLinesEndsAndSaysTheCount) {
  const std::uint16_t port = FreeUdpPort();
  FakeServer server;
  server.CreateRing(port);
  server.CloseWindow();
  const pid_t window = StartServerWindow();
  WriteIni("DebugLogMode=2\r\nDebugLogFinish=1\r\n");
  StartReceiver();
  WaitUntilListening(server, port);
  kill(window, SIGKILL);
  waitpid(window, nullptr, 0);
  std::erase(others_, window);
  ASSERT_TRUE(PumpUntil([&] { return ReadFile(trace_).find("orphaned") != std::string::npos; })) << ReadFile(stderr_);
  // Filled from outside, as a server that cannot write leaves it.
  for (const std::size_t size : {4000, 400, 40, 1}) {
    while (WriteFifo(std::string(size, 'f') + "\r\n", *server.ring())) {
    }
  }
  const std::size_t full = static_cast<std::size_t>(PendingLog(*server.ring()));
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(sender_.SendTo(port, "refused " + std::to_string(i)));
  EXPECT_EQ(WaitForExit(pid_, 60s), receiver_exit::kOrphanLost) << ReadFile(stderr_);
  EXPECT_EQ(static_cast<std::size_t>(PendingLog(*server.ring())), full) << "nothing was stored";
  // The five may fall on both sides of a look at the window: the first look
  // that sees a loss ends the receiver.
  const std::string err = ReadFile(stderr_);
  const std::string said =
      " lines received while no veltrad ran were lost: the receive ring was full; the receiver "
      "ends\n";
  const std::size_t at = err.find(said);
  ASSERT_NE(at, std::string::npos) << err;
  const std::size_t start = err.rfind("veltrad_rp: ", at);
  ASSERT_NE(start, std::string::npos) << err;
  const int count = std::stoi(err.substr(start + 12, at - start - 12));
  EXPECT_GE(count, 1) << err;
  EXPECT_LE(count, 5) << err;
  EXPECT_NE(ReadFile(trace_).find("Lines dropped because the ring was full: "), std::string::npos);
  platform::FileMapping ring;
  EXPECT_TRUE(Succeeded(OpenFifoMapping(ring))) << "the ring's name is the server's to remove";
}

// Stand-alone, nobody else tells the user why the receiver cannot listen.
TEST_F(ReceiverProgramTest, StandAloneBindFailureIsReportedWithItsHintAndEndsWithTheError) {
  // Port 514 held by this test, or closed to this user: either way the
  // receiver, with the same rights, cannot bind it.
  UdpSocket holder(514);
  if (holder.bind_error() != 0 && holder.bind_error() != EACCES) {
    // Another program's socket may let a second one share the port.
    GTEST_SKIP() << "port 514 cannot be taken here: " << std::strerror(holder.bind_error());
  }
  const int expected = holder.bind_error() == 0 ? EADDRINUSE : EACCES;
  WriteIni("ForthRun=1\r\n");
  StartReceiver();
  EXPECT_EQ(WaitForExit(pid_), receiver_exit::ListenExitCode(expected));
  std::string text = ListenFailureText(514, expected, fs::canonical(program_).string());
  EXPECT_EQ(ReadFile(messages_), "veltrad_rp\n" + text + "\n\f\n");
  while (text.back() == '\n' || text.back() == '\r') text.pop_back();
  EXPECT_NE(ReadFile(stderr_).find("veltrad_rp: " + text + "\n"), std::string::npos) << ReadFile(stderr_);
}

TEST_F(ReceiverProgramTest, LogOffSignalsAreRefusedAndInterruptClosesUnmappedAndSaved) {
  const std::uint16_t port = FreeUdpPort();
  FakeServer server;
  server.CreateRing(port);
  StartReceiver();
  WaitUntilListening(server, port);

  kill(pid_, SIGTERM);
  kill(pid_, SIGHUP);
  // A refusal leaves nothing to wait for; a close would end the process at once.
  EXPECT_EQ(WaitForExit(pid_, 500ms), -1) << "a log-off closed the receiver";
  ASSERT_TRUE(sender_.SendTo(port, "still here"));
  ASSERT_TRUE(PumpUntil([&] { return PendingLog(*server.ring()) > 0; }));
  fs::remove(ini_);

  kill(pid_, SIGINT);
  EXPECT_EQ(WaitForExit(pid_), 0);
  EXPECT_EQ(IniInt(ini_, "FormHide"), 1) << "the settings were not saved";
}

}  // namespace

namespace {

// The payloads after "address(port) " of the drained lines that hold `tag`.
std::vector<std::string> Tagged(const std::vector<std::string>& lines, const std::string& source,
                                const std::string& tag) {
  std::vector<std::string> found;
  for (const std::string& line : lines) {
    const size_t at = line.find(source);
    if (at == std::string::npos || line.find(tag) == std::string::npos) continue;
    found.push_back(line.substr(line.rfind(' ') + 1));
  }
  return found;
}

}  // namespace

// util-linux logger over TCP, with and without octet counting, to both
// loopback addresses: every message one line, whole and in order, naming the
// TCP port it came in on.
TEST_F(ReceiverProgramTest, LoggerOverTcpInBothFramingsGivesEveryMessageOneLineInOrder) {
  if (!Installed(QStringLiteral("logger"))) GTEST_SKIP() << "no logger";
  const std::uint16_t port = FreeUdpPort();
  const std::uint16_t tcp = FreeTcpPort();
  FakeServer server;
  server.CreateRing(port);
  WriteIni("DebugLogMode=2\r\n");
  args_ = {"--tcp-port", std::to_string(tcp)};
  StartReceiver();
  WaitUntilListening(server, port);
  EXPECT_NE(ReadFile(trace_).find("TCP listen port " + std::to_string(tcp) + ": OK\r\n"), std::string::npos);

  const int n = 300;
  const QString tcpPort = QString::number(tcp);
  ASSERT_EQ(RunProgram(QStringLiteral("logger"),
                       {"--tcp", "--octet-count", "--server", "127.0.0.1", "--port", tcpPort, "--tag", "counted"},
                       Numbered("counted", n)),
            0);
  ASSERT_EQ(RunProgram(QStringLiteral("logger"), {"--tcp", "--server", "::1", "--port", tcpPort, "--tag", "ended"},
                       Numbered("ended", n)),
            0);
  std::vector<std::string> lines;
  ASSERT_TRUE(PumpUntil([&] {
    for (std::string& line : server.DrainLines()) lines.push_back(std::move(line));
    return lines.size() >= 2 * static_cast<size_t>(n);
  })) << lines.size()
      << " lines";
  const std::string port4 = "127.0.0.1(" + std::to_string(tcp) + ") ";
  EXPECT_EQ(Tagged(lines, port4, " counted - - "), Counting(n));
  EXPECT_EQ(Tagged(lines, " ::1(" + std::to_string(tcp) + ") ", " ended - - "), Counting(n));
  EXPECT_EQ(lines.size(), 2 * static_cast<size_t>(n));
  if (HasFailure()) std::cerr << lines.front() << "\n" << lines.back() << "\n";
}

// TLS with a certificate the test makes: openssl s_client's lines arrive;
// a key file others may read keeps the TLS listener off, and says so, while
// UDP goes on.
TEST_F(ReceiverProgramTest, TlsFromOpensslArrivesAndAKeyOthersMayReadIsRefused) {
  if (!Installed(QStringLiteral("openssl"))) GTEST_SKIP() << "no openssl";
  const std::string key = tmp_.file("key.pem");
  const std::string cert = tmp_.file("cert.pem");
  ASSERT_EQ(RunProgram(QStringLiteral("openssl"),
                       {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                        "-keyout", QString::fromStdString(key), "-out", QString::fromStdString(cert), "-subj",
                        "/CN=localhost", "-days", "2"},
                       ""),
            0);
  ASSERT_EQ(chmod(key.c_str(), 0644), 0);
  const std::uint16_t port = FreeUdpPort();
  const std::uint16_t tls = FreeTcpPort();
  {
    FakeServer server;
    server.CreateRing(port);
    WriteIni("DebugLogMode=2\r\n");
    args_ = {"--tls-port", std::to_string(tls), "--tls-cert", cert, "--tls-key", key};
    StartReceiver();
    WaitUntilListening(server, port);
    EXPECT_NE(ReadFile(stderr_).find("TLS port " + std::to_string(tls) + " not listened on"), std::string::npos)
        << ReadFile(stderr_);
    EXPECT_NE(ReadFile(trace_).find("TLS listen port " + std::to_string(tls) + ": key file " + key), std::string::npos)
        << ReadFile(trace_);
    LRESULT result = -1;
    ASSERT_TRUE(Succeeded(SendToReceiver(WM_UDPRecv_Close, result)));
    ASSERT_EQ(WaitForExit(pid_), 0);
  }

  ASSERT_EQ(chmod(key.c_str(), 0600), 0);
  FakeServer server;
  server.CreateRing(port);
  StartReceiver();
  WaitUntilListening(server, port);
  const std::string sent = "<13>first over TLS\n<13>second over TLS\n";
  std::string output;
  // s_client ends at the end of its input (-ign_eof keeps it until the peer's close; -quiet keeps it still).
  RunProgram(QStringLiteral("openssl"),
             {"s_client", "-connect", "127.0.0.1:" + QString::number(tls), "-quiet", "-no_ign_eof", "-tls1_2"}, sent,
             &output);
  std::vector<std::string> lines;
  ASSERT_TRUE(PumpUntil([&] {
    for (std::string& line : server.DrainLines()) lines.push_back(std::move(line));
    return lines.size() >= 2;
  })) << output;
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].ends_with("127.0.0.1(" + std::to_string(tls) + ") <13>first over TLS")) << lines[0];
  EXPECT_TRUE(lines[1].ends_with("127.0.0.1(" + std::to_string(tls) + ") <13>second over TLS")) << lines[1];
}

// A certificate setting that names a FIFO (which would hold the open until a
// writer came) or a folder: the receiver says which file and why, receives
// over UDP all the same, and ends so that the next start runs.
TEST_F(ReceiverProgramTest, TlsCertificateThatIsNoFileIsRefusedAndUdpStillReceives) {
  if (!Installed(QStringLiteral("openssl"))) GTEST_SKIP() << "no openssl";
  const std::string key = tmp_.file("key.pem");
  ASSERT_EQ(RunProgram(QStringLiteral("openssl"),
                       {"genpkey", "-algorithm", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-out",
                        QString::fromStdString(key)},
                       ""),
            0);
  ASSERT_EQ(chmod(key.c_str(), 0600), 0);
  const std::string fifo = tmp_.file("cert.pem");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::uint16_t port = FreeUdpPort();
  const std::uint16_t tls = FreeTcpPort();
  struct Case {
    std::string cert;
    const char* why;
  };
  for (const Case& c : {Case{fifo, "is a FIFO, not a regular file"}, Case{"/etc", "is a folder"}}) {
    SCOPED_TRACE(c.cert);
    FakeServer server;
    server.CreateRing(port);
    args_ = {"--tls-port", std::to_string(tls), "--tls-cert", c.cert, "--tls-key", key};
    StartReceiver();
    WaitUntilListening(server, port);
    const std::string said =
        "TLS port " + std::to_string(tls) + " not listened on: certificate file " + c.cert + " " + c.why;
    EXPECT_TRUE(PumpUntil([&] { return ReadFile(stderr_).find(said) != std::string::npos; })) << ReadFile(stderr_);
    LRESULT result = -1;
    ASSERT_TRUE(Succeeded(SendToReceiver(WM_UDPRecv_Close, result)));
    ASSERT_EQ(WaitForExit(pid_), 0);
  }
}

// A CA file setting that names a device without end: the receiver refuses it
// as what it is instead of reading until its memory runs out, and receives on.
TEST_F(ReceiverProgramTest, ForwardCaFileThatIsDevZeroIsRefusedAndUdpStillReceives) {
  const std::uint16_t port = FreeUdpPort();
  FakeServer server;
  server.CreateRing(port);
  WriteIni("DebugLogMode=2\r\n");
  args_ = {"--forward-host",      "127.0.0.1", "--forward-port", std::to_string(FreeTcpPort()),
           "--forward-transport", "tls",       "--forward-ca",   "/dev/zero"};
  StartReceiver();
  WaitUntilListening(server, port);
  EXPECT_TRUE(PumpUntil([&] {
    return ReadFile(trace_).find("cannot forward: CA file /dev/zero is a device, not a regular file") !=
           std::string::npos;
  })) << ReadFile(trace_);
  LRESULT result = -1;
  ASSERT_TRUE(Succeeded(SendToReceiver(WM_UDPRecv_Close, result)));
  EXPECT_EQ(WaitForExit(pid_), 0) << ReadFile(stderr_);
  // Its stderr, which is the server's, names the file and the reason too.
  EXPECT_NE(ReadFile(stderr_).find("(tls) is off: CA file /dev/zero is a device, not a regular file"),
            std::string::npos)
      << ReadFile(stderr_);
}

// rsyslog as a relay in front of the receiver, a copy of its own (RSYSLOGD and
// RSYSLOG_MODDIR, as scripts/rsyslog_peer.sh prints them): util-linux logger
// hands it numbered messages on its imtcp input, and it forwards each one
// twice, over plain TCP with octet counting and over TLS (GnuTLS, checking the
// receiver's certificate against a CA the test makes, and its name) with a
// line feed after each. Every message arrives once by each path, whole and in
// order.
TEST_F(ReceiverProgramTest, RsyslogForwardsEveryMessageOnceOverTcpAndOnceOverTlsInOrder) {
  const char* rsyslogd = std::getenv("RSYSLOGD");
  const char* moddir = std::getenv("RSYSLOG_MODDIR");
  if (rsyslogd == nullptr || moddir == nullptr || access(rsyslogd, X_OK) != 0) {
    GTEST_SKIP() << "no RSYSLOGD and RSYSLOG_MODDIR (scripts/rsyslog_peer.sh prints them)";
  }
  if (!Installed(QStringLiteral("openssl")) || !Installed(QStringLiteral("logger"))) {
    GTEST_SKIP() << "no openssl or no logger";
  }

  // A CA, and the receiver's certificate signed by it for localhost.
  const QString ca = QString::fromStdString(tmp_.file("ca.pem"));
  const QString caKey = QString::fromStdString(tmp_.file("ca.key"));
  const std::string cert = tmp_.file("cert.pem");
  const std::string key = tmp_.file("key.pem");
  const QString request = QString::fromStdString(tmp_.file("cert.csr"));
  const QString extensions = QString::fromStdString(tmp_.file("cert.ext"));
  WriteFile(extensions.toStdString(),
            "basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\nsubjectAltName=DNS:localhost,IP:127.0.0.1\n");
  const QStringList newKey = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
  ASSERT_EQ(RunProgram(QStringLiteral("openssl"),
                       QStringList{"req", "-x509"} + newKey +
                           QStringList{"-keyout", caKey, "-out", ca, "-subj", "/CN=veltrad test CA", "-days", "2"},
                       ""),
            0);
  ASSERT_EQ(
      RunProgram(QStringLiteral("openssl"),
                 QStringList{"req", "-new"} + newKey +
                     QStringList{"-keyout", QString::fromStdString(key), "-out", request, "-subj", "/CN=localhost"},
                 ""),
      0);
  ASSERT_EQ(RunProgram(QStringLiteral("openssl"),
                       {"x509", "-req", "-in", request, "-CA", ca, "-CAkey", caKey, "-set_serial", "1", "-days", "2",
                        "-extfile", extensions, "-out", QString::fromStdString(cert)},
                       ""),
            0);
  ASSERT_EQ(chmod(key.c_str(), 0600), 0);

  // Three TCP ports, all different: the receiver's TCP and TLS ports and
  // rsyslog's input.
  std::vector<std::uint16_t> ports;
  while (ports.size() < 3) {
    const std::uint16_t p = FreeTcpPort();
    ASSERT_NE(p, 0);
    if (std::find(ports.begin(), ports.end(), p) == ports.end()) ports.push_back(p);
  }
  const std::string tcp = std::to_string(ports[0]);
  const std::string tls = std::to_string(ports[1]);
  const std::uint16_t input = ports[2];
  const std::uint16_t port = FreeUdpPort();
  FakeServer server;
  server.CreateRing(port);
  WriteIni("DebugLogMode=2\r\n");
  args_ = {"--tcp-port", tcp, "--tls-port", tls, "--tls-cert", cert, "--tls-key", key};
  StartReceiver();
  WaitUntilListening(server, port);
  for (const std::string& listener : {"TCP listen port " + tcp, "TLS listen port " + tls}) {
    ASSERT_NE(ReadFile(trace_).find(listener + ": OK\r\n"), std::string::npos) << ReadFile(trace_);
  }

  // No imuxsock, no imklog: only what comes in on its loopback input goes
  // out, and only to loopback. Its own notices go to the default ruleset,
  // which has no action.
  const std::string work = tmp_.file("rsyslog");
  fs::create_directory(work);
  const std::string conf = tmp_.file("rsyslog.conf");
  WriteFile(conf, "global(workDirectory=\"" + work + "\" defaultNetstreamDriverCAFile=\"" + ca.toStdString() +
                      "\")\n"
                      "module(load=\"imtcp\")\n"
                      "input(type=\"imtcp\" address=\"127.0.0.1\" port=\"" +
                      std::to_string(input) +
                      "\" ruleset=\"relay\")\n"
                      "ruleset(name=\"relay\") {\n"
                      "  action(type=\"omfwd\" target=\"127.0.0.1\" port=\"" +
                      tcp +
                      "\" protocol=\"tcp\"\n"
                      "         tcp_framing=\"octet-counted\" queue.type=\"LinkedList\")\n"
                      "  action(type=\"omfwd\" target=\"127.0.0.1\" port=\"" +
                      tls +
                      "\" protocol=\"tcp\"\n"
                      "         streamDriver=\"gtls\" streamDriverMode=\"1\" streamDriverAuthMode=\"x509/name\"\n"
                      "         streamDriverPermittedPeers=\"localhost\" queue.type=\"LinkedList\")\n"
                      "}\n");
  const std::string errors = tmp_.file("rsyslog.stderr");
  others_.push_back(StartPeer({rsyslogd, "-n", "-f", conf, "-i", tmp_.file("rsyslog.pid"), "-M", moddir}, errors));
  pid_t& relay = others_.back();
  ASSERT_GT(relay, 0);
  const bool listening = PumpUntil([&] {
    if (waitpid(relay, nullptr, WNOHANG) == relay) relay = 0;  // ended: reaped, nothing left to stop
    return relay == 0 || Accepting(input);
  });
  ASSERT_TRUE(listening && relay != 0) << "rsyslogd never listened: " << ReadFile(errors);

  const int n = 1000;
  ASSERT_EQ(RunProgram(QStringLiteral("logger"),
                       {"--tcp", "--server", "127.0.0.1", "--port", QString::number(input), "--tag", "peer"},
                       Numbered("relayed", n)),
            0);
  // rsyslog's action queues pass the messages on in their own time.
  std::vector<std::string> lines;
  EXPECT_TRUE(PumpUntil(
      [&] {
        for (std::string& line : server.DrainLines()) lines.push_back(std::move(line));
        return lines.size() >= 2 * static_cast<size_t>(n);
      },
      120s))
      << lines.size() << " lines; rsyslogd: " << ReadFile(errors);

  // "<13>Mmm dd hh:mm:ss host peer relayed N" as rsyslog forwards it.
  const std::regex forwarded(R"(<13>[A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} \S+ peer relayed ([0-9]+))");
  std::vector<std::string> viaTcp;
  std::vector<std::string> viaTls;
  for (const std::string& line : lines) {
    std::string payload;
    std::smatch number;
    if (SplitLine(line, tcp, payload) && std::regex_match(payload, number, forwarded)) {
      viaTcp.push_back(number[1]);
    } else if (SplitLine(line, tls, payload) && std::regex_match(payload, number, forwarded)) {
      viaTls.push_back(number[1]);
    } else {
      ADD_FAILURE() << "not a whole forwarded line: " << line;
    }
  }
  EXPECT_EQ(viaTcp, Counting(n));
  EXPECT_EQ(viaTls, Counting(n));

  kill(relay, SIGTERM);
  EXPECT_EQ(WaitForExit(relay), 0) << ReadFile(errors);
  if (HasFailure()) std::cerr << "rsyslogd: " << ReadFile(errors) << "\n";
}

// The --forward-* options are checked before anything else happens: a bad
// value ends the program with the usage status and the reason on stderr.
TEST(ReceiverForwardOptions, BadValuesEndTheProgramWithTheUsageStatusAndTheReason) {
  const struct {
    QStringList args;
    std::string reason;
  } cases[] = {
      {{"--forward-host", "127.0.0.1", "--forward-port", "0"}, "--forward-port: not a port: '0'"},
      {{"--forward-host", "127.0.0.1", "--forward-transport", "sctp"}, "--forward-transport: not udp, tcp or tls"},
      {{"--forward-host", "127.0.0.1", "--forward-queue-bytes", "0"}, "--forward-queue-bytes"},
      {{"--forward-host", "127.0.0.1", "--forward-key", "/k.pem"}, "--forward-cert and --forward-key go together"},
  };
  for (const auto& c : cases) {
    QProcess program;
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(QStringLiteral(VELTRAD_RP_PATH), c.args);
    ASSERT_TRUE(program.waitForFinished(30'000)) << c.reason;
    EXPECT_EQ(program.exitCode(), 2) << c.reason;
    EXPECT_NE(program.readAll().toStdString().find(c.reason), std::string::npos) << c.reason;
  }
}
