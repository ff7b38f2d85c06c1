// The alert rules in the ini file and the rules' refusals; the engine that
// checks lines against them, its bound per walk and its rate limit.
#include "server/alerts/alert_rules.h"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "error_check.h"
#include "log_fixture.h"
#include "platform/private_profile.h"
#include "server/alerts/alert_engine.h"

using namespace server;

namespace {

class AlertRulesTest : public ::testing::Test {
 protected:
  TempDir tmp_;
  std::string ini_ = tmp_.file("veltrad.ini");
};

TEST_F(AlertRulesTest, AFileWithoutRulesStaysAsItIs) {
  std::ofstream(ini_, std::ios::binary) << "[Setup]\r\nPortNumber=514\r\n";
  EXPECT_TRUE(ReadAlertRules(ini_).empty());
  ASSERT_TRUE(Succeeded(WriteAlertRules({}, ini_)));
  EXPECT_EQ(ReadFile(ini_), "[Setup]\r\nPortNumber=514\r\n");
}

TEST_F(AlertRulesTest, RulesGoRoundTheFileAndTheirRemovalIsKept) {
  const std::vector<AlertRule> rules = {
      {.name = "Disk", .on = true, .filter = "sev:<=err host:db* -app:cron", .actions = kAlertNotify | kAlertTrayMark},
      {.name = "Login failed",
       .on = false,
       .filter = "fail(ed|ure)",
       .regex = true,
       .actions = kAlertRunProgram | kAlertWriteFile,
       .program = "/usr/bin/notify-me",
       .arguments = "--loud \"two words\"",
       .file = "/var/tmp/logins.log",
       .sound = "/usr/share/sounds/login.wav"},
  };
  ASSERT_TRUE(Succeeded(WriteAlertRules(rules, ini_)));
  std::vector<std::string> notes;
  const std::vector<AlertRule> back = ReadAlertRules(ini_, &notes);
  EXPECT_TRUE(notes.empty());
  ASSERT_EQ(back.size(), 2U);
  for (std::size_t i = 0; i < rules.size(); ++i) {
    EXPECT_EQ(back[i].name, rules[i].name);
    EXPECT_EQ(back[i].on, rules[i].on);
    EXPECT_EQ(back[i].filter, rules[i].filter);
    EXPECT_EQ(back[i].regex, rules[i].regex);
    EXPECT_EQ(back[i].actions, rules[i].actions);
    EXPECT_EQ(back[i].program, rules[i].program);
    EXPECT_EQ(back[i].arguments, rules[i].arguments);
    EXPECT_EQ(back[i].file, rules[i].file);
    EXPECT_EQ(back[i].sound, rules[i].sound);
  }
  EXPECT_NE(ReadFile(ini_).find("AlertCount=2\r\nAlert1Name=Disk\r\n"), std::string::npos);
  // The sound's key only where a rule has one; removed, not left to a rule
  // that takes its number.
  EXPECT_EQ(ReadFile(ini_).find("Alert1Sound"), std::string::npos);
  EXPECT_NE(ReadFile(ini_).find("Alert2File=/var/tmp/logins.log\r\nAlert2Sound=/usr/share/sounds/login.wav\r\n"),
            std::string::npos);
  ASSERT_TRUE(Succeeded(WriteAlertRules({rules[0], rules[0]}, ini_)));
  EXPECT_EQ(ReadFile(ini_).find("Alert2Sound"), std::string::npos);
  EXPECT_EQ(ReadFile(ini_).find("Alert1Sound"), std::string::npos);
  EXPECT_EQ(ReadAlertRules(ini_)[1].sound, "");
  ASSERT_TRUE(Succeeded(WriteAlertRules(rules, ini_)));
  EXPECT_EQ(AlertProgramArguments(back[1]), (std::vector<std::string>{"--loud", "two words"}));

  // Once the file has rules, removing the last one is written too.
  ASSERT_TRUE(Succeeded(WriteAlertRules({}, ini_)));
  EXPECT_TRUE(ReadAlertRules(ini_).empty());
}

// Fewer rules leave no key of the removed ones behind (whatever its case or
// field), none leave the file as it was before it had rules, and the rate
// limit written with them stays; keys that are no rule's are kept.
TEST_F(AlertRulesTest, FewerRulesRemoveTheKeysOfTheRestAndNoneLeaveTheFileAsBefore) {
  const std::string before = "; by hand\r\n[Setup]\r\nPortNumber=514\r\n\r\n[Other]\r\nAlert5Name=not ours\r\n";
  std::ofstream(ini_, std::ios::binary) << before;
  std::vector<AlertRule> rules;
  for (int n = 1; n <= 5; ++n) rules.push_back({.name = "Rule " + std::to_string(n), .filter = "x"});
  ASSERT_TRUE(Succeeded(WriteAlertRules(rules, ini_, 20)));
  ASSERT_EQ(ReadAlertRules(ini_).size(), 5U);
  // Keys a hand or a later version added for rules 4 and 9.
  ASSERT_TRUE(Succeeded(platform::WritePrivateProfileString("Setup", "alert4SOUND", "/x.wav", ini_)));
  ASSERT_TRUE(Succeeded(platform::WritePrivateProfileString("Setup", "Alert9Name", "stale", ini_)));

  rules.resize(2);
  ASSERT_TRUE(Succeeded(WriteAlertRules(rules, ini_)));
  const std::vector<AlertRule> back = ReadAlertRules(ini_);
  ASSERT_EQ(back.size(), 2U);
  EXPECT_EQ(back[1].name, "Rule 2");
  std::vector<std::string> expected = {"PortNumber", "AlertCount"};
  for (int n = 1; n <= 2; ++n) {
    for (const char* field : {"Name", "On", "Filter", "Regex", "Actions", "Program", "Arguments", "File"}) {
      expected.push_back("Alert" + std::to_string(n) + field);
    }
  }
  expected.emplace_back("AlertRateLimit");
  EXPECT_EQ(platform::GetPrivateProfileKeys("Setup", ini_), expected);

  ASSERT_TRUE(Succeeded(WriteAlertRules({}, ini_)));
  EXPECT_EQ(ReadFile(ini_),
            "; by hand\r\n[Setup]\r\nPortNumber=514\r\nAlertRateLimit=20\r\n\r\n[Other]\r\nAlert5Name=not ours\r\n");
  EXPECT_TRUE(ReadAlertRules(ini_).empty());
}

TEST_F(AlertRulesTest, ARuleThatCannotBeUsedIsRefusedWithItsReason) {
  struct Case {
    AlertRule rule;
    std::string says;  // a part of the reason; empty: usable
  };
  const Case cases[] = {
      {{.name = "ok", .filter = "sev:<=warning sender:10.0.0.0/8"}, ""},
      {{.name = "", .filter = "x"}, "no name"},
      {{.name = "re", .filter = "a(b", .regex = true}, "regular expression"},
      {{.name = "re term", .filter = "host:x a(b", .regex = true}, "a(b"},
      {{.name = "sev", .filter = "sev:<=bogus"}, "sev:<=bogus"},
      {{.name = "prog", .filter = "x", .actions = kAlertRunProgram, .program = "notify"}, "full path"},
      {{.name = "file", .filter = "x", .actions = kAlertWriteFile}, "full path"},
      {{.name = "sound", .filter = "x", .actions = kAlertSound, .sound = "chime.wav"}, "full path"},
      {{.name = "built-in sound", .filter = "x", .actions = kAlertSound}, ""},
      // A path an action does not use is not checked.
      {{.name = "unused", .filter = "x", .actions = kAlertNotify, .program = "rel"}, ""},
  };
  for (const Case& c : cases) {
    const std::string problem = AlertRuleProblem(c.rule);
    if (c.says.empty()) {
      EXPECT_EQ(problem, "") << c.rule.name;
    } else {
      EXPECT_NE(problem.find(c.says), std::string::npos) << c.rule.name << ": " << problem;
    }
  }

  // Among several, the first that cannot be used, and a name used twice.
  const std::vector<AlertRule> several = {{.name = "a", .filter = "x"},
                                          {.name = "b", .filter = "y"},
                                          {.name = "a", .filter = "z"},
                                          {.name = "c", .filter = "sev:<=bogus"}};
  const AlertRulesProblem twice = FirstAlertRulesProblem(several);
  EXPECT_EQ(twice.index, 2);
  EXPECT_NE(twice.reason.find("name a"), std::string::npos) << twice.reason;
  EXPECT_EQ(FirstAlertRulesProblem({several[0], several[1], several[3]}).index, 2);
  EXPECT_EQ(FirstAlertRulesProblem({several[0], several[1]}).index, -1);

  // Read from a file, such a rule is kept but switched off, with a note.
  std::ofstream(ini_, std::ios::binary) << "[Setup]\r\nAlertCount=1\r\nAlert1Name=re\r\nAlert1On=1\r\n"
                                           "Alert1Filter=a(b\r\nAlert1Regex=1\r\n";
  std::vector<std::string> notes;
  const std::vector<AlertRule> rules = ReadAlertRules(ini_, &notes);
  ASSERT_EQ(rules.size(), 1U);
  EXPECT_FALSE(rules[0].on);
  ASSERT_EQ(notes.size(), 1U);
  EXPECT_NE(notes[0].find("regular expression"), std::string::npos) << notes[0];
}

// What the engine's actions were given.
struct Recorder : AlertActions {
  struct Call {
    std::string action, rule, message;
    std::uint64_t more;
  };
  void Notify(const AlertRule&, const AlertEvent& e) override {
    calls.push_back({"notify", e.rule, e.message, e.more});
  }
  void MarkTray(const AlertRule&, const AlertEvent& e) override {
    calls.push_back({"tray", e.rule, e.message, e.more});
  }
  void Sound(const AlertRule&, const AlertEvent& e) override { calls.push_back({"sound", e.rule, e.message, e.more}); }
  void RunProgram(const AlertRule&, const AlertEvent& e) override {
    calls.push_back({"run", e.rule, e.message, e.more});
  }
  void WriteFile(const AlertRule&, const AlertEvent& e) override {
    calls.push_back({"file", e.rule, e.message, e.more});
  }
  std::vector<Call> calls;
};

std::string Line(int pri, const std::string& host, const std::string& app, const std::string& message,
                 const std::string& sender = "192.0.2.7") {
  return "2024-03-05 14:07:09.042 " + sender + "(514) <" + std::to_string(pri) + ">Mar  5 14:07:09 " + host + " " +
         app + ": " + message + "\r\n";
}

class AlertEngineTest : public ::testing::Test {
 protected:
  AlertEngineTest() { engine_.SetActions(&actions_); }
  void Feed(const std::string& line) {
    engine_.OnLine(line, ParseLogLine(line));
    engine_.OnBatchEnd();
  }

  std::chrono::steady_clock::time_point now_{std::chrono::hours(1)};
  AlertEngine engine_{[this] { return now_; }};
  Recorder actions_;
};

TEST_F(AlertEngineTest, EachRuleMatchesAsTheViewsFilterWould) {
  struct Case {
    std::string filter;
    bool regex;
    std::string line;
    bool matches;
  };
  const Case cases[] = {
      {"sev:<=err", false, Line(10, "h", "a", "x"), true},   // crit (2)
      {"sev:<=err", false, Line(12, "h", "a", "x"), false},  // warning (4)
      {"sev:<=err", false, "2024-03-05 14:07:09.042 192.0.2.7(514) no priority\r\n", false},
      {"host:db*", false, Line(13, "db7", "a", "x"), true},
      {"host:db*", false, Line(13, "web1", "a", "x"), false},
      {"app:sshd", false, Line(13, "h", "sshd", "x"), true},
      {"sender:10.0.0.0/8", false, Line(13, "h", "a", "x", "10.1.2.3"), true},
      {"sender:10.0.0.0/8", false, Line(13, "h", "a", "x"), false},
      {"disk full", false, Line(13, "h", "a", "DISK FULL on /var"), true},
      {"failed -app:cron", false, Line(13, "h", "cron", "job failed"), false},
      {"fail(ed|ure)", true, Line(13, "h", "a", "power failure"), true},
      {"fail(ed|ure)", true, Line(13, "h", "a", "fails"), false},
      // Escaped UTF-8 is matched as the view shows it, also where a plain
      // ASCII text matches a decoded character without case (the Kelvin
      // sign is a K) and so is not in the line's bytes.
      {"München", false, Line(13, "h", "a", "M<C3><BC>nchen down"), true},
      {"kelvin", false, Line(13, "h", "a", "<E2><84><AA>elvin"), true},
      {"KELVIN", false, Line(13, "h", "a", "kelvin scale"), true},
  };
  for (const Case& c : cases) {
    engine_.SetRules({{.name = "r", .filter = c.filter, .regex = c.regex}}, 6);
    actions_.calls.clear();
    Feed(c.line);
    EXPECT_EQ(actions_.calls.size(), c.matches ? 1U : 0U) << c.filter << " / " << c.line;
  }
}

TEST_F(AlertEngineTest, ARuleSetsOffItsActionsAndOnlyRulesThatAreOnAndUsable) {
  engine_.SetRules({{.name = "all",
                     .filter = "down",
                     .actions = kAlertNotify | kAlertTrayMark | kAlertSound | kAlertRunProgram | kAlertWriteFile,
                     .program = "/bin/true",
                     .file = "/tmp/x"},
                    {.name = "off", .on = false, .filter = "down"},
                    {.name = "bad", .filter = "(", .regex = true}},
                   6);
  EXPECT_TRUE(engine_.Active());
  Feed(Line(11, "fw1", "sshd", "link down"));
  ASSERT_EQ(actions_.calls.size(), 5U);
  std::vector<std::string> order;
  for (const auto& c : actions_.calls) {
    EXPECT_EQ(c.rule, "all");
    EXPECT_EQ(c.message, "link down");
    order.push_back(c.action);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"file", "notify", "tray", "sound", "run"}));

  engine_.SetRules({{.name = "off", .on = false, .filter = "down"}}, 6);
  EXPECT_FALSE(engine_.Active());
}

TEST_F(AlertEngineTest, TheRateLimitHoldsBackAndTellsTheCountInTheNextAction) {
  engine_.SetRules({{.name = "r", .filter = "down", .actions = kAlertNotify | kAlertWriteFile, .file = "/tmp/f"}}, 3);
  for (int i = 0; i < 10; ++i) Feed(Line(11, "h", "a", "down " + std::to_string(i)));
  auto count = [&](const std::string& action) {
    return std::count_if(actions_.calls.begin(), actions_.calls.end(), [&](auto& c) { return c.action == action; });
  };
  EXPECT_EQ(count("notify"), 3);
  EXPECT_EQ(count("file"), 10);  // the file gets every match
  EXPECT_EQ(engine_.HeldBack(0), 7U);

  // Within the minute a tick tells nothing yet.
  now_ += std::chrono::seconds(59);
  engine_.Tick();
  EXPECT_EQ(count("notify"), 3);

  // Once the minute allows, the next match carries the count...
  now_ += std::chrono::seconds(1);
  Feed(Line(11, "h", "a", "down 10"));
  ASSERT_EQ(actions_.calls.back().action, "notify");
  EXPECT_EQ(actions_.calls.back().message, "down 10");
  EXPECT_EQ(actions_.calls.back().more, 7U);
  EXPECT_EQ(engine_.HeldBack(0), 0U);

  // ... or, when none comes, the tick tells the last line held back with
  // the rest.
  Feed(Line(11, "h", "a", "down 11"));
  Feed(Line(11, "h", "a", "down 12"));
  Feed(Line(11, "h", "a", "down 13"));
  Feed(Line(11, "h", "a", "down 14"));
  EXPECT_EQ(engine_.HeldBack(0), 2U);
  actions_.calls.clear();
  now_ += std::chrono::minutes(1);
  engine_.Tick();
  ASSERT_EQ(actions_.calls.size(), 1U);
  EXPECT_EQ(actions_.calls[0].message, "down 14");
  EXPECT_EQ(actions_.calls[0].more, 1U);
  engine_.Tick();
  EXPECT_EQ(actions_.calls.size(), 1U);
}

TEST_F(AlertEngineTest, AWalkChecksABoundedNumberOfLinesAndCountsTheRest) {
  engine_.SetRules({{.name = "r", .filter = "down", .actions = kAlertWriteFile, .file = "/tmp/f"}}, 6);
  const std::string line = Line(11, "h", "a", "down");
  const SyslogFields fields = ParseLogLine(line);
  for (std::uint64_t i = 0; i < kAlertLinesPerBatch + 5; ++i) engine_.OnLine(line, fields);
  engine_.OnBatchEnd();
  EXPECT_EQ(actions_.calls.size(), kAlertLinesPerBatch);
  EXPECT_EQ(engine_.Unchecked(), 5U);
  // The next walk checks again.
  Feed(line);
  EXPECT_EQ(actions_.calls.size(), kAlertLinesPerBatch + 1);
}

}  // namespace
