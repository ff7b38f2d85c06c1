#include "common/file_places.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/setting_rules.h"
#include "error_check.h"
#include "temp_dir.h"

namespace {

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

TEST(FilePlacesTest, WritableFolderKeepsEverythingBesideTheExecutable) {
  // The environment does not matter to a portable folder.
  const places::Environment env{"/home/ann", "/home/ann/cfg", "/home/ann/st"};
  const places::Places p = places::PlacesFor("/opt/veltrad/veltrad", true, env);
  EXPECT_TRUE(p.portable);
  EXPECT_EQ(p.iniFile, "/opt/veltrad/veltrad.ini");
  EXPECT_EQ(p.logFolder, "/opt/veltrad");
  EXPECT_EQ(p.stateFolder, "/opt/veltrad");

  const places::Places root = places::PlacesFor("/pondrel", true, env);
  EXPECT_EQ(root.iniFile, "/pondrel.ini");
  EXPECT_EQ(root.logFolder, "/");
}

TEST(FilePlacesTest, FolderNotWritableUsesTheXdgFoldersOfTheUser) {
  struct Case {
    const char* executable;
    places::Environment env;
    const char* ini;
    const char* logs;
  };
  const Case cases[] = {
      // Unset (empty) variables: the defaults under the home folder.
      {"/usr/bin/veltrad",
       {"/home/ann", "", ""},
       "/home/ann/.config/veltrad/veltrad.ini",
       "/home/ann/.local/state/veltrad/logs"},
      // Full paths are used as they are.
      {"/usr/bin/pondrel", {"/home/ann", "/cfg", "/var/st"}, "/cfg/veltrad/pondrel.ini", "/var/st/veltrad/logs"},
      // Relative values are ignored, each on its own.
      {"/usr/libexec/veltrad/veltrad_rp",
       {"/home/ann", "cfg", "/st"},
       "/home/ann/.config/veltrad/veltrad_rp.ini",
       "/st/veltrad/logs"},
      {"/usr/bin/veltrad",
       {"/home/ann/", "/c", "./st"},
       "/c/veltrad/veltrad.ini",
       "/home/ann/.local/state/veltrad/logs"},
      // A home of "/" gives no double slash.
      {"/usr/bin/veltrad", {"/", "", ""}, "/.config/veltrad/veltrad.ini", "/.local/state/veltrad/logs"},
  };
  for (const Case& c : cases) {
    const places::Places p = places::PlacesFor(c.executable, false, c.env);
    EXPECT_FALSE(p.portable);
    EXPECT_EQ(p.iniFile, c.ini) << c.executable << " home " << c.env.home;
    EXPECT_EQ(p.logFolder, c.logs) << c.executable << " home " << c.env.home;
    // The state folder is the one the logs are in.
    EXPECT_EQ(p.stateFolder + "/logs", p.logFolder) << c.executable;
  }
}

// The service's folders are those systemd names, or the system's defaults
// when it names none it can be given: never beside the program, never in a
// home folder.
TEST(FilePlacesTest, ServiceUsesTheFoldersSystemdNamesOrTheSystemsOwn) {
  struct Case {
    places::ServiceEnvironment env;
    const char* state;
    const char* logs;
  };
  const Case cases[] = {
      {{"", ""}, "/var/lib/veltrad", "/var/log/veltrad"},
      {{"/srv/state/", "/srv/logs"}, "/srv/state", "/srv/logs"},
      {{"relative", "/a:/b"}, "/var/lib/veltrad", "/var/log/veltrad"},
  };
  for (const Case& c : cases) {
    const places::Places p = places::ServicePlacesFor(c.env);
    EXPECT_FALSE(p.portable);
    EXPECT_EQ(p.iniFile, "/etc/veltrad/veltrad.ini");
    EXPECT_EQ(p.stateFolder, c.state) << c.env.stateDirectory;
    EXPECT_EQ(p.logFolder, c.logs) << c.env.logsDirectory;
  }
}

TEST(FilePlacesTest, MissingFoldersAreMadePrivateAndExistingOnesLeftAlone) {
  TempDir tmp;
  const std::string shared = tmp.file("shared");
  ASSERT_EQ(mkdir(shared.c_str(), 0755), 0);
  ASSERT_EQ(chmod(shared.c_str(), 0755), 0);
  const std::string deep = shared + "/a/b/c/";

  // A umask that takes the owner's write bit: mkdir alone would make 0500
  // folders, and the next one inside could not be made.
  const mode_t old = umask(0277);
  const platform::Error err = places::MakePrivateFolders(deep);
  umask(022);
  const platform::Error again = places::MakePrivateFolders(deep);
  umask(old);

  ASSERT_TRUE(Succeeded(err));
  ASSERT_TRUE(Succeeded(again));
  EXPECT_EQ(ModeOf(shared), 0755u);
  for (const char* sub : {"/a", "/a/b", "/a/b/c"}) EXPECT_EQ(ModeOf(shared + sub), 0700u) << sub;
}

TEST(FilePlacesTest, MakingFoldersThroughAFileFails) {
  TempDir tmp;
  const std::string file = tmp.file("plain");
  std::FILE* f = std::fopen(file.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);

  const platform::Error err = places::MakePrivateFolders(file + "/veltrad/logs");
  EXPECT_FALSE(err.ok());
  EXPECT_EQ(err.code(), ENOTDIR) << err.Describe();
}

TEST(FilePlacesTest, BuildFolderIsPortableForItsOwner) {
  // The test program lies in the build folder, which whoever built it can write.
  places::Places p;
  ASSERT_TRUE(Succeeded(places::ProgramPlaces(p)));
  if (!p.portable) GTEST_SKIP() << "the build folder is not writable by this user";
  EXPECT_TRUE(p.iniFile.ends_with("/common_tests.ini")) << p.iniFile;
  EXPECT_EQ(p.logFolder + "/common_tests.ini", p.iniFile);
}

// The whole rule as an ordinary user meets it: a program in a folder that
// user cannot write (the build folder, owned by root) makes its folders under
// that user's home. Needs root to become another user; skipped otherwise.
TEST(FilePlacesTest, UserWhoCannotWriteTheProgramFolderGetsPrivateXdgFolders) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  constexpr uid_t kNobody = 65534;
  TempDir tmp;
  ASSERT_EQ(chown(tmp.path().c_str(), kNobody, kNobody), 0);
  const std::string home = tmp.path().string();

  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(fds[0]);
    if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(10);
    setenv("HOME", home.c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    setenv("XDG_STATE_HOME", "relative/state", 1);
    std::string ini;
    std::string logs;
    if (!settings::ProgramIniPath(ini).ok()) _exit(11);
    if (!settings::ProgramLogFolder(logs).ok()) _exit(12);
    const std::string out = ini + "\n" + logs + "\n";
    if (write(fds[1], out.data(), out.size()) != static_cast<ssize_t>(out.size())) _exit(13);
    _exit(0);
  }
  close(fds[1]);
  std::string out;
  char buffer[512];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0) << "10: no setuid, 11: ini place, 12: log folder";

  EXPECT_EQ(out, home + "/.config/veltrad/common_tests.ini\n" + home + "/.local/state/veltrad/logs\n");
  for (const char* sub : {"/.config", "/.config/veltrad", "/.local", "/.local/state", "/.local/state/veltrad",
                          "/.local/state/veltrad/logs"}) {
    const std::string folder = home + sub;
    struct stat st {};
    ASSERT_EQ(stat(folder.c_str(), &st), 0) << folder;
    EXPECT_EQ(st.st_mode & 07777, 0700u) << folder;
    EXPECT_EQ(st.st_uid, kNobody) << folder;
  }
}

// Installed, the receiver is in libexec/veltrad/ beside the programs' bin/;
// in a build or portable folder it is beside the server. Nothing else is
// looked at.
TEST(FilePlacesTest, ReceiverIsInTheInstalledPlaceWhenThereAndElseBesideTheServer) {
  std::vector<std::string> asked;
  const auto nothingInstalled = [&](const std::string& path) {
    asked.push_back(path);
    return false;
  };
  EXPECT_EQ(places::ReceiverPathFor("/home/ann/build/bin/veltrad", nothingInstalled), "/home/ann/build/bin/veltrad_rp");
  EXPECT_EQ(asked, std::vector<std::string>{"/home/ann/build/libexec/veltrad/veltrad_rp"});
  EXPECT_EQ(places::ReceiverPathFor("/veltrad", nothingInstalled), "/veltrad_rp");

  const auto installedInUsr = [](const std::string& path) { return path == "/usr/libexec/veltrad/veltrad_rp"; };
  EXPECT_EQ(places::ReceiverPathFor("/usr/bin/veltrad", installedInUsr), "/usr/libexec/veltrad/veltrad_rp");
  EXPECT_EQ(places::ReceiverPathFor("/opt/veltrad/veltrad", installedInUsr), "/opt/veltrad/veltrad_rp");
}

}  // namespace
