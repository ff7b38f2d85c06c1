// Qt's own messages through the programs' handler: one message said over and
// over reaches stderr a few times and then as a count.
#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include <QtGlobal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "common/command_line.h"
#include "file_text.h"
#include "platform/unique_fd.h"
#include "scoped_env.h"
#include "temp_dir.h"

namespace {

using shell::MessageRepeats;
using namespace std::chrono_literals;

std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(QtMessagesTest, ABurstOfOneWarningReachesStderrAFewTimesAndThenAsItsCount) {
  // Qt's default output goes to stderr also when stderr is no terminal.
  const ScopedEnv toStderr("QT_FORCE_STDERR_LOGGING", "1");
  shell::QuietQtMessages();
  TempDir tmp;
  const std::string file = tmp.file("stderr.txt");
  {
    const platform::UniqueFd saved(dup(STDERR_FILENO));
    const platform::UniqueFd captured(open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    ASSERT_TRUE(saved.valid() && captured.valid());
    std::fflush(stderr);
    ASSERT_EQ(dup2(captured.get(), STDERR_FILENO), STDERR_FILENO);
    for (int i = 0; i < 1000; ++i) qWarning("OpenType support missing for \"Test\", script 11");
    qWarning("another warning");
    shell::TellQtMessageRepeats();
    std::fflush(stderr);
    ASSERT_EQ(dup2(saved.get(), STDERR_FILENO), STDERR_FILENO);
  }
  const std::string said = "OpenType support missing for \"Test\", script 11";
  EXPECT_EQ(LinesOf(ReadFile(file)),
            (std::vector<std::string>{said, said, said, "another warning", said + " ... repeated 997 times"}));
}

// The repeats of a text past the first few are told at most once a minute,
// each count what came since the last; other texts and kinds count apart.
TEST(MessageRepeatsTest, TellsTheCountOfRepeatsAtMostOnceAMinute) {
  struct Step {
    int type;
    const char* text;
    std::chrono::seconds at;
    std::vector<std::string> out;
  };
  const std::string a = "a";
  const Step steps[] = {
      {QtWarningMsg, "a", 0s, {a}},
      {QtWarningMsg, "a", 0s, {a}},
      {QtWarningMsg, "a", 1s, {a}},
      {QtWarningMsg, "a", 2s, {}},
      {QtWarningMsg, "a", 59s, {}},
      {QtDebugMsg, "a", 59s, {a}},  // another kind
      {QtWarningMsg, "b", 59s, {"b"}},
      {QtWarningMsg, "a", 60s, {"a ... repeated 3 times"}},
      {QtWarningMsg, "a", 61s, {}},
      {QtWarningMsg, "a", 119s, {}},
      {QtWarningMsg, "a", 120s, {"a ... repeated 3 times"}},
      {QtWarningMsg, "a", 121s, {}},
  };
  MessageRepeats repeats;
  const MessageRepeats::Clock::time_point start;
  for (const Step& step : steps) {
    EXPECT_EQ(repeats.Take(step.type, step.text, start + step.at), step.out) << step.text << " at " << step.at.count();
  }
  EXPECT_EQ(repeats.Untold(), std::vector<std::string>{"a ... repeated 1 time"});
  EXPECT_EQ(repeats.Untold(), std::vector<std::string>{});
}

}  // namespace
