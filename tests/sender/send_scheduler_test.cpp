#include "sender/core/send_scheduler.h"

#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <netdb.h>

#include "common/error_text.h"
#include "send_fixture.h"

namespace {

using namespace sender;

using Lines = std::vector<std::string>;

class SendSchedulerTest : public SendFixture {};

// The third send reaches 3/3 but does not end the run; the fourth tick finds the count reached,
// sends nothing and writes the two closing lines.
TEST_F(SendSchedulerTest, CountModeSendsItsCountThenEndsOnTheNextTick) {
  settings.CounterSetting = 3;
  settings.TimeInterval = 20;
  scheduler.Start();
  EXPECT_TRUE(host.running);
  EXPECT_EQ(host.interval, 20);
  EXPECT_EQ(host.lines, Lines{"PacketNum: 0, Couunt: 0/3\r\n"});

  for (int packet = 0; packet < 3; ++packet) {
    scheduler.SendTick();
    const auto datagram = catcher.Receive();
    ASSERT_TRUE(datagram) << "packet " << packet;
    EXPECT_EQ(PacketNumberOf(*datagram), packet);
  }
  // The one-second tick of a count-mode run shows the count.
  scheduler.SecondTick();
  EXPECT_EQ(host.last(), "PacketNum: 3, Couunt: 3/3\r\n");
  EXPECT_TRUE(host.running);

  scheduler.SendTick();
  EXPECT_FALSE(host.running);
  // Only the last two lines are compared, since the second tick above has already written the same
  // 3/3 line once.
  EXPECT_EQ(Lines(host.lines.end() - 2, host.lines.end()),
            (Lines{"PacketNum: 3, Couunt: 3/3\r\n", "Send Complete.\r\n"}));
  EXPECT_EQ(scheduler.packetCount(), 3);
  EXPECT_EQ(scheduler.sendCount(), 3);
}

TEST_F(SendSchedulerTest, CountOfZeroOrLessEndsOnTheFirstTickWithoutSending) {
  for (const int count : {0, -1}) {
    host.lines.clear();
    settings.CounterSetting = count;
    scheduler.Start();
    scheduler.SendTick();
    const std::string shown = "PacketNum: 0, Couunt: 0/" + std::to_string(count) + "\r\n";
    // The same line comes twice, first from Start and then from the tick that ends the run,
    // because 0 sent already reaches a count of 0 or -1.
    EXPECT_EQ(host.lines, (Lines{shown, shown, "Send Complete.\r\n"}));
    EXPECT_FALSE(host.running);
    EXPECT_EQ(scheduler.packetCount(), 0);
  }
}

TEST_F(SendSchedulerTest, TimeModeShowsEverySecondAndEndsAfterTheLast) {
  settings.CountTimeSetting = RunLength::Time;
  // Negative parts reduce the total: 3600 - 3540 - 57 = 3 seconds.
  settings.HoursSetting = 1;
  settings.MinutesSetting = -59;
  settings.SecondsSetting = -57;
  scheduler.Start();
  EXPECT_EQ(host.lines, Lines{"PacketNum: 0, Seconds: 0/3\r\n"});

  scheduler.SendTick();
  ASSERT_TRUE(catcher.Receive());
  for (int second = 1; second <= 3; ++second) {
    EXPECT_TRUE(host.running) << second;
    scheduler.SecondTick();
  }
  EXPECT_FALSE(host.running);
  EXPECT_EQ(host.lines,
            (Lines{"PacketNum: 0, Seconds: 0/3\r\n", "PacketNum: 1, Seconds: 1/3\r\n", "PacketNum: 1, Seconds: 2/3\r\n",
                   "PacketNum: 1, Seconds: 3/3\r\n", "Send Complete.\r\n"}));
}

TEST_F(SendSchedulerTest, TimeModeOfZeroSecondsEndsAtStartWithTwoLines) {
  struct Case {
    int hours, minutes, seconds;
  };
  // The second case has parts that cancel out, 3600 - 3600 = 0, so it is the total that decides
  // and not the single fields.
  for (const Case c : {Case{0, 0, 0}, Case{1, 0, -3600}}) {
    host.lines.clear();
    settings.CountTimeSetting = RunLength::Time;
    settings.HoursSetting = c.hours;
    settings.MinutesSetting = c.minutes;
    settings.SecondsSetting = c.seconds;
    scheduler.Start();
    EXPECT_EQ(host.lines, (Lines{"PacketNum: 0, Seconds: 0/0\r\n", "Send Complete.\r\n"})) << c.hours;
    EXPECT_EQ(host.runningChanges, 0) << "no timer starts";
  }

  // The seconds counter is not reset: it shows what the last run left.
  settings.HoursSetting = 0;
  settings.SecondsSetting = 1;
  scheduler.Start();
  // This tick shows second 1 and leaves the counter at 2, which is why the run of zero seconds
  // started below shows 2/0.
  scheduler.SecondTick();
  ASSERT_FALSE(host.running);
  host.lines.clear();
  settings.SecondsSetting = 0;
  scheduler.Start();
  EXPECT_EQ(host.lines, (Lines{"PacketNum: 0, Seconds: 2/0\r\n", "Send Complete.\r\n"}));
}

TEST_F(SendSchedulerTest, NegativeTimeEndsAtTheFirstSecondAfterItsLine) {
  settings.CountTimeSetting = RunLength::Time;
  settings.SecondsSetting = -5;
  scheduler.Start();
  scheduler.SecondTick();
  EXPECT_FALSE(host.running);
  EXPECT_EQ(host.lines,
            (Lines{"PacketNum: 0, Seconds: 0/-5\r\n", "PacketNum: 0, Seconds: 1/-5\r\n", "Send Complete.\r\n"}));
}

TEST_F(SendSchedulerTest, StopThenStartKeepsPacketNumAndClearResetsIt) {
  settings.CounterSetting = 10;
  scheduler.Start();
  scheduler.SendTick();
  scheduler.SendTick();
  scheduler.Stop();
  EXPECT_FALSE(host.running);
  EXPECT_EQ(host.lines.size(), 1u) << "Stop writes no line";

  scheduler.Start();
  // The two numbers part here: PacketNum goes on from 2, while the count of the new run is back at
  // 0 of 10.
  EXPECT_EQ(host.last(), "PacketNum: 2, Couunt: 0/10\r\n");
  scheduler.SendTick();
  // The datagrams 0 and 1 of the first run still wait in the catcher and have to be taken out
  // before number 2 can be read.
  ASSERT_TRUE(catcher.Receive());
  ASSERT_TRUE(catcher.Receive());
  EXPECT_EQ(PacketNumberOf(*catcher.Receive()), 2);

  scheduler.Stop();
  scheduler.ClearPacketCount();
  scheduler.Start();
  EXPECT_EQ(host.last(), "PacketNum: 0, Couunt: 0/10\r\n");
  scheduler.SendTick();
  EXPECT_EQ(PacketNumberOf(*catcher.Receive()), 0);
}

TEST_F(SendSchedulerTest, ModeOtherThanCountOrTimeRunsUntilStop) {
  settings.CountTimeSetting = static_cast<RunLength>(2);
  // A count of 1 would end a counted run on its second tick; five ticks that all send show that
  // this mode ignores it.
  settings.CounterSetting = 1;
  scheduler.Start();
  for (int i = 0; i < 5; ++i) scheduler.SendTick();
  scheduler.SecondTick();
  scheduler.SecondTick();
  EXPECT_TRUE(host.running);
  EXPECT_EQ(scheduler.packetCount(), 5);
  // Two second ticks have passed and the line still says 1.
  EXPECT_EQ(host.last(), "PacketNum: 5, Seconds: 1/0\r\n") << "seconds are not counted";
  scheduler.Stop();
  EXPECT_FALSE(host.running);
}

TEST_F(SendSchedulerTest, ChangedDestinationAppliesFromTheNextTick) {
  UdpCatcher second;
  settings.CounterSetting = 5;
  scheduler.Start();
  scheduler.SendTick();
  // A host name in mixed case in place of an address, so this tick also has to resolve it.
  settings.IpAddr = "LocalHost";
  settings.LocalPort = second.port();
  scheduler.SendTick();
  EXPECT_EQ(PacketNumberOf(*catcher.Receive()), 0);
  // The numbering belongs to the scheduler and not to the destination: the second catcher's first
  // datagram is number 1.
  EXPECT_EQ(PacketNumberOf(*second.Receive()), 1);
}

// A failed tick sends nothing, counts nothing and keeps the run going; the
// report carries the failed step and the system's text for its error.
TEST_F(SendSchedulerTest, FailedTickReportsTheErrorAndCountsNothing) {
  struct Case {
    const char* name;
    std::function<void(SendSettings&)> setUp;
    std::string expected;
  };
  const std::string port = std::to_string(catcher.port());
  const Case cases[] = {
      {"missing file",
       [&](SendSettings& s) {
         s.DummyDataFromFile = true;
         s.DummyDataFileName = tmp.file("none");
       },
       "open \"" + tmp.file("none") + "\": " + GetErrorText(ENOENT)},
      {"empty file name",
       [](SendSettings& s) {
         s.DummyDataFromFile = true;
         s.DummyDataFileName.clear();
       },
       "open \"\": " + GetErrorText(ENOENT)},
      {"broadcast refused", [](SendSettings& s) { s.IpAddr = "127.255.255.255"; },
       "sendto \"127.255.255.255\" port " + port + ": " + GetErrorText(EACCES)},
      {"name not found", [](SendSettings& s) { s.IpAddr = "a..b"; },
       "getaddrinfo \"a..b\" port " + port + ": (" + std::to_string(EAI_NONAME) + ")" + gai_strerror(EAI_NONAME) +
           "\r\n"},
  };
  for (const Case& c : cases) {
    settings = SendSettings{};
    settings.IpAddr = "127.0.0.1";
    settings.LocalPort = catcher.port();
    settings.CounterSetting = 2;
    c.setUp(settings);
    host.reports.clear();
    scheduler.Start();
    scheduler.SendTick();
    ASSERT_EQ(host.reports.size(), 1u) << c.name;
    EXPECT_EQ(host.reports[0], c.expected) << c.name;
    EXPECT_EQ(scheduler.packetCount(), 0) << c.name;
    EXPECT_EQ(scheduler.sendCount(), 0) << c.name;
    EXPECT_TRUE(host.running) << c.name;
    scheduler.Stop();
  }
}

TEST_F(SendSchedulerTest, FailuresWhileAReportIsOpenAreCountedNotStacked) {
  settings.DummyDataFromFile = true;
  settings.DummyDataFileName = tmp.file("none");
  settings.CounterSetting = 5;
  // Stands for timers that go on firing while the error window is open: two sends that fail and
  // one second tick. If a nested failure opened a report of its own, this function would be
  // entered again without end.
  host.whileReportOpen = [&] {
    scheduler.SendTick();
    scheduler.SecondTick();
    scheduler.SendTick();
  };
  scheduler.Start();
  scheduler.SendTick();
  EXPECT_EQ(host.reports.size(), 1u);
  // Only the two nested sends are counted; the failure that opened the report is not among them.
  EXPECT_EQ(host.last(), "More send errors while the report was open: 2\r\n");

  // Once closed, the next failure gets its own report; the run went on meanwhile.
  host.whileReportOpen = nullptr;
  scheduler.SendTick();
  EXPECT_EQ(host.reports.size(), 2u);
  EXPECT_TRUE(host.running);

  // The file comes back: the run goes on from where it was.
  SendFromFile("back");
  scheduler.SendTick();
  EXPECT_EQ(catcher.Receive(), "back");
  // Four sends failed before this one and none of them used up a packet number.
  EXPECT_EQ(scheduler.packetCount(), 1);
}

}  // namespace
