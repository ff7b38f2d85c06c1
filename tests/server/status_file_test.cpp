// The status file: every field of the server's status written and read back
// as it was, a file of another program (or a damaged one) refused whole, a
// newer server's keys ignored, and the writer writing only what changed, at
// most once an interval, whole and readable by the group alone.
#include "server/view/status_file.h"

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>

#include "common/time_stamp.h"
#include "error_check.h"
#include "file_text.h"
#include "temp_dir.h"

using namespace server;
using namespace std::chrono_literals;

namespace {

// A status with no field at its default, and text that needs escaping.
ServerStatus Busy() {
  ServerStatus s;
  s.receiver = ReceiverState::Waiting;
  // A line end, a backslash and a carriage return are the characters that would break or blur a
  // format of one value per line, so this text holds all three.
  s.receiverProblem = "Port 514 taken\nby rsyslogd \\ pid=12\r";
  s.receiverTrouble = ReceiverTrouble::PortTaken;
  // The received count is 2^53 and the port 65535, each the largest value the reader accepts; the
  // refusal cases below go one past both.
  s.counters = {.received = 9007199254740992, .kernelDrops = 4294967295, .ringRefused = 3, .cut = 4, .port = 65535};
  s.earlier = {.received = 5, .kernelDrops = 6, .ringRefused = 7, .cut = 8, .port = 0};
  s.notListeningSeconds = 42;
  s.notListeningLastAt = LocalTime{2027, 1, 2, 21, 57, 42, 123};
  s.streamPorts = {.tcp = 1514, .tls = 6514};
  s.tcp = {.port = 1514, .state = 98, .open = 3, .messages = 11, .refused = 1, .idleClosed = 2};
  s.tls = {.port = 6514,
           .state = 0,
           .open = 1,
           .messages = 12,
           .refused = 13,
           .idleClosed = 14,
           .handshakeFailed = 15,
           .handshakeError = kTlsRefusalLast};
  s.forwardTarget = {.host = "::1", .port = 10514, .transport = kForwardTls};
  s.forward = {.state = static_cast<std::uint64_t>(ForwardState::Waiting),
               .error = 111,
               .queued = 100,
               .queueMax = 1000,
               .sent = 20,
               .dropped = 2,
               .diskQueued = 50,
               .diskMax = 500,
               .diskError = 28};
  s.spool = {.bytes = 1, .max = 2, .dropped = 3, .error = 28};
  s.spoolFolder = "/var/lib/veltrad/spool";
  // The fraction matters: ExpectSame compares this rate with ==, so the text must carry enough
  // digits to give back the same double.
  s.linesPerSecond = 1234.5678;
  s.logProblem = "/var/log/veltrad: Permission denied";
  s.logLost = 17;
  s.settingsProblem = "LogFlushSeconds=0 is outside 1..3600; 60 is used.";
  s.logFolderProblem = "others may write";
  s.ringProblem = "WP beyond the end";
  s.logUpkeep = "removed 2 day files (1.5 MiB)";
  return s;
}

// Equal texts alone would not prove a faithful round trip. A rate written as 1234.6 would be read
// as 1234.6 and give the same text again, and a field the writer left out would be missing from
// both. Therefore some fields are also compared directly.
void ExpectSame(const ServerStatus& a, const ServerStatus& b) {
  // ServerStatus has no ==: its text is the whole of it.
  EXPECT_EQ(StatusFileText(a), StatusFileText(b));
  EXPECT_EQ(a.receiverProblem, b.receiverProblem);
  EXPECT_EQ(a.logUpkeep, b.logUpkeep);
  EXPECT_EQ(a.counters, b.counters);
  EXPECT_EQ(a.tls, b.tls);
  EXPECT_EQ(a.forward, b.forward);
  EXPECT_EQ(a.forwardTarget, b.forwardTarget);
  EXPECT_EQ(a.linesPerSecond, b.linesPerSecond);
  // Stops this helper before the dereference below when only one side has a time. A failed ASSERT
  // returns from the helper only, and the calling test goes on.
  ASSERT_EQ(a.notListeningLastAt.has_value(), b.notListeningLastAt.has_value());
  if (a.notListeningLastAt) {
    EXPECT_EQ(TimeStampText(*a.notListeningLastAt), TimeStampText(*b.notListeningLastAt));
  }
}

TEST(StatusFileText, EveryFieldReadsBackAsItWasEachValueOnOneLine) {
  // The default status covers the absent time and empty texts, the busy one the filled fields and
  // the escapes.
  for (const ServerStatus& status : {ServerStatus{}, Busy()}) {
    const std::string text = StatusFileText(status);
    EXPECT_EQ(text.rfind("veltrad-status=1\n", 0), 0u) << text;
    // The keys must be there in the default status too, where log_problem has an empty value.
    for (const std::string& line : {std::string("receiver_problem="), std::string("log_problem=")}) {
      EXPECT_NE(text.find(line), std::string::npos) << line;
    }
    const std::optional<ServerStatus> back = ParseStatusFile(text);
    ASSERT_TRUE(back.has_value()) << text;
    ExpectSame(status, *back);
  }
  const std::string busy = StatusFileText(Busy());
  // In this literal each doubled backslash stands for one in the file: the line end is stored as a
  // backslash and an n, the backslash as two, the carriage return as a backslash and an r. The
  // only real line end is the one that closes the value.
  EXPECT_NE(busy.find("receiver_problem=Port 514 taken\\nby rsyslogd \\\\ pid=12\\r\n"), std::string::npos) << busy;
  EXPECT_NE(busy.find("receiver=waiting\n"), std::string::npos);
  EXPECT_NE(busy.find("not_listening_last_at=2027-01-02 21:57:42.123\n"), std::string::npos);
}

TEST(StatusFileText, UnknownKeysAreIgnoredAndMissingOnesKeepTheirDefault) {
  // Besides the unknown key, the input has a line without an equals sign and an empty line. Both
  // are skipped, whereas a known key with a bad value makes the reader refuse the whole file, as
  // the cases below show.
  const std::optional<ServerStatus> status = ParseStatusFile(
      "veltrad-status=1\nreceiver=running\nudp_port=514\nreceived=7\nsome_newer_key=whatever\nno equals sign\n\n"
      "log_lost=3");
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->receiver, ReceiverState::Running);
  EXPECT_EQ(status->counters.port, 514);
  EXPECT_EQ(status->counters.received, 7u);
  EXPECT_EQ(status->logLost, 3u);  // the last line needs no line end
  EXPECT_EQ(status->receiverTrouble, ReceiverTrouble::None);
  EXPECT_FALSE(status->notListeningLastAt.has_value());
  EXPECT_TRUE(status->logProblem.empty());
}

struct Refused {
  // Becomes the last part of the test's name, so it must be unique in the list and hold only
  // characters googletest allows there.
  const char* name;
  const char* text;
};

class StatusFileRefusal : public ::testing::TestWithParam<Refused> {};

TEST_P(StatusFileRefusal, FileIsNoStatus) { EXPECT_FALSE(ParseStatusFile(GetParam().text).has_value()); }

// From UnknownState on, each text opens with the valid first line, so the refusal can only come
// from the line after it. 9007199254740993 is 2^53 + 1, the first whole number a double cannot
// hold.
INSTANTIATE_TEST_SUITE_P(
    Texts, StatusFileRefusal,
    ::testing::Values(Refused{"Empty", ""}, Refused{"OtherFirstLine", "receiver=running\n"},
                      Refused{"NewerFormat", "veltrad-status=2\nreceiver=running\n"},
                      Refused{"UnknownState", "veltrad-status=1\nreceiver=sleeping\n"},
                      Refused{"CountBeyondTwoTo53", "veltrad-status=1\nreceived=9007199254740993\n"},
                      Refused{"NegativeCount", "veltrad-status=1\nlog_lost=-1\n"},
                      Refused{"NumberWithRest", "veltrad-status=1\nreceived=12 lines\n"},
                      Refused{"PortBeyond65535", "veltrad-status=1\nudp_port=65536\n"},
                      Refused{"ErrorNumberTooLarge", "veltrad-status=1\ntcp_state=4096\n"},
                      Refused{"ForwardStateBeyondFailed", "veltrad-status=1\nforward_state=5\n"},
                      Refused{"NoSuchTransport", "veltrad-status=1\nforward_transport=3\n"},
                      Refused{"NoSuchTlsRefusal", "veltrad-status=1\ntls_handshake_error=6\n"},
                      Refused{"RateNotANumber", "veltrad-status=1\nlines_per_second=nan\n"},
                      Refused{"BadEscape", "veltrad-status=1\nlog_problem=a\\tb\n"},
                      Refused{"EscapeAtTheEnd", "veltrad-status=1\nlog_problem=a\\\n"},
                      Refused{"MonthThirteen", "veltrad-status=1\nnot_listening_last_at=2027-13-02 21:57:42.123\n"},
                      Refused{"TimeCutShort", "veltrad-status=1\nnot_listening_last_at=2027-01-02 21:57\n"}),
    [](const ::testing::TestParamInfo<Refused>& info) { return std::string(info.param.name); });

TEST(StatusFile, WrittenWholeForTheGroupAndReadBack) {
  TempDir dir;
  const std::string path = dir.file("status");
  ASSERT_TRUE(Succeeded(WriteStatusFile(path, Busy())));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask 07777 drops the file type bits. The expected mode is 0640 less the process's umask:
  // 0640 under 022, but 0600 under 077.
  EXPECT_EQ(
      st.st_mode & 07777, 0640u & ~[] {
        // umask() tells the old mask only by setting a new one, so the old one is put back at
        // once. The mask belongs to the whole process.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        return static_cast<unsigned>(mask);
      }());
  const std::optional<ServerStatus> back = ReadStatusFile(path);
  ASSERT_TRUE(back.has_value());
  ExpectSame(Busy(), *back);
  // Only the file itself is left in the folder: the temporary one was renamed.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(StatusFile, MissingHugeOrNonRegularFileReadsAsNone) {
  TempDir dir;
  EXPECT_FALSE(ReadStatusFile(dir.file("missing")).has_value());
  EXPECT_FALSE(ReadStatusFile(dir.path().string()).has_value());
  const std::string fifo = dir.file("fifo");
  // A plain blocking open of a FIFO for reading waits for a writer, so a reader that did that
  // would hang here instead of failing.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(ReadStatusFile(fifo).has_value());  // returns at once: nobody writes it
  const std::string huge = dir.file("huge");
  // The text starts as a valid status and padding is an unknown key, which would be ignored, so
  // only the size can be the cause of the refusal.
  WriteFile(huge, StatusFileText(Busy()) + "padding=" + std::string(512 * 1024, 'x') + "\n");
  EXPECT_FALSE(ReadStatusFile(huge).has_value());
}

TEST(StatusFileWriter, WritesWhatChangedAtMostOnceAnInterval) {
  TempDir dir;
  const std::string path = dir.file("status");
  StatusFileWriter writer(path, 1s);
  // The writer gets its time as an argument, so the test moves through the intervals without
  // sleeping.
  const auto t0 = std::chrono::steady_clock::time_point{} + 100s;
  ServerStatus status;
  status.receiver = ReceiverState::Running;

  ASSERT_TRUE(Succeeded(writer.Update(status, t0)));
  ASSERT_EQ(ReadStatusFile(path)->receiver, ReceiverState::Running);

  // Unchanged a second later: the file is not written again.
  std::filesystem::remove(path);
  // Success also shows that the file's time was not refreshed yet: on a removed file that gives
  // ENOENT, as the next test shows.
  ASSERT_TRUE(Succeeded(writer.Update(status, t0 + 2s)));
  EXPECT_FALSE(std::filesystem::exists(path));

  // A change within the second waits for the first update after it.
  status.counters.received = 5;
  // Written at once, because the last real write was at t0; the unchanged update in between did
  // not start a new interval.
  ASSERT_TRUE(Succeeded(writer.Update(status, t0 + 2s)));
  ASSERT_EQ(ReadStatusFile(path)->counters.received, 5u);
  status.counters.received = 6;
  // Only half a second after the write at 2 s. Holding a change back counts as success, so a
  // caller cannot tell from the result that the file is current.
  ASSERT_TRUE(Succeeded(writer.Update(status, t0 + 2500ms)));
  EXPECT_EQ(ReadStatusFile(path)->counters.received, 5u);
  // Exactly one interval after the last write is late enough.
  ASSERT_TRUE(Succeeded(writer.Update(status, t0 + 3s)));
  EXPECT_EQ(ReadStatusFile(path)->counters.received, 6u);
}

// While nothing changes the file is not written but its time is set anew,
// so that a reader can tell a quiet server from a gone one; a file removed
// meanwhile is written again.
TEST(StatusFileWriter, UnchangedStatusRefreshesTheFilesTime) {
  TempDir dir;
  const std::string path = dir.file("status");
  StatusFileWriter writer(path, 1s, 5s);
  const auto t0 = std::chrono::steady_clock::time_point{} + 100s;
  const ServerStatus status;
  ASSERT_TRUE(Succeeded(writer.Update(status, t0)));
  // Setting the file an hour back makes a refresh visible whatever the file system's time
  // resolution. The writer counts its five seconds on the steady times it is given, not on this
  // one.
  const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
  std::filesystem::last_write_time(path, old);
  ASSERT_TRUE(Succeeded(writer.Update(status, t0 + 4s)));
  EXPECT_EQ(std::filesystem::last_write_time(path), old);
  ASSERT_TRUE(Succeeded(writer.Update(status, t0 + 5s)));
  // A refresh sets the time to about now, which is old plus 60 minutes; 59 leaves a minute of
  // slack.
  EXPECT_GT(std::filesystem::last_write_time(path), old + std::chrono::minutes(59));

  std::filesystem::remove(path);
  // Five seconds after the last refresh the next is due, and it fails because the file is gone.
  // The error is reported once, and the next update, at the same moment and with the same status,
  // writes the file in full.
  EXPECT_EQ(writer.Update(status, t0 + 10s).code(), ENOENT);
  ASSERT_TRUE(Succeeded(writer.Update(status, t0 + 10s)));
  EXPECT_TRUE(ReadStatusFile(path).has_value());
}

TEST(StatusFileWriter, FailedWriteIsTriedAgain) {
  TempDir dir;
  const std::string folder = dir.file("run");
  StatusFileWriter writer(folder + "/status", 1s);
  const auto t0 = std::chrono::steady_clock::time_point{} + 100s;
  ServerStatus status;
  // The folder does not exist yet, and the writer reports that instead of creating it.
  const platform::Error error = writer.Update(status, t0);
  EXPECT_FALSE(error.ok());
  EXPECT_EQ(error.code(), ENOENT) << error.Describe();
  std::filesystem::create_directory(folder);
  // Ten milliseconds is far less than the interval of 1 s: a failed write neither starts an
  // interval nor marks the status as written.
  ASSERT_TRUE(Succeeded(writer.Update(status, t0 + 10ms)));
  EXPECT_TRUE(ReadStatusFile(folder + "/status").has_value());
}

}  // namespace
