// Lines survive the ends nobody planned: the real veltrad killed while a
// stream of numbered datagrams comes in over loopback, its receiver killed
// too (a receiver left running is taken over: server_takeover_test.cpp), its
// receiver killed while it runs, and a close that cannot write to the log
// folder. Whatever the receiver stored in the
// ring reaches the log files exactly once, in order and whole, at the latest
// after the next start; the files are checked against the ring itself, read
// from outside, and against the numbers that were sent.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <QProcess>
#include <gtest/gtest.h>

#include "paced_sender.h"
#include "receiver_test_support.h"
#include "server_program_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace receiver_test;
using namespace server_program;
using namespace std::chrono_literals;

// Sends "n=000000", "n=000001", ... to 127.0.0.1:`port`, a thousand a
// second, until Stop.
class NumberedStream {
 public:
  explicit NumberedStream(std::uint16_t port)
      : port_(port), sender_(1'000, [this](int n) {
          char text[16];
          std::snprintf(text, sizeof text, "n=%06d", n);
          return socket_.SendTo(port_, text);
        }) {}

  void Stop() { sender_.Stop(); }
  // The numbers 0 .. Sent() - 1 have gone out.
  int Sent() const { return sender_.Sent(); }
  // Datagrams the kernel did not take (none are expected on loopback).
  int Failures() const { return sender_.Failures(); }

 private:
  const UdpSocket socket_;
  const std::uint16_t port_;
  PacedSender sender_;  // last: it sends once everything else is there
};

std::string NumberLine(int n) {
  char text[16];
  std::snprintf(text, sizeof text, "n=%06d\r\n", n);
  return text;
}

// The log lines against the stream: every line is a whole line of it
// ("<stamp> 127.0.0.1(<port>) n=NNNNNN"), the numbers strictly increase (none
// twice, none out of order, none beyond what was sent), and every number of
// the ranges [first, end) in `present` is there.
::testing::AssertionResult IntactStream(const std::vector<std::string>& lines, std::uint16_t port, int sent,
                                        const std::vector<std::pair<int, int>>& present) {
  std::vector<int> numbers;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string payload;
    if (::testing::AssertionResult whole = SplitLine(lines[i], std::to_string(port), payload); !whole) {
      return ::testing::AssertionFailure() << "line " << i << ": " << whole.message();
    }
    if (payload.size() != 8 || !payload.starts_with("n=") ||
        payload.find_first_not_of("0123456789", 2) != std::string::npos) {
      return ::testing::AssertionFailure() << "line " << i << " is not a whole line of the stream: " << lines[i];
    }
    const int n = std::stoi(payload.substr(2));
    if (!numbers.empty() && n <= numbers.back()) {
      return ::testing::AssertionFailure() << "line " << i << " (" << n << ") follows " << numbers.back();
    }
    if (n >= sent) return ::testing::AssertionFailure() << "line " << i << " has " << n << ", never sent";
    numbers.push_back(n);
  }
  for (const auto& [first, end] : present) {
    for (int n = first; n < end; ++n) {
      if (!std::binary_search(numbers.begin(), numbers.end(), n)) {
        return ::testing::AssertionFailure()
               << n << " is missing (of " << first << " to " << end - 1 << "); " << lines.size() << " lines";
      }
    }
  }
  return ::testing::AssertionSuccess();
}

// `actual` begins with `expected` (all of it when `whole`); else where they part.
::testing::AssertionResult SameLines(const std::vector<std::string>& actual, const std::vector<std::string>& expected,
                                     bool whole = true) {
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (i >= actual.size())
      return ::testing::AssertionFailure() << "only " << actual.size() << " of " << expected.size();
    if (actual[i] != expected[i]) {
      return ::testing::AssertionFailure() << "line " << i << ": " << actual[i] << "\n  expected: " << expected[i];
    }
  }
  if (whole && actual.size() != expected.size()) {
    return ::testing::AssertionFailure() << actual.size() << " lines, " << expected.size() << " expected";
  }
  return ::testing::AssertionSuccess();
}

class ServerRecoveryTest : public ServerProgramTest {
 protected:
  // Waits until the ring holds the line of number `n`.
  bool RingHoldsNumber(int n) {
    return PumpUntil([&] { return RingText().find(NumberLine(n)) != std::string::npos; });
  }

  // Starts veltrad with the test's settings and waits for its receiver to
  // listen; the receiver's processes (one, unless something is wrong).
  std::vector<int> StartWithItsReceiver() {
    WriteIni("");
    StartAndWaitForTheReceiver();
    return ProcessesOf(receiver_);
  }

  // Starts veltrad as `user` with a log folder it cannot write, and returns
  // that folder. bin_ is root's, so the user's veltrad keeps its settings in
  // the user's ~/.config/veltrad/.
  fs::path StartWithALockedLogFolder(const Account& user, const std::string& lines = "") {
    OpenTo(user);
    const fs::path locked = tmp_.path() / "locked";
    fs::create_directories(locked);
    fs::permissions(locked, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    WriteUserIni(user, "[Setup]\r\nPortNumber=" + std::to_string(port_) + "\r\nLogSaveFolder=" + locked.string() +
                           "\r\n" + lines);
    Start(server_process_, user);
    return locked;
  }

  // A receiver runs that is not `old` and listens.
  bool NewReceiverListens(const std::vector<int>& old) {
    return PumpUntil([&] {
      const std::vector<int> now = ProcessesOf(receiver_);
      return now.size() == 1 && now != old && UdpPortBound(port_);
    });
  }

  // After a crash: starts the next veltrad (`next`) and waits for its own
  // receiver; the stream runs on for a few hundred lines and stops. Then
  // what the ring holds (every line stored since the first start) is read,
  // and the server is closed as at a log-off. The log files must hold those
  // lines exactly, and every number sent while a receiver ran: those of
  // `present` and those sent after the new receiver listened.
  void StartAgainAndCheckTheFiles(QProcess& next, NumberedStream& stream, const std::vector<int>& oldReceiver,
                                  std::vector<std::pair<int, int>> present) {
    Start(next);
    ASSERT_TRUE(NewReceiverListens(oldReceiver)) << Stderr();
    const int firstAfterStart = stream.Sent();
    ASSERT_TRUE(PumpUntil([&] { return stream.Sent() >= firstAfterStart + 300; }));
    stream.Stop();
    EXPECT_EQ(stream.Failures(), 0);
    ASSERT_TRUE(RingHoldsNumber(stream.Sent() - 1));
    const std::string stored = RingText();
    ASSERT_TRUE(stored.ends_with("\r\n"));

    EXPECT_EQ(Terminate(next), 0);
    EXPECT_TRUE(PumpUntil([&] { return ProcessesOf(receiver_).empty(); }));
    EXPECT_FALSE(fs::exists(ShmPath()));
    const std::vector<std::string> lines = LogLines();
    EXPECT_TRUE(SameLines(lines, Lines(stored)));
    present.emplace_back(firstAfterStart, stream.Sent());
    EXPECT_TRUE(IntactStream(lines, port_, stream.Sent(), present));
    EXPECT_NE(Stderr().find(" bytes of lines received before veltrad last ended are written to the log files now\n"),
              std::string::npos);
  }
};

TEST_F(ServerRecoveryTest, ServerAndReceiverKilledTheNextStartWritesWhatTheRingHeld) {
  const std::vector<int> oldReceiver = StartWithItsReceiver();
  ASSERT_EQ(oldReceiver.size(), 1u);
  NumberedStream stream(port_);
  ASSERT_TRUE(RingHolds(300));

  // The receiver first, perhaps in the middle of a line; its server before
  // it can start another.
  ASSERT_EQ(kill(oldReceiver[0], SIGKILL), 0);
  ASSERT_EQ(kill(static_cast<pid_t>(server_process_.processId()), SIGKILL), 0);
  ASSERT_TRUE(PumpUntil([&] { return server_process_.state() == QProcess::NotRunning; }));
  ASSERT_TRUE(PumpUntil([&] { return ProcessesOf(receiver_).empty(); }));
  ASSERT_TRUE(fs::exists(ShmPath()));
  const std::string left = RingText();
  // Its whole lines: the numbers from 0 on, each once.
  const std::vector<std::string> storedLines = Lines(left.substr(0, left.rfind("\r\n") + 2));
  ASSERT_GE(storedLines.size(), 300u);

  QProcess next;
  StartAgainAndCheckTheFiles(next, stream, oldReceiver, {{0, static_cast<int>(storedLines.size())}});
  if (HasFatalFailure()) return;
  EXPECT_TRUE(SameLines(LogLines(), storedLines, false));
  if (!left.ends_with("\r\n")) {
    EXPECT_NE(Stderr().find("veltrad: a line cut short when veltrad_rp ended"), std::string::npos);
  }
}

TEST_F(ServerRecoveryTest, KilledReceiverIsReportedAndStartedAgain) {
  WriteIni("");
  StartAndWaitForTheReceiver();
  ASSERT_TRUE(sender_.SendTo(port_, "before the kill"));
  ASSERT_TRUE(RingHolds(1));
  const std::vector<int> killed = ProcessesOf(receiver_);
  ASSERT_EQ(killed.size(), 1u);
  ASSERT_EQ(kill(killed[0], SIGKILL), 0);

  ASSERT_TRUE(NewReceiverListens(killed)) << Stderr();
  EXPECT_NE(Stderr().find("veltrad: veltrad_rp ended unexpectedly (signal 9 "), std::string::npos) << Stderr();
  EXPECT_NE(Stderr().find("veltrad starts it again in 1 s.\n"), std::string::npos) << Stderr();
  ASSERT_TRUE(sender_.SendTo(port_, "after the restart"));
  ASSERT_TRUE(RingHolds(2));

  EXPECT_EQ(Terminate(server_process_), 0);
  EXPECT_TRUE(PumpUntil([&] { return ProcessesOf(receiver_).empty(); }));
  EXPECT_EQ(LogLinesAfterStamps(), (std::vector<std::string>{LineAfterStamp(port_, "before the kill"),
                                                             LineAfterStamp(port_, "after the restart")}));
  // Nothing for the user to do: no message box.
  EXPECT_EQ(Messages(), "");
}

// A receiver killed again and again: each restart is said with the wait it
// really has, the first in full and each after it in a line that counts.
TEST_F(ServerRecoveryTest, AReceiverKilledAgainAndAgainIsSaidEachTimeWithItsRealDelay) {
  WriteIni("");
  StartAndWaitForTheReceiver();
  const char* said[] = {
      "veltrad starts it again in 1 s.\n",    "veltrad: veltrad_rp ended again (2nd time in ",
      "); veltrad starts it again in 2 s.\n", "veltrad: veltrad_rp ended again (3rd time in ",
      "); veltrad starts it again in 4 s.\n",
  };
  for (int kills = 0; kills < 3; ++kills) {
    const std::vector<int> killed = ProcessesOf(receiver_);
    ASSERT_EQ(killed.size(), 1u);
    ASSERT_EQ(kill(killed[0], SIGKILL), 0);
    ASSERT_TRUE(NewReceiverListens(killed)) << Stderr();
  }
  const std::string text = Stderr();
  EXPECT_EQ(Occurrences(text, "veltrad: veltrad_rp ended unexpectedly (signal 9 "), 1) << text;
  std::size_t at = 0;
  for (const char* part : said) {
    at = text.find(part, at);
    ASSERT_NE(at, std::string::npos) << part << " in order in:\n" << text;
  }
  EXPECT_EQ(Terminate(server_process_), 0);
  EXPECT_EQ(Messages(), "") << "a box for the first end alone, and that one needs none";
}

// The default log folder is the programs' own, which a user who runs a copy
// installed by root cannot write to. The close tells the user, keeps the ring
// and its lines, and the next start that can write writes them.
TEST_F(ServerRecoveryTest, CloseThatCannotWriteTellsTheUserAndTheNextStartWritesTheLines) {
  const std::optional<Account> user = NobodyWhenRoot();
  if (!user) GTEST_SKIP() << "needs root, to run veltrad as nobody";
  const fs::path locked = StartWithALockedLogFolder(*user);
  ASSERT_TRUE(PumpUntil([&] { return UdpPortBound(port_); })) << Stderr();
  const std::vector<std::string> datagrams = {"one", "two", "three"};
  for (const std::string& d : datagrams) ASSERT_TRUE(sender_.SendTo(port_, d));
  ASSERT_TRUE(RingHolds(3));

  EXPECT_EQ(Terminate(server_process_), 0);
  const std::string told = "The received lines cannot be written to the log folder " + locked.string() + ": ";
  EXPECT_NE(Messages().find(told), std::string::npos) << Messages();
  EXPECT_NE(Stderr().find("veltrad: " + told), std::string::npos) << Stderr();
  EXPECT_TRUE(PumpUntil([&] { return ProcessesOf(receiver_).empty(); }));
  EXPECT_TRUE(fs::exists(ShmPath()));
  EXPECT_TRUE(LogLines(locked).empty());

  // The folder becomes the user's: the next start writes the kept lines.
  ASSERT_EQ(chown(locked.c_str(), user->uid, user->gid), 0);
  QProcess next;
  Start(next, user);
  ASSERT_TRUE(PumpUntil([&] { return UdpPortBound(port_); })) << Stderr();
  EXPECT_EQ(Terminate(next), 0);
  EXPECT_TRUE(PumpUntil([&] { return ProcessesOf(receiver_).empty(); }));
  std::vector<std::string> lines = LogLines(locked);
  for (std::string& line : lines) line.erase(0, 24);
  std::vector<std::string> expected;
  for (const std::string& d : datagrams) expected.push_back(LineAfterStamp(port_, d));
  EXPECT_EQ(lines, expected);
  EXPECT_FALSE(fs::exists(ShmPath()));
}

// While the log folder cannot be written the ring fills; once it is full,
// what comes in is lost, and that is said instead of the lines waiting.
TEST_F(ServerRecoveryTest, AFullRingThatCannotBeWrittenSaysLinesAreLost) {
  const std::optional<Account> user = NobodyWhenRoot();
  if (!user) GTEST_SKIP() << "needs root, to run veltrad as nobody";
  // Without the overflow spool, which would keep them.
  const fs::path locked = StartWithALockedLogFolder(*user, "SpoolMB=0\r\n");
  ASSERT_TRUE(PumpUntil([&] { return UdpPortBound(port_); })) << Stderr();
  // Lines of about 8 KB: from the 130th on, each tick tries to write them
  // and fails; some 1,300 fill the ring.
  const std::string big(8000, 'x');
  ASSERT_TRUE(PumpUntil(
      [&] {
        for (int i = 0; i < 20; ++i) (void)sender_.SendTo(port_, big);
        return Stderr().find("lines are being lost") != std::string::npos;
      },
      60s))
      << Stderr();
  const std::string text = Stderr();
  EXPECT_EQ(Occurrences(text,
                        "veltrad: received lines are being lost: the receive ring is full and the log files "
                        "cannot be written\n"),
            1)
      << text;
  // While the ring had room they waited, and that was said first.
  EXPECT_LT(text.find("the received lines wait in memory"), text.find("lines are being lost")) << text;
  EXPECT_EQ(Terminate(server_process_), 0);
}

}  // namespace
