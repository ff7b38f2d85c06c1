// Window messages between two real processes: this test process sends, and
// window_host (a separate program) owns the window.
#include "platform/window_messages.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QEventLoop>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "error_check.h"
#include "platform/window_endpoint.h"
#include "platform/window_wire.h"
#include "pump_until.h"
#include "temp_dir.h"
#include "window_host_messages.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using platform::LRESULT;
using platform::Window;

constexpr uid_t kNobody = 65534;

class WindowMessagesTest : public ::testing::Test {
 protected:
  void SetUp() override { setenv("XDG_RUNTIME_DIR", tmp_.path().c_str(), 1); }

  void TearDown() override {
    for (pid_t pid : children_) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }

  // Starts window_host; its stderr goes to `stderr_path` when one is given.
  pid_t StartHost(const char* class_name, const char* caption, const std::string& stderr_path = {}) {
    char* argv[] = {const_cast<char*>(WINDOW_HOST_PATH), const_cast<char*>(class_name), const_cast<char*>(caption),
                    nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!stderr_path.empty()) {
      posix_spawn_file_actions_addopen(&actions, 2, stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    pid_t pid = 0;
    EXPECT_EQ(posix_spawn(&pid, WINDOW_HOST_PATH, &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    children_.push_back(pid);
    return pid;
  }

  // Ends a child of ours now, and reaps it.
  void KillChild(pid_t pid) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    std::erase(children_, pid);
  }

  // The host's window, once the host has started listening.
  static Window WaitForWindow(const char* class_name, const char* caption) {
    Window window;
    EXPECT_TRUE(PumpUntil([&] { return platform::FindWindow(class_name, caption, window).ok(); }))
        << class_name << " / " << caption << " never appeared";
    return window;
  }

  // A host that is alive but stopped: it reads and answers nothing until SIGCONT.
  pid_t StartStoppedHost(Window& window) {
    const pid_t host = StartHost("Tstopped", "stopped");
    window = WaitForWindow("Tstopped", "stopped");
    EXPECT_EQ(kill(host, SIGSTOP), 0);
    return host;
  }

  // Queues kSequence messages 0 .. count-1, each with `completion`.
  static void QueueSequence(Window& window, long count, const platform::SendAsyncProc& completion) {
    for (long i = 0; i < count; ++i) {
      ASSERT_TRUE(Succeeded(platform::SendMessageCallback(window, window_host::kSequence, i, 0, completion)))
          << "message " << i;
    }
  }

  static LRESULT Send(Window& window, std::uint32_t msg, platform::WPARAM wParam = 0, platform::LPARAM lParam = 0) {
    LRESULT result = -12345;
    EXPECT_TRUE(Succeeded(platform::SendMessage(window, msg, wParam, lParam, result, 10s)));
    return result;
  }

  static std::string SocketPath(const char* class_name, const char* caption) {
    std::string path;
    EXPECT_TRUE(Succeeded(platform::wire::WindowSocketPath(class_name, caption, path)));
    return path;
  }

  TempDir tmp_;
  std::vector<pid_t> children_;
};

TEST_F(WindowMessagesTest, FindsWindowOfAnotherProcessOnlyByItsClassAndCaption) {
  StartHost("Tveltrad_form", "veltrad");
  Window window = WaitForWindow("Tveltrad_form", "veltrad");
  ASSERT_TRUE(window);
  EXPECT_EQ(Send(window, window_host::kAdd, 5, 7), 12);

  const std::pair<const char*, const char*> others[] = {
      {"Tveltrad_form", "veltrad_rp"}, {"Tveltrad_rp_form", "veltrad"}, {"veltrad", "Tveltrad_form"},
      {"Tveltrad_form", ""},           {"Tveltrad_form", "VELTRAD"},
  };
  for (const auto& [class_name, caption] : others) {
    Window other;
    EXPECT_EQ(platform::FindWindow(class_name, caption, other).code(), ENOENT) << class_name << " / " << caption;
    EXPECT_FALSE(other);
  }
}

TEST_F(WindowMessagesTest, SocketNamesAreDistinctAndStayInTheRuntimeFolder) {
  const std::string folder = tmp_.file("veltrad") + "/";
  EXPECT_EQ(SocketPath("Tveltrad_form", "veltrad"), folder + "window.Tveltrad_form.veltrad");
  EXPECT_EQ(SocketPath("../x", "a b"), folder + "window.%2E%2E%2Fx.a%20b");
  EXPECT_EQ(SocketPath("\xE3\x81", "%"), folder + "window.%E3%81.%25");
  EXPECT_NE(SocketPath("a.b", "c"), SocketPath("a", "b.c"));

  std::string path;
  EXPECT_EQ(platform::wire::WindowSocketPath(std::string(120, 'x'), "c", path).code(), ENAMETOOLONG);
  Window window;
  EXPECT_EQ(platform::FindWindow(std::string(120, 'x'), "c", window).code(), ENAMETOOLONG);
}

TEST_F(WindowMessagesTest, SendMessageReturnsOnlyAfterTheHandlerRanOnTheOwnersMainThread) {
  StartHost("Tsleepy", "sleepy");
  Window window = WaitForWindow("Tsleepy", "sleepy");
  const auto start = Clock::now();
  EXPECT_EQ(Send(window, window_host::kSleep, 200), 1) << "handler ran off the main thread";
  EXPECT_GE(Clock::now() - start, 200ms);
}

TEST_F(WindowMessagesTest, SendMessageCallbackReturnsAtOnceAndCompletesLaterOnTheCallersMainThread) {
  StartHost("Tsleepy", "sleepy");
  Window window = WaitForWindow("Tsleepy", "sleepy");
  bool in_call = false;
  bool completed = false;
  bool completed_inside_call = false;
  bool completed_on_main_thread = false;
  std::uint32_t completed_msg = 0;
  LRESULT completed_result = 0;

  in_call = true;
  const auto start = Clock::now();
  ASSERT_TRUE(Succeeded(
      platform::SendMessageCallback(window, window_host::kSleep, 300, 0, [&](std::uint32_t msg, LRESULT result) {
        completed = true;
        completed_inside_call = in_call;
        completed_on_main_thread = gettid() == getpid();
        completed_msg = msg;
        completed_result = result;
      })));
  const auto call_time = Clock::now() - start;
  in_call = false;
  EXPECT_LT(call_time, 300ms) << "the call waited for the handler";
  EXPECT_FALSE(completed);

  ASSERT_TRUE(PumpUntil([&] { return completed; }));
  EXPECT_FALSE(completed_inside_call);
  EXPECT_TRUE(completed_on_main_thread);
  EXPECT_EQ(completed_msg, window_host::kSleep);
  EXPECT_EQ(completed_result, 1) << "handler ran off the main thread";
}

TEST_F(WindowMessagesTest, ManyCallbacksInOneTurnEachGetTheirOwnHandlerCallAndCompletionInOrder) {
  StartHost("Tbusy", "busy");
  Window window = WaitForWindow("Tbusy", "busy");
  // More than one write's worth, so both the end-of-turn flush and the flush
  // of a full buffer take part.
  constexpr long kCount = 20000;
  std::vector<LRESULT> results;
  QueueSequence(window, kCount, [&results](std::uint32_t, LRESULT result) { results.push_back(result); });
  ASSERT_TRUE(PumpUntil([&] { return results.size() >= kCount; })) << results.size() << " completions";
  for (long i = 0; i < kCount; ++i) ASSERT_EQ(results[i], i) << "completion " << i;
  EXPECT_EQ(Send(window, window_host::kSequenceCount), kCount);
  QCoreApplication::processEvents();
  EXPECT_EQ(results.size(), static_cast<std::size_t>(kCount)) << "a completion ran twice";
}

TEST_F(WindowMessagesTest, SendMessageIsHandledAfterCallbacksQueuedBeforeIt) {
  StartHost("Tbusy", "busy");
  Window window = WaitForWindow("Tbusy", "busy");
  int completions = 0;
  QueueSequence(window, 100, [&](std::uint32_t, LRESULT) { ++completions; });
  EXPECT_EQ(Send(window, window_host::kSequenceCount), 100);
  EXPECT_EQ(completions, 0) << "completions ran inside SendMessage";
  EXPECT_TRUE(PumpUntil([&] { return completions == 100; }));
}

TEST_F(WindowMessagesTest, SetForegroundWindowReachesTheOwnersHandler) {
  StartHost("Tveltrad_rp_form", "veltrad_rp");
  Window window = WaitForWindow("Tveltrad_rp_form", "veltrad_rp");
  EXPECT_TRUE(Succeeded(platform::SetForegroundWindow(window)));
  EXPECT_TRUE(Succeeded(platform::SetForegroundWindow(window)));
  EXPECT_EQ(Send(window, window_host::kForegroundCount), 2);

  Window none;
  EXPECT_EQ(platform::SetForegroundWindow(none).code(), EBADF);
  LRESULT result = 0;
  EXPECT_EQ(platform::SendMessage(none, window_host::kAdd, 1, 2, result, 1s).code(), EBADF);
  EXPECT_EQ(platform::SendMessageCallback(none, window_host::kAdd, 1, 2, {}).code(), EBADF);
}

TEST_F(WindowMessagesTest, WhatASenderWroteIsHandledAfterItHasGone) {
  StartHost("Tveltrad_form", "veltrad");
  {
    // A second start: queue, ask the window forward, and end at once.
    Window window = WaitForWindow("Tveltrad_form", "veltrad");
    QueueSequence(window, 3, {});
    ASSERT_TRUE(Succeeded(platform::SetForegroundWindow(window)));
  }
  Window window = WaitForWindow("Tveltrad_form", "veltrad");
  EXPECT_TRUE(PumpUntil([&] { return Send(window, window_host::kForegroundCount) == 1; }));
  EXPECT_EQ(Send(window, window_host::kSequenceCount), 3);
}

TEST_F(WindowMessagesTest, CompletionMayDropTheWindowThatRunsIt) {
  StartHost("Tbusy", "busy");
  Window window = WaitForWindow("Tbusy", "busy");
  int completions = 0;
  QueueSequence(window, 10, [&](std::uint32_t, LRESULT) {
    ++completions;
    window = Window();
  });
  ASSERT_TRUE(PumpUntil([&] { return completions > 0; }));
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QCoreApplication::processEvents();
  EXPECT_EQ(completions, 1) << "completions ran for a Window that was dropped";
  EXPECT_FALSE(window);
}

TEST_F(WindowMessagesTest, SecondEndpointCannotTakeTheNameOfALiveWindow) {
  StartHost("Tveltrad_form", "veltrad");
  Window window = WaitForWindow("Tveltrad_form", "veltrad");
  platform::WindowEndpoint second;
  EXPECT_EQ(second.Listen("Tveltrad_form", "veltrad", {}, {}).code(), EADDRINUSE);
  EXPECT_FALSE(second.listening());
  Window again = WaitForWindow("Tveltrad_form", "veltrad");
  EXPECT_EQ(Send(again, window_host::kAdd, 1, 1), 2);
}

TEST_F(WindowMessagesTest, WindowClosedInsideItsHandlerAnswersThenIsGone) {
  StartHost("Tclosing", "closing");
  Window window = WaitForWindow("Tclosing", "closing");
  EXPECT_EQ(Send(window, window_host::kCloseWindow), 9);
  EXPECT_FALSE(std::filesystem::exists(SocketPath("Tclosing", "closing")));
  Window again;
  EXPECT_EQ(platform::FindWindow("Tclosing", "closing", again).code(), ENOENT);

  // The old handle fails from now on, and says why.
  LRESULT result = 0;
  const int err = platform::SendMessage(window, window_host::kAdd, 1, 2, result, 10s).code();
  EXPECT_TRUE(err == ECONNRESET || err == EPIPE) << std::strerror(err);
  EXPECT_EQ(platform::SendMessageCallback(window, window_host::kAdd, 1, 2, {}).code(), err);
}

TEST_F(WindowMessagesTest, SocketOfKilledOwnerIsNotFoundAndIsReplacedByTheNextWindow) {
  const pid_t first = StartHost("Tkilled", "killed");
  Window old_window = WaitForWindow("Tkilled", "killed");
  KillChild(first);
  ASSERT_TRUE(std::filesystem::exists(SocketPath("Tkilled", "killed")));

  Window window;
  const platform::Error refused = platform::FindWindow("Tkilled", "killed", window);
  EXPECT_EQ(refused.code(), ECONNREFUSED);
  EXPECT_STREQ(refused.call(), "connect");
  EXPECT_EQ(refused.path(), SocketPath("Tkilled", "killed"));
  LRESULT result = 0;
  EXPECT_FALSE(platform::SendMessage(old_window, window_host::kAdd, 1, 2, result, 10s).ok());

  StartHost("Tkilled", "killed");
  window = WaitForWindow("Tkilled", "killed");
  EXPECT_EQ(Send(window, window_host::kAdd, 1, 2), 3);
}

// A found window names the process behind it, and learns from the event
// loop, without sending anything, that its owner has gone; a stopped owner
// has not gone.
TEST_F(WindowMessagesTest, WindowNamesItsOwnerAndLearnsFromTheEventLoopThatTheOwnerWent) {
  Window none;
  EXPECT_EQ(platform::WindowFailure(none).code(), EBADF);
  int pid = 0;
  EXPECT_EQ(platform::WindowOwner(none, pid).code(), EBADF);

  Window stopped;
  const pid_t stoppedHost = StartStoppedHost(stopped);
  const pid_t host = StartHost("Towned", "owned");
  Window window = WaitForWindow("Towned", "owned");
  ASSERT_TRUE(Succeeded(platform::WindowOwner(window, pid)));
  EXPECT_EQ(pid, host);
  ASSERT_TRUE(Succeeded(platform::WindowOwner(stopped, pid)));
  EXPECT_EQ(pid, stoppedHost);
  EXPECT_TRUE(Succeeded(platform::WindowFailure(window)));

  KillChild(host);
  ASSERT_TRUE(PumpUntil([&] { return !platform::WindowFailure(window).ok(); }));
  EXPECT_EQ(platform::WindowFailure(window).code(), ECONNRESET);
  EXPECT_EQ(platform::WindowOwner(window, pid).code(), EBADF);
  EXPECT_TRUE(Succeeded(platform::WindowFailure(stopped)));
  kill(stoppedHost, SIGCONT);
}

TEST_F(WindowMessagesTest, SendMessageToAnOwnerThatNeverAnswersTimesOutAndTheWindowStaysUsable) {
  Window window;
  const pid_t host = StartStoppedHost(window);
  LRESULT result = 0;
  const auto start = Clock::now();
  const platform::Error late = platform::SendMessage(window, window_host::kAdd, 100, 1, result, 300ms);
  EXPECT_EQ(late.code(), ETIMEDOUT);
  EXPECT_STREQ(late.call(), "poll");
  EXPECT_EQ(late.path(), SocketPath("Tstopped", "stopped"));
  EXPECT_GE(Clock::now() - start, 300ms);

  ASSERT_EQ(kill(host, SIGCONT), 0);
  // The late answer (101) to the timed-out message must not be taken for this one.
  EXPECT_EQ(Send(window, window_host::kAdd, 2, 3), 5);
}

TEST_F(WindowMessagesTest, OwnerThatStopsReadingMakesSendMessageCallbackFailInsteadOfBlock) {
  Window window;
  const pid_t host = StartStoppedHost(window);

  long accepted = 0;
  long completions = 0;
  bool in_order = true;
  int err = 0;
  while (accepted < 10'000'000) {
    err = platform::SendMessageCallback(window, window_host::kSequence, accepted, 0,
                                        [&, expected = accepted](std::uint32_t, LRESULT result) {
                                          in_order = in_order && result == expected;
                                          ++completions;
                                        })
              .code();
    if (err != 0) break;
    ++accepted;
  }
  EXPECT_EQ(err, EAGAIN);
  EXPECT_GT(accepted, 1000);

  // Nothing that was accepted is lost once the owner reads again.
  ASSERT_EQ(kill(host, SIGCONT), 0);
  EXPECT_TRUE(PumpUntil([&] { return completions == accepted; })) << completions << " of " << accepted;
  EXPECT_TRUE(in_order);
  EXPECT_EQ(Send(window, window_host::kSequenceCount), accepted);
}

// Another program of this user that opens connections to a window and holds
// them (a leak, or a flood) must not use up the owner's descriptors, spin its
// event loop, fill its stderr, or keep real senders out. The owner runs with
// a small descriptor limit; a child process holds hundreds of connections.
class HeldConnectionsTest : public WindowMessagesTest {
 protected:
  void TearDown() override {
    if (release_ >= 0) close(release_);
    WindowMessagesTest::TearDown();
  }

  // Starts a child that opens `count` connections to `path`, writes one byte
  // (less than a message) on each when `speak`, and holds them until
  // Release(). Returns once all are open.
  void Hold(const std::string& path, int count, bool speak) {
    int ready[2];
    int release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Only plain system calls in the child of a Qt process.
      close(ready[0]);
      close(release[1]);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
      for (int i = 0; i < count; ++i) {
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) _exit(10);
        if (speak && send(fd, "x", 1, MSG_NOSIGNAL) != 1 && errno != EPIPE && errno != ECONNRESET) _exit(11);
      }
      char byte = 'r';
      if (write(ready[1], &byte, 1) != 1) _exit(12);
      while (read(release[0], &byte, 1) > 0) {
      }
      _exit(0);  // every connection closes here
    }
    children_.push_back(child);
    holder_ = child;
    close(ready[1]);
    close(release[0]);
    release_ = release[1];
    char byte = 0;
    const bool opened = read(ready[0], &byte, 1) == 1;
    close(ready[0]);
    ASSERT_TRUE(opened) << "the holder could not open its connections";
  }

  // Closes every held connection.
  void Release() {
    close(std::exchange(release_, -1));
    waitpid(holder_, nullptr, 0);
    std::erase(children_, holder_);
  }

  static void LimitDescriptors(pid_t pid, rlim_t limit) {
    const rlimit lim{limit, limit};
    ASSERT_EQ(prlimit(pid, RLIMIT_NOFILE, &lim, nullptr), 0) << std::strerror(errno);
  }

  static std::size_t OpenDescriptors(pid_t pid) {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
      ++count;
    }
    return count;
  }

  // The share of one core that `pid` used during `span` (user and system
  // time from /proc), while this process runs its events.
  static double CpuShare(pid_t pid, std::chrono::milliseconds span) {
    const auto cpu = [pid] {
      std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
      std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
      std::istringstream fields(text.substr(text.rfind(')') + 2));
      std::string field;
      // After the name: state is field 3; utime and stime are fields 14 and 15.
      for (int i = 3; i < 14; ++i) fields >> field;
      long utime = 0, stime = 0;
      fields >> utime >> stime;
      return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
    };
    const double before = cpu();
    const auto start = Clock::now();
    PumpUntil([] { return false; }, span);
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    return (cpu() - before) / wall;
  }

  std::vector<std::string> StderrLines() const {
    std::ifstream file(host_stderr_);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    return lines;
  }

  static std::string Join(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
  }

  const std::string host_stderr_ = tmp_.file("host_stderr.txt");
  pid_t holder_ = -1;
  int release_ = -1;
};

TEST_F(HeldConnectionsTest, SilentConnectionsHeldBeyondTheLimitKeepNoSenderOut) {
  const pid_t host = StartHost("Tflooded", "flooded", host_stderr_);
  // Like the receiver's connection: made first, and quiet for now.
  Window early = WaitForWindow("Tflooded", "flooded");
  LimitDescriptors(host, 64);
  Hold(SocketPath("Tflooded", "flooded"), 400, /*speak=*/false);

  // A sender that comes later gets in and is answered...
  Window late = WaitForWindow("Tflooded", "flooded");
  EXPECT_EQ(Send(late, window_host::kAdd, 5, 7), 12);
  // ...and so is the one that was there first.
  bool completed = false;
  ASSERT_TRUE(
      Succeeded(platform::SendMessageCallback(early, window_host::kSequence, 0, 0, [&](std::uint32_t, LRESULT result) {
        EXPECT_EQ(result, 0);
        completed = true;
      })));
  EXPECT_TRUE(PumpUntil([&] { return completed; }));
  EXPECT_LE(OpenDescriptors(host), 64u);
  // An idle owner uses next to nothing; one that spins on a readable
  // listener takes all of a core it can get, still a good share of one on a
  // machine busy with other work.
  EXPECT_LT(CpuShare(host, 2s), 0.1);

  Release();
  Window after = WaitForWindow("Tflooded", "flooded");
  EXPECT_EQ(Send(after, window_host::kAdd, 1, 2), 3);
  EXPECT_EQ(Send(early, window_host::kSequenceCount), 1);
  const std::vector<std::string> lines = StderrLines();
  EXPECT_LE(lines.size(), 2u) << Join(lines);
}

TEST_F(HeldConnectionsTest, OutOfDescriptorsTheEndpointWaitsQuietlyAndTakesConnectionsAgainLater) {
  const pid_t host = StartHost("Tstarved", "starved", host_stderr_);
  Window early = WaitForWindow("Tstarved", "starved");
  EXPECT_EQ(Send(early, window_host::kAdd, 2, 2), 4);
  // The undefined-behaviour sanitizer checks a call on a new pair of types
  // once, with a pipe that a process out of descriptors cannot make, and
  // takes the failure for a bad object. So one connection ends (the way
  // every held one ends later) while descriptors are still there.
  const std::size_t open = OpenDescriptors(host);
  {
    Window passing = WaitForWindow("Tstarved", "starved");
    EXPECT_EQ(Send(passing, window_host::kAdd, 0, 0), 0);
  }
  ASSERT_TRUE(PumpUntil([&] { return OpenDescriptors(host) == open; }));
  EXPECT_EQ(Send(early, window_host::kAdd, 2, 2), 4);  // the host is past that connection's end
  // Room for a few more connections, far fewer than the endpoint's own limit;
  // every holder speaks, so none is taken for idle and dropped.
  LimitDescriptors(host, OpenDescriptors(host) + 6);
  Hold(SocketPath("Tstarved", "starved"), 200, /*speak=*/true);

  // What was connected before is served as ever, and the owner does not spin.
  EXPECT_EQ(Send(early, window_host::kAdd, 3, 4), 7);
  EXPECT_LT(CpuShare(host, 2s), 0.1);
  // A holder accepted before its byte arrived counts as quiet and may have
  // been dropped to make room, so the run of failures may not have come;
  // when it did, it was said once.
  std::vector<std::string> lines = StderrLines();
  ASSERT_LE(lines.size(), 1u) << Join(lines);
  if (!lines.empty()) {
    EXPECT_NE(lines[0].find("accept " + SocketPath("Tstarved", "starved") + ": " + std::strerror(EMFILE)),
              std::string::npos)
        << lines[0];
  }

  // Once the connections close, new senders get in again, and the end of
  // the run is reported once.
  Release();
  Window after = WaitForWindow("Tstarved", "starved");
  EXPECT_EQ(Send(after, window_host::kAdd, 1, 2), 3);
  EXPECT_EQ(Send(early, window_host::kAdd, 1, 1), 2);
  lines = StderrLines();
  EXPECT_LE(lines.size(), 2u) << Join(lines);
}

// Both ends refuse a peer of another user. The runtime folder is private, so
// the folder and the socket are opened up here to leave only the credential
// checks in the way.
class OtherUserTest : public WindowMessagesTest {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run a peer as another user";
    WindowMessagesTest::SetUp();
  }

  void OpenUp(const std::string& socket_path) {
    ASSERT_EQ(chmod(tmp_.path().c_str(), 0711), 0);
    ASSERT_EQ(chmod(tmp_.file("veltrad").c_str(), 0711), 0);
    ASSERT_EQ(chmod(socket_path.c_str(), 0666), 0);
  }

  static bool DropToNobody() { return setgroups(0, nullptr) == 0 && setgid(kNobody) == 0 && setuid(kNobody) == 0; }

  static sockaddr_un Address(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    return addr;
  }

  // The child's exit code, 100 + n when signal n ended it, -1 when it was
  // still running after 10 s (then it is killed).
  static int WaitExit(pid_t pid) {
    int status = 0;
    const bool ended = PumpUntil([&] { return waitpid(pid, &status, WNOHANG) != 0; });
    if (!ended) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
  }
};

TEST_F(OtherUserTest, EndpointHangsUpOnAnotherUsersSender) {
  StartHost("Tguarded", "guarded");
  Window window = WaitForWindow("Tguarded", "guarded");
  const std::string path = SocketPath("Tguarded", "guarded");
  OpenUp(path);

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Only plain system calls in the child of a Qt process.
    if (!DropToNobody()) _exit(10);
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    const sockaddr_un addr = Address(path);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) _exit(11);
    const platform::wire::Request request{static_cast<std::uint32_t>(platform::wire::Kind::kMessage),
                                          window_host::kSequence, 0, 0};
    if (send(fd, &request, sizeof request, MSG_NOSIGNAL) != sizeof request) _exit(0);  // already hung up on
    platform::wire::Reply reply{};
    _exit(read(fd, &reply, sizeof reply) > 0 ? 12 : 0);
  }
  EXPECT_EQ(WaitExit(child), 0) << "10: setuid failed, 11: connect failed, 12: was answered, 100+n: signal n";
  EXPECT_EQ(Send(window, window_host::kSequenceCount), 0) << "another user's message was handled";
}

TEST_F(OtherUserTest, FindWindowRefusesAWindowOfAnotherUser) {
  const std::string path = SocketPath("Tforeign", "foreign");
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Bound as root in the private folder, but listening (which is what the
    // other end sees) as nobody.
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    const sockaddr_un addr = Address(path);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) _exit(10);
    if (!DropToNobody() || listen(fd, 4) != 0) _exit(11);
    if (write(ready[1], "r", 1) != 1) _exit(12);
    pause();
    _exit(0);
  }
  children_.push_back(child);
  close(ready[1]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1) << "the foreign listener did not start";
  close(ready[0]);

  Window window;
  EXPECT_EQ(platform::FindWindow("Tforeign", "foreign", window).code(), EPERM);
  EXPECT_FALSE(window);
}

}  // namespace
