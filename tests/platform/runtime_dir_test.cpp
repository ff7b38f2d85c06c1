/*
 * Tests how the per-user runtime folder is chosen, created and checked. One fixture points
 * XDG_RUNTIME_DIR at a temporary folder and calls the platform functions in the test process; the
 * other needs root, takes on a spare user id in a forked child and reads the outcome back through
 * a pipe. The tests put a folder, link or file where the runtime folder belongs, then compare the
 * error, the chosen path and the text about a place that was passed over.
 */
#include "platform/runtime_dir.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "error_check.h"
#include "scoped_env.h"
#include "temp_dir.h"

namespace {

class RuntimeDirTest : public ::testing::Test {
 protected:
  void SetUp() override { setenv("XDG_RUNTIME_DIR", tmp_.path().c_str(), 1); }
  std::string expected() const { return tmp_.file("veltrad"); }
  TempDir tmp_;
};

TEST_F(RuntimeDirTest, CreatesPrivateFolderUnderXdgRuntimeDir) {
  std::string path;
  ASSERT_TRUE(Succeeded(platform::EnsureRuntimeDir(path)));
  EXPECT_EQ(path, expected());
  struct stat st {};
  // lstat does not follow links, so a link to a private folder would not pass for the folder
  // itself.
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  std::string sock;
  ASSERT_TRUE(Succeeded(platform::RuntimePath("x.sock", sock)));
  EXPECT_EQ(sock, expected() + "/x.sock");
}

TEST_F(RuntimeDirTest, RefusesFolderOthersCanEnter) {
  ASSERT_EQ(mkdir(expected().c_str(), 0700), 0);
  // The umask can take bits away from mkdir's mode but not from chmod's, so the folder is open to
  // others under any umask.
  ASSERT_EQ(chmod(expected().c_str(), 0755), 0);
  std::string path;
  EXPECT_EQ(platform::EnsureRuntimeDir(path).code(), EPERM);
}

TEST_F(RuntimeDirTest, RefusesSymlinkInPlaceOfFolder) {
  std::filesystem::create_directory(tmp_.file("elsewhere"));
  std::filesystem::create_directory_symlink(tmp_.file("elsewhere"), expected());
  std::string path;
  EXPECT_EQ(platform::EnsureRuntimeDir(path).code(), ENOTDIR);
}

TEST_F(RuntimeDirTest, RefusesFolderOwnedByAnotherUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to hand the folder to another user";
  // Mode 0700 is acceptable, which leaves the owner as the only ground for EPERM.
  ASSERT_EQ(mkdir(expected().c_str(), 0700), 0);
  ASSERT_EQ(chown(expected().c_str(), 65534, 65534), 0);
  std::string path;
  EXPECT_EQ(platform::EnsureRuntimeDir(path).code(), EPERM);
}

// A service's own folder (systemd's RuntimeDirectory=) is the runtime folder
// itself, ahead of the session's; its group may enter it (to read the status
// file) but not write, and nobody else may enter.
TEST_F(RuntimeDirTest, ServiceFolderIsUsedAsItIsAndMayLetItsGroupIn) {
  const std::string service = tmp_.file("run-veltrad");
  ScopedEnv runtimeDirectory("RUNTIME_DIRECTORY", service);
  struct Case {
    unsigned mode;
    int code;
  };
  // Reading and entering by the group pass (0750, 0710); 0770 fails on the group's write bit 0020,
  // and 0751 on the single bit 0001 that lets others enter.
  for (const Case& c : {Case{0700, 0}, Case{0750, 0}, Case{0710, 0}, Case{0770, EPERM}, Case{0751, EPERM}}) {
    // Each case needs a fresh folder, or mkdir would fail with EEXIST; in the first round there is
    // nothing to remove, which is no error.
    std::filesystem::remove(service);
    ASSERT_EQ(mkdir(service.c_str(), 0700), 0);
    ASSERT_EQ(chmod(service.c_str(), c.mode), 0);
    platform::RuntimeDir dir;
    EXPECT_EQ(platform::FindRuntimeDir(dir).code(), c.code) << std::oct << c.mode;
    // Holds for the refused modes too: the path still names the service folder when the code is
    // EPERM.
    EXPECT_EQ(dir.path, service);
    EXPECT_TRUE(dir.refused.empty()) << dir.refused;  // a refused service folder gives way to none
  }
  // Missing, it is made private; several folders (systemd joins them with ':')
  // name none, and the session's folder is used.
  std::filesystem::remove(service);
  std::string path;
  ASSERT_TRUE(Succeeded(platform::EnsureRuntimeDir(path)));
  EXPECT_EQ(path, service);
  ScopedEnv several("RUNTIME_DIRECTORY", service + ":" + tmp_.file("other"));
  // path still holds the service folder from the call before, so the next check also shows that it
  // was replaced.
  ASSERT_TRUE(Succeeded(platform::EnsureRuntimeDir(path)));
  EXPECT_EQ(path, expected());
}

TEST_F(RuntimeDirTest, RefusedSessionFolderIsReportedNotReplaced) {
  // XDG_RUNTIME_DIR is the user's own: a bad folder there is no one else's
  // doing, and a silent move elsewhere would hide it.
  ASSERT_EQ(mkdir(expected().c_str(), 0755), 0);
  platform::RuntimeDir dir;
  const platform::Error err = platform::FindRuntimeDir(dir);
  EXPECT_EQ(err.code(), EPERM);
  EXPECT_STREQ(err.call(), "lstat");
  EXPECT_EQ(err.path(), expected());
  // Nothing was passed over for another place, so the error alone names the folder.
  EXPECT_EQ(dir.refused, "");
}

// Without XDG_RUNTIME_DIR the programs meet in /tmp/veltrad-<uid>, which
// another user may take first. A child process runs as a user id no account
// has (so the /tmp folder is the test's alone) and looks for its folder.
class FallbackRuntimeDirTest : public ::testing::Test {
 protected:
  // The child's three report lines. error also carries "pipe failed" or "the child failed", so a
  // broken run cannot look like a success.
  struct Found {
    std::string error;  // Error::Describe(), empty on success
    std::string path;
    std::string refused;
  };

  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as two other users";
    // Mode 0711 lets kUser pass through the temporary folder to home_ without being able to list
    // it.
    ASSERT_EQ(chmod(tmp_.path().c_str(), 0711), 0);
    ASSERT_EQ(mkdir(home_.c_str(), 0700), 0);
    ASSERT_EQ(chown(home_.c_str(), kUser, kUser), 0);
  }
  void TearDown() override {
    std::error_code ignored;
    // A test may have left nothing here, or a link; remove_all deletes a link itself and not what
    // it points to.
    std::filesystem::remove_all(tmpFolder_, ignored);
  }

  // What FindRuntimeDir finds as kUser with HOME set to home_.
  Found FindAsUser() const {
    int out[2];
    if (pipe(out) != 0) return {"pipe failed", {}, {}};
    // Root cannot be regained after setuid, so the lookup runs in a child and the test process
    // keeps the rights it needs to plant and clean up.
    const pid_t child = fork();
    if (child == 0) {
      close(out[0]);
      // The user id goes last, since without root the groups could no longer be changed. _exit
      // skips the exit handlers and buffered output copied from the parent.
      if (setgroups(0, nullptr) != 0 || setgid(kUser) != 0 || setuid(kUser) != 0) _exit(1);
      unsetenv("XDG_RUNTIME_DIR");
      setenv("HOME", home_.c_str(), 1);
      platform::RuntimeDir dir;
      const platform::Error err = platform::FindRuntimeDir(dir);
      // One line per field, empty ones included, so position tells them apart: a success in /tmp
      // is an empty line, the path, and another empty line.
      const std::string report = (err.ok() ? "" : err.Describe()) + "\n" + dir.path + "\n" + dir.refused + "\n";
      _exit(write(out[1], report.data(), report.size()) == static_cast<ssize_t>(report.size()) ? 0 : 2);
    }
    // While the parent holds a write end open, read would never report the end of the data and the
    // loop below would hang.
    close(out[1]);
    std::string report;
    char buffer[512];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) report.append(buffer, static_cast<std::size_t>(n));
    close(out[0]);
    int status = 0;
    // Waiting comes after reading, because a child blocked on a full pipe could not exit.
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {"the child failed", {}, {}};
    std::istringstream lines(report);
    Found found;
    std::getline(lines, found.error);
    std::getline(lines, found.path);
    std::getline(lines, found.refused);
    return found;
  }

  static void ExpectPrivateFolderOfTheUser(const std::string& path) {
    struct stat st {};
    ASSERT_EQ(lstat(path.c_str(), &st), 0) << path;
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << path;
    EXPECT_EQ(st.st_uid, kUser) << path;
    EXPECT_EQ(st.st_mode & 0777, 0700u) << path;
  }

  static constexpr uid_t kNobody = 65534;
  // The process id keeps test programs running side by side apart: process 4660 (0x1234) gives
  // 0x7ffe1234, which is 2147357236. The forked child inherits the value rather than computing its
  // own.
  static inline const uid_t kUser = 0x7ffe0000u + static_cast<uid_t>(getpid() & 0xffff);
  TempDir tmp_;
  // Members are initialized in declaration order, so tmp_ must stay above home_, and home_ above
  // homeFolder_.
  const std::string home_ = tmp_.file("home");
  const std::string homeFolder_ = home_ + "/.cache/veltrad-runtime";
  const std::string tmpFolder_ = "/tmp/veltrad-" + std::to_string(kUser);
};

TEST_F(FallbackRuntimeDirTest, FreeTmpFolderIsUsed) {
  const Found found = FindAsUser();
  EXPECT_EQ(found.error, "");
  EXPECT_EQ(found.path, tmpFolder_);
  EXPECT_EQ(found.refused, "");
  ExpectPrivateFolderOfTheUser(tmpFolder_);
}

TEST_F(FallbackRuntimeDirTest, TmpFolderThatIsNotAPrivateFolderOfTheUserGivesWayToOneInTheHome) {
  const struct Case {
    const char* what;
    // Puts the obstacle at the given path, as root. The link case points at home_, a private
    // folder of the user, so being a link is all that is wrong with it.
    std::function<void(const std::string&)> plant;
    std::string why;
  } cases[] = {
      {"another user's folder",
       [](const std::string& path) {
         ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
         ASSERT_EQ(chown(path.c_str(), kNobody, kNobody), 0);
       },
       "owned by another user (uid 65534)"},
      {"a link to the user's own folder",
       [this](const std::string& path) { ASSERT_EQ(symlink(home_.c_str(), path.c_str()), 0); }, "not a folder"},
      {"a file", [](const std::string& path) { std::ofstream(path).put('x'); }, "not a folder"},
      {"the user's folder open to others",
       [](const std::string& path) {
         ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
         ASSERT_EQ(chmod(path.c_str(), 0755), 0);
         ASSERT_EQ(chown(path.c_str(), kUser, kUser), 0);
       },
       "others may enter it (mode 0755)"},
  };
  // homeFolder_ stays between rounds: the first round has it created, the later ones find it
  // already there.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.plant(tmpFolder_);
    const Found found = FindAsUser();
    EXPECT_EQ(found.error, "");
    EXPECT_EQ(found.path, homeFolder_);
    EXPECT_EQ(found.refused, "lstat " + tmpFolder_ + ": " + c.why);
    ExpectPrivateFolderOfTheUser(homeFolder_);
    // Frees the name for the next obstacle, as mkdir and symlink fail on an existing one.
    std::filesystem::remove_all(tmpFolder_);
  }
}

TEST_F(FallbackRuntimeDirTest, HomeFolderIsCheckedTheSameWay) {
  ASSERT_EQ(mkdir(tmpFolder_.c_str(), 0700), 0);
  ASSERT_EQ(chown(tmpFolder_.c_str(), kNobody, kNobody), 0);
  std::filesystem::create_directories(homeFolder_);
  ASSERT_EQ(chown(homeFolder_.c_str(), kNobody, kNobody), 0);
  const Found found = FindAsUser();
  // With no place left to fall back on, the home folder's failure becomes the error, while refused
  // still explains the /tmp folder.
  EXPECT_EQ(found.error, "lstat " + homeFolder_ + ": " + std::strerror(EPERM));
  EXPECT_EQ(found.refused, "lstat " + tmpFolder_ + ": owned by another user (uid 65534)");
}

}  // namespace
