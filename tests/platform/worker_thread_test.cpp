// The worker thread and its hand-overs to the owner (main) thread. A
// deadlock shows as a test that never ends; the data the tests share between
// the threads is plain on purpose, so that ThreadSanitizer sees whether a
// hand-over really orders the two threads.
#include "platform/worker_thread.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <gtest/gtest.h>

#include "platform/auto_reset_event.h"
#include "pump_until.h"

namespace {

using platform::WorkerThread;

// Waits for another thread without running the main thread's events, so
// that a hand-over stays waiting. False after a long limit, against a hang.
template <typename Done>
bool WaitWithoutEvents(Done done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

// Runs whatever is queued to the main thread, as its event loop would later.
void RunQueuedEvents() {
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
}

TEST(WorkerThreadTest, HandOversRunOnTheOwnerThreadInOrderAndTheBodySeesTheirWork) {
  constexpr int kCount = 50;
  const std::thread::id owner = std::this_thread::get_id();
  std::vector<int> order;       // owner thread
  bool allOnOwner = true;       // owner thread
  std::vector<int> seenByBody;  // body
  std::atomic<bool> bodyDone{false};
  WorkerThread worker([&](WorkerThread& self) {
    for (int k = 0; k < kCount; ++k) {
      int result = -1;
      const bool ran = self.Synchronize([&] {
        order.push_back(k);
        allOnOwner &= std::this_thread::get_id() == owner;
        result = k * 10;
      });
      seenByBody.push_back(ran ? result : -2);
    }
    bodyDone = true;
  });
  ASSERT_TRUE(PumpUntil([&] { return bodyDone.load(); }));
  worker.Join();

  std::vector<int> expectedOrder;
  std::vector<int> expectedSeen;
  for (int k = 0; k < kCount; ++k) {
    expectedOrder.push_back(k);
    expectedSeen.push_back(k * 10);
  }
  EXPECT_EQ(order, expectedOrder);
  EXPECT_TRUE(allOnOwner);
  EXPECT_EQ(seenByBody, expectedSeen);
  EXPECT_FALSE(worker.StopRequested());
}

TEST(WorkerThreadTest, JoinRunsTheHandOversWithoutTheEventLoopAndEachRunsOnce) {
  const std::thread::id owner = std::this_thread::get_id();
  int runs = 0;  // owner thread
  bool allOnOwner = true;
  std::vector<bool> results;
  auto worker = std::make_unique<WorkerThread>([&](WorkerThread& self) {
    for (int k = 0; k < 3; ++k) {
      results.push_back(self.Synchronize([&] {
        ++runs;
        allOnOwner &= std::this_thread::get_id() == owner;
      }));
    }
  });
  worker->Join();  // the body ends by itself after its third hand-over
  EXPECT_EQ(runs, 3);
  EXPECT_TRUE(allOnOwner);
  EXPECT_EQ(results, (std::vector<bool>{true, true, true}));

  // The events queued with the hand-over that Join ran find nothing to run,
  // neither while the object lives nor after it is gone.
  RunQueuedEvents();
  worker->Join();  // a second Join returns at once
  worker.reset();
  RunQueuedEvents();
  EXPECT_EQ(runs, 3);
}

TEST(WorkerThreadTest, DestroyedWhileTheBodyWaitsInAHandOverCancelsItWithoutDeadlock) {
  bool ran = false;  // owner thread, if ever
  std::vector<bool> results;
  auto worker = std::make_unique<WorkerThread>([&](WorkerThread& self) {
    results.push_back(self.Synchronize([&] { ran = true; }));
    // Once stopped, no hand-over waits at all.
    results.push_back(self.Synchronize([&] { ran = true; }));
  });
  // The main thread runs no events: the body now waits for it, and the main
  // thread waits for the body in the destructor.
  ASSERT_TRUE(WaitWithoutEvents([&] { return worker->HandOverWaiting(); }));
  worker.reset();
  RunQueuedEvents();
  EXPECT_FALSE(ran);
  EXPECT_EQ(results, (std::vector<bool>{false, false}));
}

TEST(WorkerThreadTest, StopFromAnotherThreadCancelsTheWaitingHandOver) {
  bool ran = false;
  std::optional<bool> result;
  std::atomic<bool> bodyDone{false};
  WorkerThread worker([&](WorkerThread& self) {
    result = self.Synchronize([&] { ran = true; });
    bodyDone = true;
  });
  ASSERT_TRUE(WaitWithoutEvents([&] { return worker.HandOverWaiting(); }));
  std::thread([&] { worker.RequestStop(); }).join();
  ASSERT_TRUE(WaitWithoutEvents([&] { return bodyDone.load(); }));
  RunQueuedEvents();  // the cancelled hand-over's event
  worker.Join();
  EXPECT_FALSE(ran);
  EXPECT_EQ(result, false);
  EXPECT_TRUE(worker.StopRequested());
}

TEST(WorkerThreadTest, HandOverRunningWhenTheStopComesFinishes) {
  bool finished = false;  // owner thread
  int laterRuns = 0;
  std::vector<bool> results;
  std::atomic<bool> bodyDone{false};
  WorkerThread worker([&](WorkerThread& self) {
    results.push_back(self.Synchronize([&] {
      self.RequestStop();  // on the owner thread, from inside the hand-over
      finished = true;
    }));
    results.push_back(self.Synchronize([&] { ++laterRuns; }));
    bodyDone = true;
  });
  ASSERT_TRUE(PumpUntil([&] { return bodyDone.load(); }));
  worker.Join();
  EXPECT_TRUE(finished);
  EXPECT_EQ(laterRuns, 0);
  EXPECT_EQ(results, (std::vector<bool>{true, false}));
}

TEST(WorkerThreadTest, StopRequestedByTheBodyItself) {
  bool ran = false;
  bool stopSeen = false;
  std::optional<bool> result;
  WorkerThread worker([&](WorkerThread& self) {
    self.RequestStop();
    self.RequestStop();  // a second request changes nothing
    stopSeen = self.StopRequested();
    result = self.Synchronize([&] { ran = true; });
  });
  worker.Join();
  RunQueuedEvents();
  EXPECT_TRUE(stopSeen);
  EXPECT_EQ(result, false);
  EXPECT_FALSE(ran);
  EXPECT_TRUE(worker.StopRequested());
}

TEST(WorkerThreadTest, ExceptionFromAHandOverIsThrownInTheBody) {
  std::string caught;
  std::optional<bool> next;
  WorkerThread worker([&](WorkerThread& self) {
    try {
      self.Synchronize([] { throw std::runtime_error("from the owner"); });
    } catch (const std::runtime_error& e) {
      caught = e.what();
    }
    next = self.Synchronize([] {});  // the failed one left nothing behind
  });
  worker.Join();
  EXPECT_EQ(caught, "from the owner");
  EXPECT_EQ(next, true);
}

// Lives that never hand anything over.
TEST(WorkerThreadTest, DestroyedWithoutAnyHandOver) {
  {
    WorkerThread worker([](WorkerThread&) {});  // may still be starting
  }
  {
    WorkerThread worker([](WorkerThread&) {});
    worker.Join();
  }
  // A body that waits on something of its own is woken by the caller, after
  // the stop so that it sees it.
  platform::AutoResetEvent wake;
  bool stopSeen = false;
  {
    WorkerThread worker([&](WorkerThread& self) {
      wake.Wait();
      stopSeen = self.StopRequested();
    });
    ASSERT_TRUE(WaitWithoutEvents([&] { return wake.HasWaiter(); }));
    worker.RequestStop();
    wake.Set();
  }
  EXPECT_TRUE(stopSeen);
  EXPECT_THROW(WorkerThread(WorkerThread::Body{}), std::invalid_argument);
}

// Many short lives, each stopped at some point of its hand-overs: while one
// waits, while one runs or between two. Each hand-over the body was told ran
// did run once, and none runs after its object is gone.
TEST(WorkerThreadTest, RepeatedStartAndStop) {
  for (int life = 0; life < 200; ++life) {
    int runs = 0;          // owner thread
    int reportedRuns = 0;  // body
    {
      WorkerThread worker([&](WorkerThread& self) {
        while (self.Synchronize([&] { ++runs; })) ++reportedRuns;
      });
      for (int k = 0; k < life % 5; ++k) QCoreApplication::processEvents();
    }
    RunQueuedEvents();
    ASSERT_EQ(runs, reportedRuns) << "life " << life;
  }
}

}  // namespace
