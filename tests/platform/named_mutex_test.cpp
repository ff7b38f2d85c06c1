/*
 * Tests a named mutex between processes: the test and a probe child look for the same name under a
 * temporary XDG_RUNTIME_DIR. The environment is set before the probe starts, since the child gets
 * its orders through it, and its report shows when it is ready.
 */
#include "platform/named_mutex.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "error_check.h"
#include "platform/child_process.h"
#include "platform/runtime_dir.h"
#include "probe.h"
#include "temp_dir.h"

namespace {

constexpr char kName[] = "veltrad_MUTEX";

class NamedMutexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("XDG_RUNTIME_DIR", tmp_.path().c_str(), 1);
    setenv("VELTRAD_PROBE_OUT", report_.c_str(), 1);
    unsetenv("VELTRAD_PROBE_MUTEX");
    setenv("VELTRAD_PROBE_WAIT", "1", 1);
  }
  void TearDown() override {
    // The guard matters: kill with pid 0 would signal the test's own process group.
    if (pid_ > 0) kill(pid_, SIGKILL);
    unsetenv("VELTRAD_PROBE_WAIT");
  }

  // Starts the probe and waits until it has reported (and so holds what it was told to take).
  std::map<std::string, std::string> StartProbe() {
    EXPECT_TRUE(Succeeded(platform::StartChildProcess(ProbePath(), pid_)));
    return WaitForProbeReport(report_);
  }

  TempDir tmp_;
  // Built from tmp_, so it must stay declared after it.
  std::string report_ = tmp_.file("report");
  int pid_ = 0;
};

TEST_F(NamedMutexTest, SecondStartRefusedWhileHolderLivesAndAdmittedAfterSigkill) {
  EXPECT_FALSE(platform::IsNamedMutexHeld(kName)) << "a name never created is not held";

  setenv("VELTRAD_PROBE_MUTEX", kName, 1);
  ASSERT_EQ(StartProbe()["mutex"], "0");

  EXPECT_TRUE(platform::IsNamedMutexHeld(kName));
  EXPECT_TRUE(platform::IsNamedMutexHeld(kName)) << "the query must not take the mutex itself";
  platform::NamedMutex second;
  EXPECT_EQ(platform::NamedMutex::Create(kName, second).code(), EWOULDBLOCK);
  EXPECT_FALSE(second.held());

  ASSERT_EQ(kill(pid_, SIGKILL), 0);
  // Polled, because kill returns before the kernel has ended the probe and dropped its lock.
  EXPECT_TRUE(WaitFor([] { return !platform::IsNamedMutexHeld(kName); }));
  ASSERT_TRUE(Succeeded(platform::NamedMutex::Create(kName, second)));
  EXPECT_TRUE(second.held());
  EXPECT_TRUE(platform::IsNamedMutexHeld(kName));

  // Assigning an empty mutex releases the one held.
  second = platform::NamedMutex();
  EXPECT_FALSE(platform::IsNamedMutexHeld(kName));
}

TEST_F(NamedMutexTest, StartedChildDoesNotInheritTheMutex) {
  platform::NamedMutex mine;
  ASSERT_TRUE(Succeeded(platform::NamedMutex::Create(kName, mine)));
  // SetUp cleared VELTRAD_PROBE_MUTEX, so this probe is not told to take the name itself.
  ASSERT_FALSE(StartProbe().empty());

  // Were the lock's descriptor inherited, the living child would keep it held.
  mine = platform::NamedMutex();
  EXPECT_FALSE(platform::IsNamedMutexHeld(kName));
  // Shows that the check above meant something: an ended child would have closed an inherited
  // descriptor anyway.
  EXPECT_FALSE(ProcessGone(pid_));
}

TEST_F(NamedMutexTest, RefusesARuntimeFolderOthersCanEnter) {
  std::string folder;
  ASSERT_TRUE(Succeeded(platform::EnsureRuntimeDir(folder)));
  // The folder must exist before its mode can be loosened; 0755 lets group and others enter.
  ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
  platform::NamedMutex mutex;
  EXPECT_EQ(platform::NamedMutex::Create(kName, mutex).code(), EPERM);
  EXPECT_FALSE(mutex.held());
}

}  // namespace
