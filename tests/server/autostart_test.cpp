// The autostart entry without a window: its place, its Exec quoting, and real
// writes and removals in a temporary configuration folder.
#include "server/core/autostart.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "error_check.h"
#include "file_text.h"
#include "scoped_env.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

namespace {

// A failed stat gives 0, so a missing folder fails a comparison with 0700 instead of passing. The
// mask keeps the permission bits with setuid, setgid and sticky, so an extra special bit shows up
// too.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

TEST(AutostartTest, EntryLivesInTheAutostartFolderOfTheConfigHome) {
  EXPECT_EQ(autostart::EntryPath({"/home/ann", "", ""}), "/home/ann/.config/autostart/veltrad.desktop");
  EXPECT_EQ(autostart::EntryPath({"/home/ann", "/cfg", ""}), "/cfg/autostart/veltrad.desktop");
  // A relative configuration folder is passed over for the home's .config: "cfg" here gives the
  // same path as an empty value does.
  EXPECT_EQ(autostart::EntryPath({"/home/ann", "cfg", ""}), "/home/ann/.config/autostart/veltrad.desktop");

  TempDir tmp;
  // OwnEntryPath takes its folder from the environment, so the variable points into the temporary
  // folder while the test runs.
  ScopedEnv config("XDG_CONFIG_HOME", tmp.file("cfg"));
  std::string own;
  ASSERT_TRUE(Succeeded(autostart::OwnEntryPath(own)));
  EXPECT_EQ(own, tmp.file("cfg") + "/autostart/veltrad.desktop");
}

// Inside quotes, a reserved character gets a backslash, and that backslash is itself doubled for
// the file. So $ is written as \\$ and a single backslash becomes four. The raw strings below show
// the bytes exactly as they stand in the entry.
TEST(AutostartTest, ExecQuotesEscapesAndDoublesPercent) {
  struct Case {
    const char* path;
    const char* exec;
  };
  const Case cases[] = {
      {"/usr/bin/veltrad", "/usr/bin/veltrad"},
      {"/opt/my apps/veltrad", R"("/opt/my apps/veltrad")"},
      {R"(/opt/say"hi"/veltrad)", R"("/opt/say\\"hi\\"/veltrad")"},
      {"/opt/$HOME/veltrad", R"("/opt/\\$HOME/veltrad")"},
      {"/opt/`id`/veltrad", R"("/opt/\\`id\\`/veltrad")"},
      {R"(/opt/back\slash/veltrad)", R"("/opt/back\\\\slash/veltrad")"},
      // '%' alone needs no quotes, only doubling; inside quotes it is doubled too.
      {"/opt/100%/veltrad", "/opt/100%%/veltrad"},
      {"/opt/100% sure/veltrad", R"("/opt/100%% sure/veltrad")"},
      {"/opt/a&b;c/veltrad", R"("/opt/a&b;c/veltrad")"},
      // Letters beyond ASCII are neither reserved nor escaped.
      {"/home/jürgen/veltrad", "/home/jürgen/veltrad"},
  };
  for (const Case& c : cases) {
    std::string exec;
    ASSERT_TRUE(Succeeded(autostart::ExecValue(c.path, exec))) << c.path;
    EXPECT_EQ(exec, c.exec) << c.path;
  }
  // Line breaks, tabs, a relative path and an empty one are refused with EINVAL. The result is
  // preset to "old" to show that a refusal clears it, so a caller cannot go on with a stale value.
  for (const char* refused : {"/opt/two\nlines/veltrad", "/opt/cr\r/veltrad", "/opt/tab\t/veltrad", "veltrad", ""}) {
    std::string exec = "old";
    const platform::Error err = autostart::ExecValue(refused, exec);
    EXPECT_EQ(err.code(), EINVAL) << refused;
    EXPECT_EQ(err.Describe().find('\n'), std::string::npos) << "the error must stay on one line";
    EXPECT_EQ(exec, "");
  }
}

TEST(AutostartTest, WrittenEntryIsWholeInPrivateFoldersAndRemovedAgain) {
  TempDir tmp;
  const std::string config = tmp.file("cfg");
  const std::string entry = config + "/autostart/veltrad.desktop";
  // Preset to the opposite of the expected answer, so that the check passes only if EntryExists
  // really sets it.
  bool exists = true;
  ASSERT_TRUE(Succeeded(autostart::EntryExists(entry, exists)));
  EXPECT_FALSE(exists);

  ASSERT_TRUE(Succeeded(autostart::WriteEntry(entry, "/opt/my apps/veltrad")));
  // The whole text is compared, so a key added, dropped or moved in the entry has to be changed
  // here as well. The Exec value is quoted because of the space in the path.
  EXPECT_EQ(ReadFile(entry),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=veltrad\n"
            "Comment=Receives syslog messages, shows them and writes them to daily log files\n"
            "Exec=\"/opt/my apps/veltrad\"\n"
            "Icon=veltrad\n"
            "Terminal=false\n"
            "X-GNOME-Autostart-enabled=true\n");
  // Neither folder existed before the write: WriteEntry made both, open to the user alone.
  EXPECT_EQ(ModeOf(config), 0700u);
  EXPECT_EQ(ModeOf(config + "/autostart"), 0700u);
  ASSERT_TRUE(Succeeded(autostart::EntryExists(entry, exists)));
  EXPECT_TRUE(exists);

  // A second write replaces the entry and leaves no temporary file beside it.
  ASSERT_TRUE(Succeeded(autostart::WriteEntry(entry, "/usr/bin/veltrad")));
  // The line breaks on both sides pin the whole line: the new path needs no quotes, and nothing of
  // the longer old value is left behind it.
  EXPECT_NE(ReadFile(entry).find("\nExec=/usr/bin/veltrad\n"), std::string::npos);
  int names = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(config + "/autostart")) ++names;
  EXPECT_EQ(names, 1);

  ASSERT_TRUE(Succeeded(autostart::RemoveEntry(entry)));
  ASSERT_TRUE(Succeeded(autostart::EntryExists(entry, exists)));
  EXPECT_FALSE(exists);
  EXPECT_TRUE(Succeeded(autostart::RemoveEntry(entry))) << "removing a missing entry is fine";
  EXPECT_TRUE(fs::is_directory(config + "/autostart")) << "the folder stays";
}

TEST(AutostartTest, FailuresAreReturnedAndLeaveNoHalfEntry) {
  TempDir tmp;
  // A file where the configuration folder should be.
  WriteFile(tmp.file("cfg"), "not a folder");
  const std::string underFile = tmp.file("cfg") + "/autostart/veltrad.desktop";
  // "cfg" is a regular file, so no autostart folder can be made below it. The same obstacle counts
  // as success for RemoveEntry, since the entry is absent either way.
  EXPECT_EQ(autostart::WriteEntry(underFile, "/usr/bin/veltrad").code(), ENOTDIR);
  EXPECT_TRUE(Succeeded(autostart::RemoveEntry(underFile))) << "no entry can be there: nothing to remove";

  // A folder, not empty, at the entry's name.
  const std::string entry = tmp.file("autostart") + "/veltrad.desktop";
  // Creating "inside" makes the entry's own name a folder with content. Both writing and removing
  // must report EISDIR and leave it in place.
  fs::create_directories(entry + "/inside");
  EXPECT_EQ(autostart::WriteEntry(entry, "/usr/bin/veltrad").code(), EISDIR);
  EXPECT_EQ(autostart::RemoveEntry(entry).code(), EISDIR);
  // The one name expected is the veltrad.desktop folder itself; a leftover temporary file would
  // make it two.
  int names = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(tmp.file("autostart"))) ++names;
  EXPECT_EQ(names, 1) << "the temporary file is gone again";

  // A path that no entry can hold writes nothing at all, not even the folders.
  const std::string fresh = tmp.file("fresh") + "/autostart/veltrad.desktop";
  // The path is checked before any folder is made: had the order been the other way round, "fresh"
  // would exist after the EINVAL.
  EXPECT_EQ(autostart::WriteEntry(fresh, "/opt/two\nlines/veltrad").code(), EINVAL);
  EXPECT_FALSE(fs::exists(tmp.file("fresh")));
}

TEST(AutostartTest, DesktopFileValidateAcceptsAnEntryWithAQuotedPath) {
  if (std::system("command -v desktop-file-validate >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "desktop-file-validate is not installed (Debian's desktop-file-utils)";
  }
  TempDir tmp;
  const std::string entry = tmp.file("autostart") + "/veltrad.desktop";
  // One path brings together a space, double quotes, a dollar sign, backticks, a backslash and a
  // percent sign, so the escaping rules are tried in combination by an independent parser.
  ASSERT_TRUE(Succeeded(autostart::WriteEntry(entry, R"(/opt/my "odd" $dir/`x`/back\slash/100%/veltrad)")));
  // Standard error is joined to standard output because popen hands over only the latter, and the
  // complaints are wanted in the failure message.
  const std::string command = "desktop-file-validate '" + entry + "' 2>&1";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[512];
  while (const size_t n = std::fread(buffer, 1, sizeof buffer, pipe.get())) output.append(buffer, n);
  // release() gives up the pointer before pclose, so the stream is closed once and its exit status
  // can be read; the deleter would discard that status.
  const int status = pclose(pipe.release());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
  // Empty output is required besides exit status 0, so a mere warning or hint from the validator
  // fails the test as well.
  EXPECT_EQ(output, "");
}

}  // namespace
