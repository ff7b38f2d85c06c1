#include "sender/core/message_generator.h"

#include <cerrno>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/error_text.h"
#include "common/time_stamp.h"
#include "send_fixture.h"

namespace {

using namespace sender;

// These are 117 characters, CR LF included. With 23 for the stamp, one space and 18 for the packet
// number they make up the 159 bytes that the tests expect.
constexpr char kFixedTexts[] =
    " xxx.xxx.xxx.xxx(xxx) <xx> "
    "[INSPECT] PP[01] TCP xxx.xxx.xxx.xxx:xxxxx > xxx.xxx.xxx.xxx:xxxxx"
    " (xxxx/xx/xx xx:xx:xx)\r\n";

// The first 23 characters of a time stamp: "YYYY-MM-DD hh:mm:ss.mmm".
std::string StampOf(const LocalTime& t) { return TimeStampText(t).substr(0, 23); }

TEST(SampleMessageTest, IsTheStampPacketNumberAndFixedTexts) {
  // Single-digit parts show up any missing zero padding: 4 ms has to read .004.
  const LocalTime t{2024, 3, 5, 8, 7, 9, 4};
  const std::string message = SampleMessage(t, 0);
  EXPECT_EQ(message, std::string("2024-03-05 08:07:09.004 PacketNum:00000000") + kFixedTexts);
  EXPECT_EQ(message.size(), 159u);

  // A number wider than eight digits is written whole and grows the line.
  EXPECT_EQ(SampleMessage(t, 123456789).substr(24, 19), "PacketNum:123456789");
  EXPECT_EQ(SampleMessage(t, 123456789).size(), 160u);
  // The sign comes on top of the eight digits, so -1 is nine characters wide, just like 123456789.
  EXPECT_EQ(SampleMessage(t, -1).substr(24, 19), "PacketNum:-00000001");
}

class MessageGeneratorTest : public SendFixture {
 protected:
  // Sends one datagram the way a send tick does and reads it back.
  std::string SendOneAndCatch() {
    scheduler.SendTick();
    EXPECT_TRUE(host.reports.empty()) << host.reports.front();
    return catcher.Receive().value_or("(nothing)");
  }
};

TEST_F(MessageGeneratorTest, SampleDatagramCarriesTheLocalTimeAndPacketNumber) {
  settings.CounterSetting = 2;
  scheduler.Start();
  const std::string before = StampOf(LocalTimeNow());
  const std::string first = SendOneAndCatch();
  const std::string second = SendOneAndCatch();
  const std::string after = StampOf(LocalTimeNow());

  for (const std::string& datagram : {first, second}) {
    // Checked with ASSERT because substr(42) below would throw on a text as short as "(nothing)".
    ASSERT_EQ(datagram.size(), 159u);
    const std::string stamp = datagram.substr(0, 23);
    // Fixed-width fields: the texts order like the times.
    EXPECT_LE(before, stamp);
    EXPECT_LE(stamp, after);
    EXPECT_EQ(datagram.substr(42), kFixedTexts);
  }
  EXPECT_EQ(first.substr(23, 19), " PacketNum:00000000");
  EXPECT_EQ(second.substr(23, 19), " PacketNum:00000001");
}

TEST_F(MessageGeneratorTest, FileBytesAreSentUnchangedUpToTheFirst8192) {
  // The length is given because the NUL after the first letter would otherwise end the string
  // there.
  std::string binary("a\0b\rc\nd\xFF\x80 end", 13);
  std::string exact(8192, 'x');
  exact.back() = '\n';
  std::string longer;
  // 8192 is no multiple of 251, so a second read that went on from offset 8192 would begin with
  // 160 instead of 0 and fail the last check.
  for (int i = 0; i < 10000; ++i) longer += static_cast<char>(i % 251);
  struct Case {
    const char* name;
    std::string file;
    std::string sent;
  };
  const Case cases[] = {
      {"NUL, CR, LF and high bytes, no line end added", binary, binary},
      {"exactly 8192 bytes", exact, exact},
      {"a longer file", longer, longer.substr(0, 8192)},
      {"an empty file", "", ""},
  };
  settings.CountTimeSetting = static_cast<RunLength>(2);  // sends until Stop
  scheduler.Start();
  for (const Case& c : cases) {
    SendFromFile(c.file);
    const std::string datagram = SendOneAndCatch();
    EXPECT_EQ(datagram.size(), c.sent.size()) << c.name;
    EXPECT_EQ(datagram, c.sent) << c.name;
  }
  // Read anew for every datagram: the longer file again gives its head again.
  SendFromFile(longer);
  EXPECT_EQ(SendOneAndCatch(), longer.substr(0, 8192));
}

TEST_F(MessageGeneratorTest, FileErrorNamesTheStepThatFailed) {
  struct Case {
    std::string fileName;
    std::string expected;
  };
  // No regular file: refused after the open, which does not wait for a
  // FIFO's writer.
  const std::string fifo = tmp.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const Case cases[] = {
      {tmp.file("missing"), "open \"" + tmp.file("missing") + "\": " + GetErrorText(ENOENT)},
      {"", "open \"\": " + GetErrorText(ENOENT)},
      {tmp.path().string(), "fstat \"" + tmp.path().string() + "\": " + GetErrorText(EISDIR)},
      {fifo, "fstat \"" + fifo + "\": " + GetErrorText(ENXIO)},
  };
  settings.DummyDataFromFile = true;
  for (const Case& c : cases) {
    settings.DummyDataFileName = c.fileName;
    // Set anew for each case, to prove that a failure leaves the caller's message as it was.
    std::string message = "untouched";
    std::string error;
    EXPECT_FALSE(generator.MakeDatagram(0, message, error));
    EXPECT_EQ(error, c.expected);
    EXPECT_EQ(message, "untouched");
  }
}

}  // namespace
