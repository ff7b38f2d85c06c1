// Sustained traffic: more lines in one minute than the ring holds. The early
// flush must keep up, so the receiver's full test never drops a line, and the
// file gets every line once, in order.
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "common/names.h"
#include "log_fixture.h"
#include "server/core/server_engine.h"

using namespace server;

namespace {

// The receiver's side of a notification: it appends a batch, posts
// WM_FIFOMessage and goes on once the server has handled it, as the server's
// message queue serves one notification after the other.
class Notifications {
 public:
  void Post() {
    std::unique_lock lock(mutex_);
    ++posted_;
    cv_.notify_all();
    cv_.wait(lock, [this] { return handled_ == posted_; });
  }
  void Finish() {
    std::lock_guard lock(mutex_);
    finished_ = true;
    cv_.notify_all();
  }
  // The server's side: waits for the next notification; false once finished.
  bool Next() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [this] { return handled_ < posted_ || finished_; });
    return handled_ < posted_;
  }
  void Handled() {
    std::lock_guard lock(mutex_);
    ++handled_;
    cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  long posted_ = 0;
  long handled_ = 0;
  bool finished_ = false;
};

TEST_F(LogFilesTest, TwentyMegabytesInOneMinuteAllReachTheFileInOrder) {
  constexpr std::size_t kTotal = 24u << 20;
  constexpr std::size_t kBatch = 64u << 10;
  ServerEngine engine(settings_, trace_, clock_.AsClock());
  engine.AttachRing(ring_);
  clock_.Set(At(2026, 12, 15, 10, 15, 1));
  engine.Log().Start();

  Notifications notifications;
  unsigned lines = 0;
  unsigned dropped = 0;
  std::thread receiver([&] {
    std::size_t sent = 0;
    while (sent < kTotal) {
      for (std::size_t batch = 0; batch < kBatch; ++lines) {
        const std::string line = NumberedLine(lines, 100 + lines % 200);
        if (!WriteFifo(line, *ring_)) ++dropped;
        batch += line.size();
        sent += line.size();
      }
      notifications.Post();
    }
    notifications.Finish();
  });

  // The server's main thread: notifications, and a tick every 200 ms of a
  // clock that stays inside one minute, so no minute flush helps.
  long handled = 0;
  while (notifications.Next()) {
    engine.OnLinesWaiting(FIFO_MARKER1, FIFO_MARKER2);
    engine.DispText().Take();  // the display's share, not looked at here
    if (++handled % 8 == 0) {
      clock_.Set(clock_.Now() + kTick);
      engine.Tick();
    }
    notifications.Handled();
  }
  receiver.join();
  ASSERT_LT(clock_.Now(), At(2026, 12, 15, 10, 15, 31));
  EXPECT_TRUE(engine.FinalFlush().allWritten);

  EXPECT_EQ(dropped, 0u);
  const std::string file = LogText("log-2026-12-15.log");
  ASSERT_GT(file.size(), 20u << 20);
  std::size_t at = 0;
  for (unsigned k = 0; k < lines; ++k) {
    const std::string line = NumberedLine(k, 100 + k % 200);
    ASSERT_EQ(file.compare(at, line.size(), line), 0) << "line " << k << " is missing or out of order";
    at += line.size();
  }
  EXPECT_EQ(at, file.size());
}

}  // namespace
