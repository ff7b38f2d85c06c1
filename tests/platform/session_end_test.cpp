/*
 * Sends real signals to the test process and checks that SessionEndWatcher turns SIGTERM and
 * SIGHUP into logOff and SIGINT into interrupt, both delivered on the Qt main thread. Signal
 * dispositions belong to the whole process, so the second test checks that a second start is
 * refused and that the end of the watcher restores what was set before.
 */
#include "platform/session_end.h"

#include <cerrno>
#include <csignal>
#include <thread>

#include <QCoreApplication>
#include <QThread>
#include <gtest/gtest.h>
#include <unistd.h>

#include "error_check.h"
#include "pump_until.h"

namespace {

struct Received {
  int logOff = 0;
  int interrupt = 0;
  bool allOnMainThread = true;
};

TEST(SessionEndWatcherTest, SignalsArriveOnTheMainThreadAsLogOffOrInterrupt) {
  platform::SessionEndWatcher watcher;
  ASSERT_TRUE(Succeeded(watcher.start()));
  Received received;
  QThread* mainThread = QCoreApplication::instance()->thread();
  QObject::connect(&watcher, &platform::SessionEndWatcher::logOff, [&] {
    ++received.logOff;
    received.allOnMainThread &= QThread::currentThread() == mainThread;
  });
  QObject::connect(&watcher, &platform::SessionEndWatcher::interrupt, [&] {
    ++received.interrupt;
    received.allOnMainThread &= QThread::currentThread() == mainThread;
  });

  struct Case {
    int signo;
    int logOff;
    int interrupt;
  };
  // The counts are running totals, as received is not reset: SIGHUP brings logOff to 2.
  const Case cases[] = {{SIGTERM, 1, 0}, {SIGHUP, 2, 0}, {SIGINT, 2, 1}};
  for (const Case& c : cases) {
    // Sent from another thread, so the handler may run anywhere but the main thread.
    std::thread([signo = c.signo] { kill(getpid(), signo); }).join();
    EXPECT_TRUE(PumpUntil([&] { return received.logOff + received.interrupt == c.logOff + c.interrupt; }))
        << "signal " << c.signo;
    EXPECT_EQ(received.logOff, c.logOff) << "signal " << c.signo;
    EXPECT_EQ(received.interrupt, c.interrupt) << "signal " << c.signo;
  }
  EXPECT_TRUE(received.allOnMainThread);
}

TEST(SessionEndWatcherTest, OneWatcherAtATimeAndItsEndPutsBackTheDispositions) {
  struct sigaction previous {};
  // Ignoring the signal differs from the default, so a watcher that merely reset it to SIG_DFL
  // would be noticed.
  signal(SIGHUP, SIG_IGN);
  {
    platform::SessionEndWatcher first;
    ASSERT_TRUE(Succeeded(first.start()));
    platform::SessionEndWatcher second;
    EXPECT_EQ(second.start().code(), EBUSY);
    EXPECT_EQ(first.start().code(), EBUSY);
  }
  sigaction(SIGHUP, nullptr, &previous);
  EXPECT_EQ(previous.sa_handler, SIG_IGN);
  signal(SIGHUP, SIG_DFL);

  platform::SessionEndWatcher again;
  EXPECT_TRUE(Succeeded(again.start())) << "a new watcher may start once the first is gone";
}

}  // namespace
