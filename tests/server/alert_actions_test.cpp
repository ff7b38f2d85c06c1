#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "file_text.h"
#include "planted.h"
#include "server/alerts/file_action.h"
#include "server/alerts/rule_actions.h"
#include "server/alerts/run_action.h"
#include "temp_dir.h"
#include "wait_until.h"

namespace {

namespace fs = std::filesystem;
using server::AlertEvent;
using server::AlertRule;
using server::FileAction;
using server::RuleActions;
using server::RunAction;
using server::RunProgram;
using server::Trouble;

// Waits for `done`, a bound against a hang, not a measure of speed.
template <typename Done>
bool Eventually(Done done) {
  return WaitUntil(done, std::chrono::seconds(60));
}

// An event of rule `rule` with the stored line `line` and nothing else.
AlertEvent Match(const std::string& rule, const std::string& line = {}) {
  AlertEvent event;
  event.rule = rule;
  event.line = line;
  return event;
}

RunProgram Program(const std::string& path, std::vector<std::string> args = {}) {
  RunProgram program;
  program.program = path;
  program.args = std::move(args);
  return program;
}

// "NAME=value" entries as `env -0` writes them.
std::map<std::string, std::string> Environment(const std::string& text) {
  std::map<std::string, std::string> values;
  for (std::size_t begin = 0; begin < text.size();) {
    std::size_t end = text.find('\0', begin);
    if (end == std::string::npos) end = text.size();
    const std::string entry = text.substr(begin, end - begin);
    const std::size_t equals = entry.find('=');
    if (equals != std::string::npos) values[entry.substr(0, equals)] = entry.substr(equals + 1);
    begin = end + 1;
  }
  return values;
}

std::vector<std::string> Arguments(const std::string& text) {
  std::vector<std::string> args;
  for (std::size_t begin = 0; begin < text.size();) {
    const std::size_t end = text.find('\0', begin);
    args.push_back(text.substr(begin, end - begin));
    begin = end + 1;
  }
  return args;
}

class RunActionTest : public ::testing::Test {
 protected:
  // A program in the test's folder: `body` after "#!/bin/sh", run in that folder.
  std::string Script(const std::string& body) {
    const std::string path = tmp_.file("program.sh");
    WriteFile(path, "#!/bin/sh\ncd '" + tmp_.path().string() + "' || exit 99\n" + body + "\n");
    fs::permissions(path, fs::perms::owner_all);
    return path;
  }
  std::string In(const std::string& name) const { return tmp_.file(name); }

  RunAction Action(RunProgram program) {
    return RunAction(
        std::move(program), [this](const Trouble& t) { troubles_.push_back(t.text); }, [this] { return now_; });
  }
  static void Finish(RunAction& action) {
    ASSERT_TRUE(Eventually([&] {
      action.Poll();
      return !action.running();
    }));
  }

  TempDir tmp_;
  std::vector<std::string> troubles_;
  RunAction::Clock::time_point now_{};
};

// What a sender wrote reaches the program as data in its environment; the
// fixed arguments arrive as they were given, and no shell looked at either.
TEST_F(RunActionTest, HostileFieldsArriveAsEnvironmentDataAndTheArgumentsUnchanged) {
  const std::string program = Script(
      "fds=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2) && echo \"$fds\" > fds\n"
      "printf '%s\\0' \"$@\" > argv.tmp && mv argv.tmp argv\n"
      "env -0 > env.tmp && mv env.tmp env");
  const std::vector<std::string> args = {"--tag", "a b", "", "$(touch pwned-arg)", "`touch pwned-arg`", "*"};
  AlertEvent event;
  event.rule = "it's \"quoted\"";
  event.severity = 3;
  event.received = "2024-03-05 14:07:09.042";
  event.sender = "192.0.2.7";
  event.host = std::string("fw1\0after the NUL", 17);
  event.app = "`touch pwned-app`";
  event.message = "$(touch pwned-message); x\nsecond line\r\n" + std::string(8192, 'M');
  event.line = "2024-03-05 14:07:09.042 192.0.2.7(514) ${IFS}'\"";
  event.more = 0;

  RunAction action = Action(Program(program, args));
  action.Run(event);
  Finish(action);
  ASSERT_TRUE(fs::exists(In("env"))) << (troubles_.empty() ? "" : troubles_.front());
  EXPECT_TRUE(troubles_.empty());

  EXPECT_EQ(Arguments(ReadFile(In("argv"))), args);
  EXPECT_EQ(ReadFile(In("fds")), "/dev/null\n/dev/null\n/dev/null\n");
  std::map<std::string, std::string> env = Environment(ReadFile(In("env")));
  EXPECT_EQ(env["VELTRAD_RULE"], event.rule);
  EXPECT_EQ(env["VELTRAD_SEVERITY"], "3");
  EXPECT_EQ(env["VELTRAD_RECEIVED"], event.received);
  EXPECT_EQ(env["VELTRAD_SENDER"], event.sender);
  EXPECT_EQ(env["VELTRAD_HOST"], "fw1");  // cut at the NUL
  EXPECT_EQ(env["VELTRAD_APP"], event.app);
  EXPECT_EQ(env["VELTRAD_MESSAGE"], event.message);
  EXPECT_EQ(env["VELTRAD_LINE"], event.line);
  EXPECT_EQ(env["VELTRAD_MORE"], "0");
  EXPECT_EQ(env.count("PATH"), 1u) << "the server's own environment goes on";
  for (const char* witness : {"pwned-arg", "pwned-app", "pwned-message"}) EXPECT_FALSE(fs::exists(In(witness)));
}

// While one runs, matches are held back and counted, the event's own held
// back matches with them, into the next run's VELTRAD_MORE.
TEST_F(RunActionTest, OneRunsAtATimeAndTheHeldBackMatchesGoToTheNextRun) {
  const std::string program = Script(
      "echo x >> starts\n"
      "while [ ! -e release ]; do sleep 0.01; done\n"
      "echo \"$VELTRAD_MORE\" >> more");
  RunAction action = Action(Program(program));
  AlertEvent event;
  event.rule = "r";
  event.more = 5;
  action.Run(event);  // VELTRAD_MORE 5
  ASSERT_TRUE(action.running());
  const int first = action.pid();
  event.more = 2;
  action.Run(event);
  event.more = 0;
  action.Run(event);
  EXPECT_EQ(action.pid(), first);
  EXPECT_EQ(action.heldBack(), 4u);  // 1 + 2, and 1

  WriteFile(In("release"), "");
  Finish(action);
  action.Run(event);  // 0 of its own and the 4 held back
  EXPECT_EQ(action.heldBack(), 0u);
  Finish(action);
  EXPECT_EQ(ReadFile(In("starts")), "x\nx\n");
  EXPECT_EQ(ReadFile(In("more")), "5\n4\n");
  EXPECT_TRUE(troubles_.empty());
}

// At the time limit the program's group gets SIGTERM; one that ignores it
// gets SIGKILL after the grace. Either way it is a failure, and told.
TEST_F(RunActionTest, TheTimeLimitTerminatesThenKills) {
  struct Case {
    const char* body;
    bool ignoresTerm;
    const char* told;
  };
  const Case cases[] = {
      {"touch ready; sleep 600", false, "stopped at its time limit of 30 s (signal 15 (Terminated))"},
      {"trap '' TERM; touch ready; sleep 600", true, "stopped at its time limit of 30 s (signal 9 (Killed))"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    fs::remove(In("ready"));
    troubles_.clear();
    RunAction action = Action(Program(Script(c.body)));
    action.Run(Match("slow"));
    ASSERT_TRUE(Eventually([&] { return fs::exists(In("ready")); }));
    now_ += std::chrono::seconds(29);
    action.Poll();
    EXPECT_TRUE(action.running());
    now_ += std::chrono::seconds(1);
    action.Poll();  // SIGTERM
    if (c.ignoresTerm) {
      now_ += std::chrono::seconds(5);
      action.Poll();  // SIGKILL, or the end already seen
    }
    Finish(action);
    ASSERT_EQ(troubles_.size(), 1u);
    EXPECT_EQ(troubles_[0], "alert \"slow\": the program " + In("program.sh") + " " + c.told);
  }
}

// A failure is told once per run of failures, and again only after a success.
TEST_F(RunActionTest, AFailingProgramIsToldOncePerRunOfFailures) {
  const std::string program = Script("exit $(cat code)");
  RunAction action = Action(Program(program));
  const std::string told = "alert \"r\": the program " + program + " ended with exit status 3";
  const struct {
    const char* code;
    std::vector<std::string> troubles;
  } steps[] = {
      {"3", {told}}, {"3", {told}}, {"0", {told}}, {"0", {told}}, {"3", {told, told}},
  };
  for (const auto& step : steps) {
    WriteFile(In("code"), step.code);
    action.Run(Match("r"));
    Finish(action);
    EXPECT_EQ(troubles_, step.troubles) << step.code;
  }

  // A program that cannot start, twice: told once, with the reason.
  troubles_.clear();
  RunAction missing = Action(Program(In("missing")));
  missing.Run(Match("r"));
  missing.Run(Match("r"));
  EXPECT_FALSE(missing.running());
  EXPECT_EQ(troubles_,
            (std::vector<std::string>{"alert \"r\": the program " + In("missing") + " cannot start: posix_spawn " +
                                      In("missing") + ": No such file or directory"}));
  troubles_.clear();
  RunAction relative = Action(Program("program.sh"));
  relative.Run(Match("r"));
  ASSERT_EQ(troubles_.size(), 1u);
  EXPECT_NE(troubles_[0].find("cannot start: StartChildProcess program.sh: Invalid argument"), std::string::npos);
}

class FileActionTest : public ::testing::Test {
 protected:
  FileAction Action(const std::string& path) {
    return FileAction(path, [this](const Trouble& t) { troubles_.push_back(t.text); });
  }
  TempDir tmp_;
  std::vector<std::string> troubles_;
};

TEST_F(FileActionTest, AppendsTheStoredLinesToAPrivateFile) {
  const std::string path = tmp_.file("matches.log");
  FileAction action = Action(path);
  EXPECT_TRUE(action.Write(Match("r", "first <C3><BC>")));
  ASSERT_TRUE(fs::exists(path));
  EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  WriteFile(path, ReadFile(path) + "written by the user\r\n");
  EXPECT_TRUE(action.Write(Match("r", "second")));
  EXPECT_EQ(ReadFile(path), "first <C3><BC>\r\nwritten by the user\r\nsecond\r\n");
  EXPECT_TRUE(troubles_.empty());
}

// What another user can put at the file's name is left alone; the refusal is
// told once, and once more after a line was written again.
TEST_F(FileActionTest, RefusesWhatIsNotTheUsersOwnRegularFileAndTellsItOnce) {
  for (Planted kind : {Planted::SymbolicLink, Planted::Fifo, Planted::Folder, Planted::OtherUsersFile}) {
    SCOPED_TRACE(NameOf(kind));
    troubles_.clear();
    const std::string path = tmp_.file(std::string("matches-") + NameOf(kind));
    if (!Plant(kind, path)) {
      ADD_FAILURE() << "cannot plant: the refusal of another user's file needs root";
      continue;
    }
    FileAction action = Action(path);
    EXPECT_FALSE(action.Write(Match("r", "one")));
    EXPECT_FALSE(action.Write(Match("r", "two")));
    EXPECT_TRUE(Untouched(kind, path));
    ASSERT_EQ(troubles_.size(), 1u);
    EXPECT_EQ(troubles_[0].rfind("alert \"r\": cannot write the file " + path + ": ", 0), 0u) << troubles_[0];

    Unplant(kind, path);
    EXPECT_TRUE(action.Write(Match("r", "three")));
    EXPECT_EQ(ReadFile(path), "three\r\n");
    fs::remove(path);
    ASSERT_TRUE(Plant(kind, path));
    EXPECT_FALSE(action.Write(Match("r", "four")));
    EXPECT_EQ(troubles_.size(), 2u);
    Unplant(kind, path);
  }
}

// Each rule has a program run and a file of its own; a rule whose file
// changed writes to the new one from then on. The programs run on the
// server's tick (Poll) until they end.
TEST_F(RunActionTest, EachRuleRunsItsOwnProgramAndWritesItsOwnFile) {
  std::vector<std::string> troubles;
  RuleActions actions([&](const Trouble& t) { troubles.push_back(t.text); });
  const std::string program = Script("echo \"$VELTRAD_RULE\" >> ran.txt");
  AlertRule a{.name = "a", .program = program, .file = In("a.log")};
  const AlertRule b{.name = "b", .program = program, .file = In("b.log")};
  actions.RunProgram(a, Match("a", "line one"));
  actions.RunProgram(b, Match("b", "line two"));
  ASSERT_TRUE(Eventually([&] {
    actions.Poll();
    const std::string ran = fs::exists(In("ran.txt")) ? ReadFile(In("ran.txt")) : "";
    return ran == "a\nb\n" || ran == "b\na\n";
  }));
  actions.WriteFile(a, Match("a", "to a"));
  actions.WriteFile(b, Match("b", "to b"));
  a.file = In("c.log");
  actions.WriteFile(a, Match("a", "to c"));
  EXPECT_EQ(ReadFile(In("a.log")), "to a\r\n");
  EXPECT_EQ(ReadFile(In("b.log")), "to b\r\n");
  EXPECT_EQ(ReadFile(In("c.log")), "to c\r\n");
  EXPECT_TRUE(troubles.empty()) << troubles.front();
}

}  // namespace
