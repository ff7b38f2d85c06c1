// Writes of the log file that fail and then recover: every line still reaches
// the file once, in order, the failure is traced once, and it is reported on
// stderr once and once more when writing works again.
//
// The failures are made two ways. Through the log sink, a test's disk refuses
// the open or fills up in the middle of a write: these run as any user. On the
// real file system: a folder that cannot be made because a file stands in its
// place; what another user can put at the day's file name in a folder open to
// everyone (a symbolic link to a private file, a FIFO nobody reads, a folder,
// a file of their own: refused, left as it was, and nothing waits); and two
// cases that need root, a full tmpfs of 64 KiB and a read-only bind mount;
// their test runs itself again under `unshare -m`, in a private mount
// namespace where the mount is made, so the machine's mounts stay untouched.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

#include "log_fixture.h"
#include "planted.h"
#include "platform/executable_path.h"

using namespace server;

namespace {

namespace fs = std::filesystem;

constexpr char kMountDirVariable[] = "VELTRAD_TEST_MOUNT_DIR";

int CountOf(const std::vector<std::string>& messages, const std::string& prefix) {
  return static_cast<int>(
      std::count_if(messages.begin(), messages.end(), [&](const std::string& m) { return m.rfind(prefix, 0) == 0; }));
}

struct FailureCase {
  const char* name;
  // Run by root in the private mount namespace before the test, on "$D".
  const char* mountCommand;
  // The log folder below the test's folder ("" for the folder itself).
  const char* subfolder;
  void (*fail)(const std::string& folder);
  void (*recover)(const std::string& folder);
  int error;                    // what the first failing flush reports
  bool shortWrite;              // the failed flush got the beginning into the file
  bool refused = false;         // the day's file was left alone as not this user's own
  bool needsOtherUser = false;  // root, to hand a file to another user
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

void Nothing(const std::string&) {}

// A regular file where the folder should be made.
void BlockFolder(const std::string& folder) { WriteFile(folder, ""); }
void UnblockFolder(const std::string& folder) { fs::remove(folder); }

// `kind` at the day's file name, in a folder where anyone may put it; taken
// away after checking that the failed writes left it as it was.
template <Planted kind>
void PlantDayFile(const std::string& folder) {
  fs::permissions(folder, fs::perms::all);
  ASSERT_TRUE(Plant(kind, folder + "/log-2026-12-15.log"));
}
template <Planted kind>
void UnplantDayFile(const std::string& folder) {
  EXPECT_TRUE(Untouched(kind, folder + "/log-2026-12-15.log"));
  Unplant(kind, folder + "/log-2026-12-15.log");
}

// A link of another user at the day's file name, in a sticky folder open to
// everyone (1777), where the kernel refuses it before O_NOFOLLOW is asked.
void PlantOthersLinkInStickyFolder(const std::string& folder) {
  fs::permissions(folder, fs::perms::all | fs::perms::sticky_bit);
  const std::string link = folder + "/log-2026-12-15.log";
  ASSERT_TRUE(Plant(Planted::SymbolicLink, link));
  ASSERT_EQ(lchown(link.c_str(), *OtherUser(), static_cast<gid_t>(-1)), 0);
}

// Leaves one page of the 64 KiB tmpfs free.
void FillTmpfs(const std::string& folder) {
  std::ofstream(folder + "/filler", std::ios::binary) << std::string(60 * 1024, 'f');
}
void FreeTmpfs(const std::string& folder) { fs::remove(folder + "/filler"); }

void RemountWritable(const std::string& folder) {
  ASSERT_EQ(std::system(("mount -o remount,bind,rw '" + folder + "'").c_str()), 0);
}

class RecoveryTest : public LogFilesTest {
 protected:
  // Two failed minutes, then the write that succeeds: every line reaches the
  // file in `folder` once, in order, and the failure is traced once.
  void ExpectEveryLineOnceAfterRecovery(const std::string& folder, const std::function<void()>& fail,
                                        const std::function<void()>& recover, int error, bool shortWrite,
                                        bool refused = false) {
    settings_.LogSaveFolder = folder;
    settings_.DebugLogWriteFile = 1;
    trace_.SetSteps(settings_);
    const std::string logFile = folder + "/log-2026-12-15.log";
    int statusChanges = 0;
    log_.SetWriteStatusListener([&](const LogWriteStatus&) { ++statusChanges; });

    ::testing::internal::CaptureStderr();
    StartAt(At(2026, 12, 15, 10, 15, 45));
    fail();
    std::string expected = Receive(0, 200);
    TickUntil(At(2026, 12, 15, 10, 16, 0));
    expected += Receive(200, 50);
    TickUntil(At(2026, 12, 15, 10, 17, 0));
    // Nothing drained is lost: what did not reach the file is still in the ring.
    // (What was refused is not ours; its recovery checks that it is untouched.)
    const std::string partial = !refused && fs::is_regular_file(logFile) ? ReadFile(logFile) : std::string();
    EXPECT_EQ(partial, expected.substr(0, partial.size()));
    EXPECT_EQ(!partial.empty(), shortWrite);
    EXPECT_EQ(partial.size() + static_cast<std::size_t>(PendingLog(*ring_)), expected.size());
    const LogWriteStatus failed = log_.WriteStatus();
    EXPECT_TRUE(failed.failing);
    EXPECT_EQ(failed.folder, folder);
    EXPECT_EQ(failed.error, error);
    // A planted link is named as one, anything else by the system's text.
    const bool link = refused && error == ELOOP;
    const std::string errorText = link ? logFile + " is a symbolic link; not written" : std::strerror(error);
    EXPECT_EQ(failed.errorText, errorText);
    EXPECT_EQ(failed.refused, refused);
    EXPECT_EQ(statusChanges, 1);

    recover();
    expected += Receive(250, 10);
    TickUntil(At(2026, 12, 15, 10, 18, 0));
    const std::string reports = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(ReadFile(logFile), expected);
    EXPECT_EQ(PendingLog(*ring_), 0);
    EXPECT_FALSE(log_.WriteStatus().failing);
    EXPECT_EQ(statusChanges, 2);
    const std::string program = program_invocation_short_name;
    const std::string why = refused && !link
                                ? " (the log file there is not this user's own regular file and is left alone; "
                                  "the received lines wait in memory)"
                                : " (the received lines wait in memory)";
    EXPECT_EQ(reports, program + ": cannot write to log folder " + folder + ": " + errorText + why + "\n" + program +
                           ": log folder " + folder + ": writing works again\n");

    const std::vector<std::string> messages = Messages(TraceText());
    EXPECT_EQ(CountOf(messages, "CreateFile: "), 2);
    EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                            [&](const std::string& m) { return m.ends_with(": Error " + ErrorText(error)); }),
              1);
    ASSERT_GE(messages.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(messages.end() - 4, messages.end()),
              (std::vector<std::string>{"CreateFile: OK", "SetFilePointer: OK", "WriteFile: OK", "CloseHandle: OK"}));
  }
};

class WriteFailureTest : public RecoveryTest, public ::testing::WithParamInterface<FailureCase> {
 protected:
  // Runs this test again in a private mount namespace; false when it cannot.
  bool RunInMountNamespace(const std::string& dir) {
    if (geteuid() != 0) return false;
    if (std::system("unshare -m --propagation private true >/dev/null 2>&1") != 0) return false;
    std::string self;
    if (!platform::ExecutablePath(self).ok()) return false;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter = std::string(info->test_suite_name()) + "." + info->name();
    std::string mount = GetParam().mountCommand;
    for (std::size_t at; (at = mount.find("$D")) != std::string::npos;) mount.replace(at, 2, "'" + dir + "'");
    const std::string command = std::string(kMountDirVariable) + "='" + dir +
                                "' unshare -m --propagation private sh -c '" + mount +
                                " && exec \"$0\" --gtest_filter=\"$1\"' '" + self + "' '" + filter + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << "the run in the mount namespace failed";
    return true;
  }
};

TEST_P(WriteFailureTest, EveryLineReachesTheFileOnceInOrderAfterRecovery) {
  const FailureCase& c = GetParam();
  std::string folder = logDir_.path().string();
  if (c.mountCommand != nullptr) {
    const char* mounted = std::getenv(kMountDirVariable);
    if (mounted == nullptr) {
      if (!RunInMountNamespace(folder)) GTEST_SKIP() << "needs root and unshare -m";
      return;
    }
    folder = mounted;
  }
  if (c.needsOtherUser && !OtherUser()) GTEST_SKIP() << "needs root to hand a file to another user";
  if (*c.subfolder != '\0') folder += std::string("/") + c.subfolder;
  ExpectEveryLineOnceAfterRecovery(
      folder, [&] { c.fail(folder); }, [&] { c.recover(folder); }, c.error, c.shortWrite, c.refused);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, WriteFailureTest,
    ::testing::Values(
        FailureCase{"FolderBlockedByAFileThenFreed", nullptr, "later", BlockFolder, UnblockFolder, ENOTDIR, false},
        FailureCase{"SymbolicLinkToAPrivateFileThenGone", nullptr, "", PlantDayFile<Planted::SymbolicLink>,
                    UnplantDayFile<Planted::SymbolicLink>, ELOOP, false, true},
        FailureCase{"OtherUsersLinkInAStickyFolderThenGone", nullptr, "", PlantOthersLinkInStickyFolder,
                    UnplantDayFile<Planted::SymbolicLink>, ELOOP, false, true, true},
        FailureCase{"FifoThenGone", nullptr, "", PlantDayFile<Planted::Fifo>, UnplantDayFile<Planted::Fifo>, ENXIO,
                    false, true},
        FailureCase{"FolderThenGone", nullptr, "", PlantDayFile<Planted::Folder>, UnplantDayFile<Planted::Folder>,
                    EISDIR, false, true},
        FailureCase{"OtherUsersFileThenGone", nullptr, "", PlantDayFile<Planted::OtherUsersFile>,
                    UnplantDayFile<Planted::OtherUsersFile>, EPERM, false, true, true},
        FailureCase{"TmpfsFullThenFreed", "mount -t tmpfs -o size=64k veltrad-test $D", "", FillTmpfs, FreeTmpfs,
                    ENOSPC, true},
        FailureCase{"ReadOnlyBindThenWritable", "mount --bind $D $D && mount -o remount,bind,ro $D", "", Nothing,
                    RemountWritable, EROFS, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RecoveryTest, OpenRefusedBySinkThenAcceptedLosesNothing) {
  ExpectEveryLineOnceAfterRecovery(
      logDir_.path().string(), [&] { sink_.openError = EACCES; }, [&] { sink_.openError = 0; }, EACCES, false);
}

TEST_F(RecoveryTest, DiskFullInTheMiddleOfAWriteThenFreedGoesOnWhereItStopped) {
  ExpectEveryLineOnceAfterRecovery(
      logDir_.path().string(), [&] { sink_.room = 3000; }, [&] { sink_.room.reset(); }, ENOSPC, true);
}

TEST_F(LogFilesTest, BackloggedRetriesAtEveryTickAreReportedOnce) {
  settings_.DebugLogWriteFile = 1;
  trace_.SetSteps(settings_);
  settings_.LogSaveFolder = logDir_.file("later");
  WriteFile(logDir_.file("later"), "");  // in the place of the folder
  StartAt(At(2026, 12, 15, 10, 15, 5));
  // Half of the ring behind RP2, far past the early flush: every tick tries
  // to flush at once.
  std::string expected;
  for (unsigned k = 0; expected.size() <= FIFO_SIZE / 2; ++k) {
    const std::string line = NumberedLine(k, 500);
    ASSERT_TRUE(WriteFifo(line, *ring_));
    expected += line;
  }
  TickUntil(At(2026, 12, 15, 10, 15, 15));
  EXPECT_EQ(PendingLog(*ring_), static_cast<std::int32_t>(expected.size()));
  EXPECT_EQ(Messages(TraceText()).size(), 4u);  // the first try's four steps only

  fs::remove(logDir_.file("later"));
  log_.FlushIfBacklogged(LogFiles::Trigger::Notification);  // leaves the retry to the timer
  EXPECT_FALSE(fs::exists(LogPath("later/log-2026-12-15.log")));
  TickUntil(At(2026, 12, 15, 10, 15, 15, 200));  // no minute change: the early flush
  EXPECT_EQ(LogText("later/log-2026-12-15.log"), expected);
  EXPECT_EQ(PendingLog(*ring_), 0);
}

TEST_F(LogFilesTest, FinalFlushThatCannotWriteSaysWhereAndWhyAndKeepsTheLines) {
  WriteFile(logDir_.file("file"), "");
  const std::string folder = logDir_.file("file/logs");
  settings_.LogSaveFolder = folder;
  StartAt(At(2026, 12, 15, 10, 15, 45));
  const std::string lines = ReceiveStamped(0, 3);
  ::testing::internal::CaptureStderr();
  const FinalFlushResult result = log_.FinalFlush();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "the caller reports it";
  EXPECT_FALSE(result.allWritten);
  EXPECT_EQ(result.bytesLeft, lines.size());
  EXPECT_FALSE(result.unfinishedLine);
  EXPECT_EQ(result.folder, folder);
  EXPECT_EQ(result.error, ENOTDIR);
  EXPECT_EQ(result.errorText, std::strerror(ENOTDIR));
  EXPECT_EQ(PendingLog(*ring_), static_cast<std::int32_t>(lines.size()));
  EXPECT_TRUE(log_.WriteStatus().failing);
}

}  // namespace
