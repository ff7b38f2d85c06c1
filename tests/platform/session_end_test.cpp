/*
 * Checks that SessionEndWatcher turns SIGTERM, SIGHUP and SIGINT into Qt signals on the main
 * thread, and that it owns the process's signal dispositions only while it lives. The first test
 * sends real signals to its own process and pumps events until the counters add up, once for each
 * meaning of a hang-up. The second covers competing watchers and the clean-up, using scopes to end
 * one before the next starts.
 */
#include "platform/session_end.h"

#include <cerrno>
#include <csignal>
#include <string>
#include <thread>

#include <QCoreApplication>
#include <QThread>
#include <gtest/gtest.h>
#include <unistd.h>

#include "error_check.h"
#include "pump_until.h"

namespace {

// Running totals, not reset between signals; a single call on another thread leaves
// allOnMainThread false for good.
struct Received {
  int logOff = 0;
  int interrupt = 0;
  int reload = 0;
  bool allOnMainThread = true;
};

struct HangUpCase {
  const char* name;
  platform::HangUp hangUp;
  int hupLogOff;  // what SIGHUP adds to logOff and to reload
  int hupReload;
};

class SessionEndSignals : public ::testing::TestWithParam<HangUpCase> {};

TEST_P(SessionEndSignals, ArriveOnTheMainThreadAsLogOffInterruptOrReload) {
  platform::SessionEndWatcher watcher(nullptr, GetParam().hangUp);
  ASSERT_TRUE(Succeeded(watcher.start()));
  Received received;
  QThread* mainThread = QCoreApplication::instance()->thread();
  const auto count = [&](int& counter) {
    return [&] {
      ++counter;
      received.allOnMainThread &= QThread::currentThread() == mainThread;
    };
  };
  // Without a receiver object the function runs directly in the emitting thread, so the thread
  // check shows where the watcher emits.
  QObject::connect(&watcher, &platform::SessionEndWatcher::logOff, count(received.logOff));
  QObject::connect(&watcher, &platform::SessionEndWatcher::interrupt, count(received.interrupt));
  QObject::connect(&watcher, &platform::SessionEndWatcher::reload, count(received.reload));

  struct Case {
    int signo;
    int logOff;
    int interrupt;
    int reload;
  };
  const int hupLogOff = GetParam().hupLogOff;
  const int hupReload = GetParam().hupReload;
  // Expected totals after each signal, as logOff, interrupt, reload. EndsSession gives 1,0,0 then
  // 2,0,0 then 2,1,0; Reloads gives 1,0,0 then 1,0,1 then 1,1,1.
  const Case cases[] = {
      {SIGTERM, 1, 0, 0}, {SIGHUP, 1 + hupLogOff, 0, hupReload}, {SIGINT, 1 + hupLogOff, 1, hupReload}};
  for (const Case& c : cases) {
    // Sent from another thread, so the handler may run anywhere but the main thread.
    std::thread([signo = c.signo] { kill(getpid(), signo); }).join();
    EXPECT_TRUE(PumpUntil([&] {
      return received.logOff + received.interrupt + received.reload == c.logOff + c.interrupt + c.reload;
    })) << "signal "
        << c.signo;
    EXPECT_EQ(received.logOff, c.logOff) << "signal " << c.signo;
    EXPECT_EQ(received.interrupt, c.interrupt) << "signal " << c.signo;
    EXPECT_EQ(received.reload, c.reload) << "signal " << c.signo;
  }
  EXPECT_TRUE(received.allOnMainThread);
}

INSTANTIATE_TEST_SUITE_P(HangUp, SessionEndSignals,
                         ::testing::Values(HangUpCase{"EndsSession", platform::HangUp::EndsSession, 1, 0},
                                           HangUpCase{"Reloads", platform::HangUp::Reloads, 0, 1}),
                         [](const ::testing::TestParamInfo<HangUpCase>& info) { return std::string(info.param.name); });

TEST(SessionEndWatcherTest, OneWatcherAtATimeAndItsEndPutsBackTheDispositions) {
  struct sigaction previous {};
  // Ignoring differs from the default, so the check below can tell restoring the earlier
  // disposition from resetting it.
  signal(SIGHUP, SIG_IGN);
  {
    platform::SessionEndWatcher first;
    ASSERT_TRUE(Succeeded(first.start()));
    platform::SessionEndWatcher second;
    EXPECT_EQ(second.start().code(), EBUSY);
    EXPECT_EQ(first.start().code(), EBUSY);
  }
  // A null new action only reads the current disposition.
  sigaction(SIGHUP, nullptr, &previous);
  EXPECT_EQ(previous.sa_handler, SIG_IGN);
  signal(SIGHUP, SIG_DFL);

  platform::SessionEndWatcher again;
  EXPECT_TRUE(Succeeded(again.start())) << "a new watcher may start once the first is gone";
}

}  // namespace
