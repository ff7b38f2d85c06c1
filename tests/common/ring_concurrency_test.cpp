// The ring's memory ordering, proven with a writer and the two readers running
// at full speed at the same time: in two real processes, and in two threads
// of one process (where ThreadSanitizer can watch both sides).
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ring_fixture.h"

namespace {

// Line k: "L" + 8 digits + k % 61 filler letters + CR LF, so a cut, a merge
// or a stray byte shows in the line itself.
std::string LineFor(std::uint32_t k) {
  char head[16];
  std::snprintf(head, sizeof head, "L%08u ", k);
  std::string line(head);
  line.append(k % 61, static_cast<char>('a' + k % 26));
  line += "\r\n";
  return line;
}

// The receiver's loop. The ring guards only the log reader; a display reader
// that falls a lap behind loses that lap by design. To check the display
// reader's bytes too, this writer waits (the receiver never does) while a line
// would lap it. Lines refused because the log reader lags are dropped.
std::uint64_t WriteLines(TMMFIFO& ring, std::uint32_t count) {
  std::uint64_t dropped = 0;
  for (std::uint32_t k = 0; k < count; ++k) {
    const std::string line = LineFor(k);
    while (PendingDisp(ring) + static_cast<std::int32_t>(line.size()) >= FIFO_SIZE - 1) std::this_thread::yield();
    if (!WriteFifo(line, ring)) ++dropped;
  }
  return dropped;
}

// Checks what one reader drains: whole lines only, each once, in order.
class LineChecker {
 public:
  explicit LineChecker(const char* name) : name_(name) {}

  void Feed(const std::string& bytes) {
    partial_ += bytes;
    std::size_t start = 0;
    for (std::size_t end; (end = partial_.find("\r\n", start)) != std::string::npos; start = end + 2) {
      Check(partial_.substr(start, end + 2 - start));
      if (::testing::Test::HasFailure()) return;
    }
    partial_.erase(0, start);
  }

  std::uint64_t lines() const { return lines_; }
  const std::string& partial() const { return partial_; }

 private:
  void Check(const std::string& line) {
    unsigned k = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "L%8u ", &k), 1) << name_ << ": not a line: " << line.substr(0, 40);
    ASSERT_EQ(line, LineFor(k)) << name_ << ": line " << k << " is cut or mixed";
    ASSERT_TRUE(lines_ == 0 || k > last_) << name_ << ": line " << k << " after " << last_;
    last_ = k;
    ++lines_;
  }

  const char* name_;
  std::string partial_;
  std::uint64_t lines_ = 0;
  unsigned last_ = 0;
};

void DrainLog(TMMFIFO& ring, std::string& out) { ReadFifoLog(ring, out); }

// A log drain that gets only part of what it peeked to the file, as a flush
// that meets a full disk does: it commits the first half and keeps the rest
// in the ring for the next pass.
void PeekAndCommitHalf(TMMFIFO& ring, std::string& out) {
  const std::string peeked = TextOf(PeekFifoLog(ring));
  const std::size_t written = peeked.size() - peeked.size() / 2;
  out.append(peeked, 0, written);
  CommitFifoLog(ring, static_cast<std::int32_t>(written));
}

// Drains both readers until the writer is done. Now and then the log reader
// rests for a while, so the writer meets a full ring and drops lines.
template <typename WriterDone, typename LogDrain = decltype(&DrainLog)>
void DrainUntilDone(TMMFIFO& ring, LineChecker& disp, LineChecker& log, WriterDone writerDone,
                    LogDrain logDrain = &DrainLog) {
  using Clock = std::chrono::steady_clock;
  std::string buffer;
  Clock::time_point logRestsUntil{};
  for (int turn = 0;; ++turn) {
    const bool done = writerDone();  // read before the drains, so they see all
    buffer.clear();
    ReadFifoDisp(ring, buffer);
    disp.Feed(buffer);
    if (done || Clock::now() >= logRestsUntil) {
      do {  // once the writer is done, until nothing is left behind RP2
        buffer.clear();
        logDrain(ring, buffer);
        log.Feed(buffer);
      } while (done && !buffer.empty());
      if (turn % 2000 == 1999) logRestsUntil = Clock::now() + std::chrono::milliseconds(40);
    }
    if (done || ::testing::Test::HasFailure()) return;
  }
}

void ExpectAllAccountedFor(const LineChecker& disp, const LineChecker& log, std::uint64_t dropped,
                           std::uint32_t count) {
  EXPECT_EQ(log.lines() + dropped, count);
  EXPECT_EQ(disp.lines(), log.lines());
  EXPECT_EQ(log.partial(), "");
  EXPECT_EQ(disp.partial(), "");
}

TEST_F(RingTest, TwoProcessesMillionLinesWholeOnceInOrder) {
  constexpr std::uint32_t kCount = 1'000'000;
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The receiver's side: its own handle and view, found by name.
    close(pipeFds[0]);
    platform::FileMapping mapping;
    platform::MappedView view;
    if (!OpenFifoMapping(mapping).ok() || !MapFifoView(mapping, view).ok()) _exit(2);
    const std::uint64_t dropped = WriteLines(*FifoOf(view), kCount);
    _exit(write(pipeFds[1], &dropped, sizeof dropped) == sizeof dropped ? 0 : 3);
  }
  close(pipeFds[1]);

  LineChecker disp("RP1"), log("RP2");
  int status = 0;
  DrainUntilDone(*ring_, disp, log, [&] { return waitpid(child, &status, WNOHANG) == child; });
  if (HasFailure()) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    return;
  }
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  std::uint64_t dropped = 0;
  ASSERT_EQ(read(pipeFds[0], &dropped, sizeof dropped), static_cast<ssize_t>(sizeof dropped));
  close(pipeFds[0]);
  ExpectAllAccountedFor(disp, log, dropped, kCount);
  RecordProperty("dropped", std::to_string(dropped));
}

struct LogDrainCase {
  const char* name;
  void (*drain)(TMMFIFO& ring, std::string& out);
};

void PrintTo(const LogDrainCase& c, std::ostream* os) { *os << c.name; }

class RingThreadsTest : public RingTest, public ::testing::WithParamInterface<LogDrainCase> {};

TEST_P(RingThreadsTest, LinesWholeOnceInOrder) {
  constexpr std::uint32_t kCount = 200'000;
  std::atomic<bool> finished{false};
  std::uint64_t dropped = 0;
  std::thread writer([&] {
    dropped = WriteLines(*ring_, kCount);
    finished.store(true, std::memory_order_release);
  });
  LineChecker disp("RP1"), log(GetParam().name);
  DrainUntilDone(
      *ring_, disp, log, [&] { return finished.load(std::memory_order_acquire); }, GetParam().drain);
  writer.join();
  ExpectAllAccountedFor(disp, log, dropped, kCount);
}

INSTANTIATE_TEST_SUITE_P(LogDrains, RingThreadsTest,
                         ::testing::Values(LogDrainCase{"ReadFifoLog", &DrainLog},
                                           LogDrainCase{"PeekAndCommitHalf", &PeekAndCommitHalf}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
