// The command line of the three real programs: --help and --version answer
// and end before the program takes its lock, reads or writes its ini or
// opens a port; anything else they do not know ends with status 2 and the
// usage on stderr. Each run has a copy of the program in a folder of its own,
// its own runtime folder and its own config and state folders, so that
// whatever it touched is left there to see.
#include <filesystem>
#include <string>
#include <vector>

#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

#include "common/version_info.h"
#include "file_text.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;

struct Program {
  const char* name;
  const char* path;
};

const Program kPrograms[] = {{"veltrad", VELTRAD_PATH}, {"veltrad_rp", VELTRAD_RP_PATH}, {"pondrel", PONDREL_PATH}};

enum class Answer { Usage, Version, Refused };

struct Case {
  std::vector<const char*> arguments;
  Answer answer;
};

const Case kCases[] = {
    {{"--help"}, Answer::Usage},
    {{"-h"}, Answer::Usage},
    {{"--help-all"}, Answer::Usage},
    {{"--version"}, Answer::Version},
    {{"-v"}, Answer::Version},
    // Qt's own options are the application's, not ours, and still accepted.
    {{"-platform", "offscreen", "--version"}, Answer::Version},
    {{"--version", "--no-such-option"}, Answer::Refused},
    {{"--no-such-option"}, Answer::Refused},
    {{"-x"}, Answer::Refused},
    {{"stray-word"}, Answer::Refused},
};

std::string VersionOf(const std::string& program) {
  const std::string resource = ReadFile(std::string(VERSION_RESOURCE_DIR) + "/" + program + ".version");
  return GetVersionInfoFrom(resource, "FileVersion");
}

// Everything below `folder`, as paths relative to it.
std::vector<std::string> Contents(const fs::path& folder) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    found.push_back(fs::relative(entry.path(), folder).string());
  }
  return found;
}

TEST(CommandLineProgramTest, AnswersAndEndsBeforeTouchingAnything) {
  for (const Program& program : kPrograms) {
    for (const Case& c : kCases) {
      std::string shown = program.name;
      QStringList arguments;
      for (const char* argument : c.arguments) {
        arguments << QString::fromLatin1(argument);
        shown += std::string(" ") + argument;
      }
      SCOPED_TRACE(shown);

      TempDir tmp;
      const fs::path bin = tmp.path() / "bin";
      const fs::path run = tmp.path() / "run";
      const fs::path home = tmp.path() / "home";
      fs::create_directories(bin);
      fs::create_directories(run);
      fs::create_directories(home);
      fs::permissions(run, fs::perms::owner_all);
      const fs::path copy = bin / program.name;
      fs::copy_file(program.path, copy);

      QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
      environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), QString::fromStdString(run.string()));
      environment.insert(QStringLiteral("HOME"), QString::fromStdString(home.string()));
      environment.remove(QStringLiteral("XDG_CONFIG_HOME"));
      environment.remove(QStringLiteral("XDG_STATE_HOME"));
      environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
      QProcess process;
      process.setProcessEnvironment(environment);
      process.setWorkingDirectory(QString::fromStdString(tmp.path().string()));
      process.start(QString::fromStdString(copy.string()), arguments);
      ASSERT_TRUE(process.waitForFinished(30'000)) << "still running: it did not stop at its command line";
      ASSERT_EQ(process.exitStatus(), QProcess::NormalExit);
      const std::string out = process.readAllStandardOutput().toStdString();
      const std::string err = process.readAllStandardError().toStdString();

      switch (c.answer) {
        case Answer::Usage:
          EXPECT_EQ(process.exitCode(), 0);
          EXPECT_EQ(out.rfind("Usage: ", 0), 0u) << out;
          EXPECT_NE(out.find("--version"), std::string::npos) << out;
          EXPECT_EQ(err, "");
          break;
        case Answer::Version:
          EXPECT_EQ(process.exitCode(), 0);
          EXPECT_EQ(out, std::string(program.name) + " " + VersionOf(program.name) + "\n");
          EXPECT_EQ(err, "");
          break;
        case Answer::Refused:
          EXPECT_EQ(process.exitCode(), 2);
          EXPECT_EQ(out, "");
          EXPECT_EQ(err.rfind(std::string(program.name) + ": ", 0), 0u) << err;
          EXPECT_NE(err.find("Usage: "), std::string::npos) << err;
          break;
      }
      // No ini beside the program, no lock or ring in the runtime folder,
      // nothing in the user's folders, nothing where it was started.
      EXPECT_EQ(Contents(bin), std::vector<std::string>{program.name});
      EXPECT_EQ(Contents(run), std::vector<std::string>{});
      EXPECT_EQ(Contents(home), std::vector<std::string>{});
      EXPECT_EQ(Contents(tmp.path()).size(), 4u);  // bin, its program, run, home
    }
  }
}

}  // namespace
