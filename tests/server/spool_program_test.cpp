// The overflow spool with the real programs: veltrad (portable, so its state
// folder and the spool in it lie beside it) and its veltrad_rp, numbered
// lines over loopback at 20,000 a second, and the two things that fill the
// receive ring: a server that does not drain it (SIGSTOP) and a log folder
// that cannot be written. Every line sent reaches the day file once and in
// order; where the spool is too small, the loss is counted and said, and
// what is there is still in order, nothing twice.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <QProcess>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common/spool/spool_files.h"
#include "paced_sender.h"
#include "platform/unique_fd.h"
#include "receiver_test_support.h"
#include "server_program_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace receiver_test;
using namespace server_program;
using namespace std::chrono_literals;

// Big enough lines that the 10 MB ring fills in about a second at the rate.
constexpr std::size_t kPayload = 400;
constexpr int kRate = 20'000;

std::string Payload(int n) {
  char head[16];
  std::snprintf(head, sizeof head, "n=%07d ", n);
  std::string text(head);
  text.resize(kPayload, 'p');
  return text;
}

// The numbers of the log lines, each checked to be a whole line of the
// stream from `port`; -1 for a line that is not.
std::vector<int> Numbers(const std::vector<std::string>& lines, std::uint16_t port) {
  std::vector<int> numbers;
  for (const std::string& line : lines) {
    std::string payload;
    if (!SplitLine(line, std::to_string(port), payload) || payload.size() != kPayload || !payload.starts_with("n=")) {
      numbers.push_back(-1);
      continue;
    }
    numbers.push_back(std::stoi(payload.substr(2, 7)));
  }
  return numbers;
}

// Every number from 0 to sent - 1, once and in order.
::testing::AssertionResult AllInOrder(const std::vector<int>& numbers, int sent) {
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    if (numbers[i] != static_cast<int>(i)) {
      return ::testing::AssertionFailure()
             << "line " << i << " holds " << numbers[i] << "; " << numbers.size() << " lines of " << sent;
    }
  }
  if (numbers.size() != static_cast<std::size_t>(sent)) {
    return ::testing::AssertionFailure() << numbers.size() << " lines of " << sent;
  }
  return ::testing::AssertionSuccess();
}

// The numbers strictly increase: none twice, none out of order, none a broken line.
::testing::AssertionResult InOrder(const std::vector<int>& numbers) {
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    if (numbers[i] < 0 || (i > 0 && numbers[i] <= numbers[i - 1])) {
      return ::testing::AssertionFailure()
             << "line " << i << " holds " << numbers[i] << (i > 0 ? " after " + std::to_string(numbers[i - 1]) : "");
    }
  }
  return ::testing::AssertionSuccess();
}

// A TCP port on loopback that is free now (the kernel's pick, then let go).
std::uint16_t FreeTcpPort() {
  const platform::UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return 0;
  }
  return ntohs(address.sin_port);
}

class SpoolProgramTest : public ServerProgramTest {
 protected:
  std::string SpoolFolder() const { return (bin_ / "spool").string(); }
  std::vector<spool::PieceFile> Pieces(std::string_view suffix = spool::kPieceSuffix) const {
    std::vector<spool::PieceFile> pieces;
    (void)spool::ListPieces(SpoolFolder(), pieces, suffix);
    return pieces;
  }
  // Closed pieces of at least `bytes` in all wait in the spool.
  bool SpoolHolds(std::uint64_t bytes) {
    return PumpUntil([&] {
      std::uint64_t sum = 0;
      for (const spool::PieceFile& piece : Pieces()) sum += piece.size;
      return sum >= bytes;
    });
  }
  bool SpoolEmpty() const { return Pieces().empty() && Pieces(spool::kOpenSuffix).empty(); }
  void Signal(int signal) { ASSERT_EQ(kill(static_cast<pid_t>(server_process_.processId()), signal), 0); }
  // Lets the stream run on for `lines` more.
  bool SendsAnother(const PacedSender& stream, int lines) {
    const int until = stream.Sent() + lines;
    return PumpUntil([&] { return stream.Sent() >= until; });
  }
  // The line of number `n` reached the receiver: it is in the ring or in
  // a piece of the spool (a closed one, or the open one once written).
  bool Stored(int n) {
    const std::string line = Payload(n) + "\r\n";
    return PumpUntil([&] {
      if (RingText().find(line) != std::string::npos) return true;
      for (const std::string_view suffix : {spool::kPieceSuffix, spool::kOpenSuffix}) {
        for (const spool::PieceFile& piece : Pieces(suffix)) {
          if (ReadFile(SpoolFolder() + "/" + spool::PieceName(piece.number, suffix)).find(line) != std::string::npos) {
            return true;
          }
        }
      }
      return false;
    });
  }
  // The spool has ended while the stream runs: lines sent a moment ago are
  // in the ring again.
  bool SpoolEnded(const PacedSender& stream) {
    return PumpUntil([&] { return RingText().find(Payload(stream.Sent() - 200) + "\r\n") != std::string::npos; });
  }
  // The end of each run: the spool has ended with the stream still running,
  // the stream runs on a little and stops, its last line is stored, and the
  // server closes. The numbers of the day file's lines, or a failure.
  ::testing::AssertionResult EndTheRun(PacedSender& stream, std::vector<int>& numbers) {
    if (!SpoolEnded(stream)) return ::testing::AssertionFailure() << "the spool did not end\n" << Stderr();
    if (!SendsAnother(stream, 2'000)) return ::testing::AssertionFailure() << "the stream stopped";
    stream.Stop();
    if (!Stored(stream.Sent() - 1)) return ::testing::AssertionFailure() << "the last line was not stored";
    if (const int status = Terminate(server_process_); status != 0) {
      return ::testing::AssertionFailure() << "veltrad ended with " << status << "\n" << Stderr();
    }
    numbers = Numbers(LogLines(), port_);
    return ::testing::AssertionSuccess();
  }
  // Payload(0), Payload(1), ... over UDP at kRate a second.
  PacedSender Udp() {
    return PacedSender(kRate, [this](int n) { return sender_.SendTo(port_, Payload(n)); });
  }
};

TEST_F(SpoolProgramTest, AStoppedServerLosesNoLineAndTheSpoolEndsOnceItIsWritten) {
  WriteIni("");
  StartAndWaitForTheReceiver();
  PacedSender stream = Udp();
  ASSERT_TRUE(SendsAnother(stream, 2'000));
  Signal(SIGSTOP);
  // The ring is full and several pieces wait.
  ASSERT_TRUE(SpoolHolds(5 << 20)) << Stderr();
  Signal(SIGCONT);
  ASSERT_TRUE(SendsAnother(stream, 10'000));
  // The server wrote the pieces and the receiver went back to the ring
  // while the lines kept coming.
  std::vector<int> numbers;
  ASSERT_TRUE(EndTheRun(stream, numbers));
  EXPECT_EQ(stream.Failures(), 0);
  EXPECT_TRUE(AllInOrder(numbers, stream.Sent()));
  EXPECT_EQ(Stderr().find("lost"), std::string::npos) << Stderr();
  EXPECT_TRUE(SpoolEmpty());
}

TEST_F(SpoolProgramTest, ALogFolderThatCannotBeWrittenLosesNoLineAndSaysWhereTheyWait) {
  WriteIni("");
  StartAndWaitForTheReceiver();
  PacedSender stream = Udp();
  ASSERT_TRUE(SendsAnother(stream, 2'000));
  // A file in the folder's place: no day file can be opened there.
  const fs::path away = tmp_.path() / "logs.away";
  fs::rename(logs_, away);
  WriteFile(logs_.string(), "");
  ASSERT_TRUE(PumpUntil([&] { return Stderr().find("cannot write to log folder") != std::string::npos; }));
  ASSERT_TRUE(SpoolHolds(5 << 20)) << Stderr();
  fs::remove(logs_);
  fs::rename(away, logs_);
  ASSERT_TRUE(PumpUntil([&] { return Stderr().find("writing works again") != std::string::npos; })) << Stderr();
  ASSERT_TRUE(SendsAnother(stream, 10'000));
  std::vector<int> numbers;
  ASSERT_TRUE(EndTheRun(stream, numbers));
  EXPECT_TRUE(AllInOrder(numbers, stream.Sent()));
  // First they waited in the ring's memory, then in the spool; none was lost.
  const std::string text = Stderr();
  const std::size_t memory = text.find("(the received lines wait in memory)");
  const std::size_t spool = text.find("the received lines wait in the overflow spool " + SpoolFolder() + " now");
  EXPECT_NE(memory, std::string::npos) << text;
  EXPECT_NE(spool, std::string::npos) << text;
  EXPECT_LT(memory, spool) << text;
  EXPECT_EQ(text.find("lost"), std::string::npos) << text;
}

TEST_F(SpoolProgramTest, ASpoolTooSmallCountsAndSaysTheLossAndKeepsTheRestInOrder) {
  WriteIni("SpoolMB=2\r\n");
  StartAndWaitForTheReceiver();
  PacedSender stream = Udp();
  ASSERT_TRUE(SendsAnother(stream, 2'000));
  Signal(SIGSTOP);
  ASSERT_TRUE(PumpUntil([&] { return Stderr().find("received lines are lost") != std::string::npos; })) << Stderr();
  ASSERT_TRUE(SendsAnother(stream, 2'000));
  Signal(SIGCONT);
  ASSERT_TRUE(SendsAnother(stream, 10'000));
  std::vector<int> numbers;
  ASSERT_TRUE(EndTheRun(stream, numbers));
  EXPECT_TRUE(InOrder(numbers));
  ASSERT_LT(numbers.size(), static_cast<std::size_t>(stream.Sent()));
  const std::string lost = std::to_string(stream.Sent() - static_cast<int>(numbers.size()));
  const std::string text = Stderr();
  EXPECT_EQ(Occurrences(text, "veltrad_rp: received lines are lost: the receive ring is full and the overflow spool " +
                                  SpoolFolder() + " is full (2097152 bytes)\n"),
            1)
      << text;
  EXPECT_EQ(Occurrences(text, "veltrad_rp: " + lost + " lines received since veltrad_rp started were lost"), 1) << text;
  // The lines after the loss came in again once the spool had room.
  EXPECT_EQ(numbers.back(), stream.Sent() - 1);
}

TEST_F(SpoolProgramTest, TcpSendersIntoAFullRingGoOnIntoTheSpool) {
  const std::uint16_t tcpPort = FreeTcpPort();
  WriteIni("TcpReceive=1\r\nTcpPortNumber=" + std::to_string(tcpPort) + "\r\n");
  StartAndWaitForTheReceiver();
  platform::UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(tcpPort);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_TRUE(PumpUntil([&] { return connect(fd.get(), reinterpret_cast<sockaddr*>(&to), sizeof to) == 0; }));
  Signal(SIGSTOP);
  // 20 MB, twice the ring, written while nothing drains it: the receiver
  // must go on reading rather than hold the sender back.
  constexpr int kLines = 50'000;
  std::atomic<int> written{0};
  std::thread sender([&] {
    for (int n = 0; n < kLines; ++n) {
      const std::string message = Payload(n) + "\n";
      if (write(fd.get(), message.data(), message.size()) != static_cast<ssize_t>(message.size())) return;
      written.store(n + 1);
    }
  });
  const bool allWritten = PumpUntil([&] { return written.load() == kLines; });
  Signal(SIGCONT);
  sender.join();
  ASSERT_TRUE(allWritten) << written.load() << " of " << kLines << "\n" << Stderr();
  ASSERT_TRUE(Stored(kLines - 1)) << Stderr();
  fd.reset();
  EXPECT_EQ(Terminate(server_process_), 0);
  EXPECT_TRUE(AllInOrder(Numbers(LogLines(), tcpPort), kLines));
}

TEST_F(SpoolProgramTest, TheNextReceiverTakesOverThePiecesAKilledOneLeft) {
  WriteIni("");
  StartAndWaitForTheReceiver();
  const std::vector<int> first = ProcessesOf(receiver_);
  PacedSender stream = Udp();
  ASSERT_TRUE(SendsAnother(stream, 2'000));
  Signal(SIGSTOP);
  ASSERT_TRUE(SpoolHolds(2 << 20)) << Stderr();
  ASSERT_TRUE(PumpUntil([&] { return !Pieces(spool::kOpenSuffix).empty(); }));
  for (int pid : first) kill(pid, SIGKILL);
  ASSERT_TRUE(PumpUntil([&] { return ProcessesOf(receiver_) != first; }));
  // What the killed receiver kept: its closed pieces and the whole lines of
  // its open one.
  std::vector<int> kept;
  for (const std::string_view suffix : {spool::kPieceSuffix, spool::kOpenSuffix}) {
    for (const spool::PieceFile& piece : Pieces(suffix)) {
      const std::string text =
          ReadFile(SpoolFolder() + "/" + spool::PieceName(piece.number, suffix)).substr(0, piece.size);
      for (int n : Numbers(Lines(text.substr(0, spool::WholeLinesLength(text))), port_)) kept.push_back(n);
    }
  }
  ASSERT_FALSE(kept.empty());
  Signal(SIGCONT);
  // The server starts a new receiver, which takes the pieces over.
  ASSERT_TRUE(PumpUntil([&] {
    const std::vector<int> now = ProcessesOf(receiver_);
    return now.size() == 1 && now != first && UdpPortBound(port_);
  }));
  ASSERT_TRUE(SendsAnother(stream, 4'000));
  std::vector<int> numbers;
  ASSERT_TRUE(EndTheRun(stream, numbers));
  EXPECT_TRUE(InOrder(numbers));
  for (int n : kept) EXPECT_TRUE(std::binary_search(numbers.begin(), numbers.end(), n)) << n;
  EXPECT_EQ(numbers.back(), stream.Sent() - 1);
}

}  // namespace
