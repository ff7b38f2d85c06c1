#include "platform/child_process.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include "error_check.h"
#include "platform/unique_fd.h"
#include "probe.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Runs each test in its own current folder and puts the parent's signal
// state back afterwards.
class ChildProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previousFolder_ = fs::current_path();
    fs::current_path(tmp_.path());
    setenv("VELTRAD_PROBE_OUT", report_.c_str(), 1);
    unsetenv("VELTRAD_PROBE_MUTEX");
    unsetenv("VELTRAD_PROBE_WAIT");
    sigaction(SIGHUP, nullptr, &previousHup_);
    pthread_sigmask(SIG_SETMASK, nullptr, &previousMask_);
  }
  void TearDown() override {
    fs::current_path(previousFolder_);
    sigaction(SIGHUP, &previousHup_, nullptr);
    pthread_sigmask(SIG_SETMASK, &previousMask_, nullptr);
  }

  TempDir tmp_;
  std::string report_ = tmp_.file("report");
  fs::path previousFolder_;
  struct sigaction previousHup_ {};
  sigset_t previousMask_{};
};

TEST_F(ChildProcessTest, ChildGetsEnvironmentAndFolderButNoDescriptorsOrSignalStateAndIsReaped) {
  const std::string token = "token-" + std::to_string(getpid());
  setenv("VELTRAD_PROBE_TOKEN", token.c_str(), 1);
  // A descriptor opened without close-on-exec, as a careless library might.
  platform::UniqueFd leaky(open("/dev/null", O_RDONLY));
  ASSERT_TRUE(leaky.valid());
  // Signal state a parent sets up for its own handling.
  signal(SIGHUP, SIG_IGN);
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &term, nullptr);

  int pid = 0;
  ASSERT_TRUE(Succeeded(platform::StartChildProcess(ProbePath(), pid)));
  EXPECT_GT(pid, 0);
  auto report = WaitForProbeReport(report_);

  EXPECT_EQ(report["argc"], "1");
  EXPECT_EQ(report["cwd"], tmp_.path().string());
  EXPECT_EQ(report["token"], token);
  EXPECT_EQ(report["fds"], "");
  EXPECT_EQ(report["sigterm_blocked"], "0");
  EXPECT_EQ(report["sighup_ignored"], "0");
  EXPECT_TRUE(WaitFor([&] { return ProcessGone(pid); })) << "the ended child was not reaped";
}

TEST_F(ChildProcessTest, ArgumentsArriveAsGivenWithNoShellBetween) {
  const std::vector<std::string> args = {"--tls-cert", "/home/a user/my cert.pem", "", "$HOME;*", "--tcp-port"};
  int pid = 0;
  ASSERT_TRUE(Succeeded(platform::StartChildProcess(ProbePath(), args, pid)));
  auto report = WaitForProbeReport(report_);
  EXPECT_EQ(report["argc"], std::to_string(args.size() + 1));
  for (std::size_t i = 0; i < args.size(); ++i) EXPECT_EQ(report["arg" + std::to_string(i + 1)], args[i]) << i;
}

// Another process's command line, as the kernel keeps it, comes back as it
// was given: empty arguments and spaces included.
TEST_F(ChildProcessTest, ArgumentsOfARunningProcessAreReadBackAsGiven) {
  const std::vector<std::string> args = {"--tls-cert", "/home/a user/my cert.pem", "", "$HOME;*", ""};
  setenv("VELTRAD_PROBE_WAIT", "1", 1);
  int pid = 0;
  ASSERT_TRUE(Succeeded(platform::StartChildProcess(ProbePath(), args, pid)));
  unsetenv("VELTRAD_PROBE_WAIT");
  WaitForProbeReport(report_);  // it runs the probe by now
  std::vector<std::string> read;
  EXPECT_TRUE(Succeeded(platform::ProcessArguments(pid, read)));
  kill(pid, SIGKILL);
  ASSERT_EQ(read.size(), args.size() + 1);
  EXPECT_EQ(fs::path(read[0]).filename(), fs::path(ProbePath()).filename());
  EXPECT_EQ(std::vector<std::string>(read.begin() + 1, read.end()), args);

  ASSERT_TRUE(WaitFor([&] { return ProcessGone(pid); }));
  const platform::Error gone = platform::ProcessArguments(pid, read);
  EXPECT_EQ(gone.code(), ENOENT);
  EXPECT_STREQ(gone.call(), "open");
  EXPECT_TRUE(read.empty());
}

// A file mapped is told by the file itself: not by a name that now stands
// for another file, and no longer once unmapped.
TEST_F(ChildProcessTest, AProcessMapsAFileWhileItsViewLastsWhateverItsNameBecomes) {
  const std::string path = tmp_.file("mapped");
  std::ofstream(path) << std::string(4096, 'x');
  const platform::UniqueFd file(open(path.c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_TRUE(file.valid());
  bool maps = true;
  ASSERT_TRUE(Succeeded(platform::ProcessMapsFile(getpid(), file.get(), maps)));
  EXPECT_FALSE(maps);

  void* view = mmap(nullptr, 4096, PROT_READ, MAP_SHARED, file.get(), 0);
  ASSERT_NE(view, MAP_FAILED);
  // Its name now stands for another file, which nobody maps.
  fs::rename(path, tmp_.file("moved"));
  std::ofstream(path) << "another";
  const platform::UniqueFd other(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(Succeeded(platform::ProcessMapsFile(getpid(), file.get(), maps)));
  EXPECT_TRUE(maps);
  ASSERT_TRUE(Succeeded(platform::ProcessMapsFile(getpid(), other.get(), maps)));
  EXPECT_FALSE(maps);

  munmap(view, 4096);
  ASSERT_TRUE(Succeeded(platform::ProcessMapsFile(getpid(), file.get(), maps)));
  EXPECT_FALSE(maps);
}

TEST_F(ChildProcessTest, StartsOnlyAProgramNamedByItsFullPath) {
  // A program of that name in the current folder and on the search path is not used.
  const std::string impostor = tmp_.file("impostor_probe");
  std::ofstream(impostor) << "#!/bin/sh\ntouch " << tmp_.file("impostor_ran") << "\n";
  fs::permissions(impostor, fs::perms::owner_all);
  const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  setenv("PATH", (tmp_.path().string() + ":" + oldPath).c_str(), 1);

  int pid = 0;
  for (const char* path : {"impostor_probe", "./impostor_probe", "", "/", "/usr/bin/..", "/usr/bin/."}) {
    EXPECT_EQ(platform::StartChildProcess(path, pid).code(), EINVAL) << path;
  }
  EXPECT_EQ(platform::StartChildProcess(ProbePath() + "-missing", pid).code(), ENOENT);
  setenv("PATH", oldPath.c_str(), 1);
  EXPECT_FALSE(fs::exists(tmp_.file("impostor_ran")));
}

// A setup's environment entries replace the variables of their names and
// come besides the rest; its own group makes the child the leader of one.
TEST_F(ChildProcessTest, SetupReplacesEnvironmentVariablesAndGivesTheChildItsOwnGroup) {
  setenv("VELTRAD_PROBE_TOKEN", "the parent's", 1);
  platform::ChildSetup setup;
  setup.environment = {"VELTRAD_PROBE_TOKEN=the setup's = with $(signs)", "VELTRAD_PROBE_WAIT=1"};
  setup.ownGroup = true;
  int pid = 0;
  std::shared_ptr<const platform::ChildStatus> status;
  ASSERT_TRUE(Succeeded(platform::StartChildProcess(ProbePath(), {}, setup, pid, &status)));
  auto report = WaitForProbeReport(report_);  // it waits after the report until killed
  EXPECT_EQ(report["token"], "the setup's = with $(signs)");
  EXPECT_EQ(getpgid(pid), pid);
  ASSERT_TRUE(Succeeded(platform::SignalChildGroup(pid, SIGTERM)));
  ASSERT_TRUE(WaitFor([&] { return status->end().has_value(); }));
  EXPECT_EQ(status->end()->signal, SIGTERM);
  EXPECT_EQ(platform::SignalChildGroup(pid, SIGTERM).code(), ESRCH);

  for (const char* entry : {"NO_EQUALS", "=value"}) {
    setup.environment = {entry};
    EXPECT_EQ(platform::StartChildProcess(ProbePath(), {}, setup, pid).code(), EINVAL) << entry;
  }
}

// The server watches its receiver through the status: how it ended, by
// exit or by a signal, is there once the child has been reaped.
TEST_F(ChildProcessTest, StatusTellsHowTheChildEnded) {
  std::shared_ptr<const platform::ChildStatus> status;
  int pid = 0;
  unsetenv("VELTRAD_PROBE_OUT");  // the probe then ends at once with status 2
  ASSERT_TRUE(Succeeded(platform::StartChildProcess(ProbePath(), pid, &status)));
  ASSERT_NE(status, nullptr);
  ASSERT_TRUE(WaitFor([&] { return status->end().has_value(); }));
  EXPECT_TRUE(status->end()->exited);
  EXPECT_EQ(status->end()->code, 2);
  EXPECT_EQ(platform::ChildStatus::Describe(*status->end()), "exit status 2");

  setenv("VELTRAD_PROBE_OUT", report_.c_str(), 1);
  setenv("VELTRAD_PROBE_WAIT", "1", 1);
  ASSERT_TRUE(Succeeded(platform::StartChildProcess(ProbePath(), pid, &status)));
  WaitForProbeReport(report_);
  EXPECT_FALSE(status->end().has_value()) << "a running child has no end";
  ASSERT_EQ(kill(pid, SIGKILL), 0);
  ASSERT_TRUE(WaitFor([&] { return status->end().has_value(); }));
  EXPECT_FALSE(status->end()->exited);
  EXPECT_EQ(status->end()->signal, SIGKILL);
  EXPECT_EQ(platform::ChildStatus::Describe(*status->end()).rfind("signal 9 (", 0), 0u);
}

}  // namespace
