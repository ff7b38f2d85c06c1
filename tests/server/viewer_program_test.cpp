// The real veltrad started with --view: it shows the folder's newest day
// (its file open, read-only) and takes nothing of a server: no settings file
// beside it, no single-instance mark, ring or window socket in the runtime
// folder, no socket at all, and nothing in the folder; a second --view of
// the same folder runs beside it, and --status without --view is refused.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>
#include <signal.h>

#include "file_text.h"
#include "pump_until.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Paths come back relative to the folder and include subfolders. The order is whatever the
// directory iteration gives, so comparing with a list of more than one entry would need a sort
// first.
std::vector<std::string> Contents(const fs::path& folder) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    found.push_back(fs::relative(entry.path(), folder).string());
  }
  return found;
}

// What the process `pid` holds open: each descriptor's target.
std::vector<std::string> OpenFiles(qint64 pid) {
  std::vector<std::string> targets;
  std::error_code error;
  // With the error code, a process that is already gone gives an empty list instead of an
  // exception, so a poll can go on to look at the process state.
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    // A descriptor closed between the listing and this read adds an empty string, which matches
    // neither a real path nor the socket prefix.
    targets.push_back(fs::read_symlink(entry.path(), error).string());
  }
  return targets;
}

// The comparison is exact, and the kernel reports absolute, resolved paths, so `path` has to be in
// that form too.
bool Holds(qint64 pid, const std::string& path) {
  for (const std::string& target : OpenFiles(pid)) {
    if (target == path) return true;
  }
  return false;
}

class ViewerProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const fs::path& p : {bin_, run_, folder_}) fs::create_directories(p);
    fs::permissions(run_, fs::perms::owner_all);
    // The program runs from a copy in a folder of its own, so that anything it writes beside
    // itself shows up in Contents(bin_).
    fs::copy_file(VELTRAD_PATH, bin_ / "veltrad");
    WriteFile(day_, "2027-01-02 10:00:00.000 192.0.2.1(514) <13>hello\r\n");
    environment_.insert(QStringLiteral("XDG_RUNTIME_DIR"), QString::fromStdString(run_.string()));
    environment_.insert(QStringLiteral("HOME"), QString::fromStdString((tmp_.path() / "home").string()));
    environment_.insert(QStringLiteral("XDG_CACHE_HOME"), QString::fromStdString((tmp_.path() / "cache").string()));
    // Without these two, the XDG defaults lie under HOME, which points into the temporary folder,
    // so the user's own settings stay out of the test.
    environment_.remove(QStringLiteral("XDG_CONFIG_HOME"));
    environment_.remove(QStringLiteral("XDG_STATE_HOME"));
    environment_.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  }
  void TearDown() override {
    for (QProcess* process : {&first_, &second_}) {
      if (process->state() == QProcess::NotRunning) continue;
      kill(static_cast<pid_t>(process->processId()), SIGKILL);
      // The wait makes sure the process has ended before its QProcess and the temporary folder are
      // destroyed.
      process->waitForFinished(30'000);
    }
  }
  void Start(QProcess& process, const QStringList& arguments) {
    process.setProcessEnvironment(environment_);
    process.setWorkingDirectory(QString::fromStdString(tmp_.path().string()));
    process.start(QString::fromStdString((bin_ / "veltrad").string()), arguments);
    ASSERT_TRUE(process.waitForStarted(30'000));
  }

  // Declared first because the paths below are built from it; it is also destroyed last, after
  // both processes.
  TempDir tmp_;
  fs::path bin_ = tmp_.path() / "bin";
  fs::path run_ = tmp_.path() / "run";
  fs::path folder_ = tmp_.path() / "logs";
  std::string day_ = (folder_ / "log-2027-01-02.log").string();
  QProcessEnvironment environment_ = QProcessEnvironment::systemEnvironment();
  QProcess first_;
  QProcess second_;
};

TEST_F(ViewerProgramTest, ViewsTheFolderWithoutAnythingOfAServer) {
  const QStringList arguments = {QStringLiteral("--view"), QString::fromStdString(folder_.string()),
                                 QStringLiteral("--status"), QString::fromStdString((tmp_.path() / "status").string())};
  Start(first_, arguments);
  // An early exit ends the wait as well, so a viewer that fails at once does not use up the whole
  // time limit; the next assertion tells the two outcomes apart.
  ASSERT_TRUE(PumpUntil([&] { return Holds(first_.processId(), day_) || first_.state() == QProcess::NotRunning; }))
      << first_.readAllStandardError().toStdString();
  ASSERT_EQ(first_.state(), QProcess::Running) << first_.readAllStandardError().toStdString();
  // Two viewers of one folder: neither is the single server of the session.
  Start(second_, arguments);
  ASSERT_TRUE(PumpUntil([&] { return Holds(second_.processId(), day_) || second_.state() == QProcess::NotRunning; }));
  ASSERT_EQ(second_.state(), QProcess::Running) << second_.readAllStandardError().toStdString();

  // Both viewers are still running here, so a socket or a file that would vanish at exit is caught
  // too. A socket descriptor reads like "socket:[4711]", where rfind from position 0 returns 0 and
  // the check fails; "pipe:[4711]" gives npos and passes.
  for (const QProcess* process : {&first_, &second_}) {
    for (const std::string& target : OpenFiles(process->processId())) {
      EXPECT_EQ(target.rfind("socket:", 0), std::string::npos) << target;
    }
  }
  EXPECT_EQ(Contents(bin_), std::vector<std::string>{"veltrad"});
  EXPECT_EQ(Contents(run_), std::vector<std::string>{});
  EXPECT_EQ(Contents(folder_), std::vector<std::string>{"log-2027-01-02.log"});
}

TEST_F(ViewerProgramTest, StatusWithoutViewIsRefused) {
  Start(first_, {QStringLiteral("--status"), QStringLiteral("/nonexistent/status")});
  // The exit code means something only after the process has finished; if it keeps running, this
  // fails after 30 seconds and TearDown kills it.
  ASSERT_TRUE(first_.waitForFinished(30'000));
  EXPECT_EQ(first_.exitCode(), 2);
  EXPECT_NE(first_.readAllStandardError().toStdString().find("--status"), std::string::npos);
  EXPECT_EQ(Contents(run_), std::vector<std::string>{});
}

}  // namespace
