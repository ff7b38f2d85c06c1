// What a forwarded message looks like: the PRI check that decides whether it
// gets a header, the header itself, and the TCP frame's length.
#include "receiver/forward/forward_message.h"

#include <ctime>
#include <string>

#include <gtest/gtest.h>

#include "common/syslog/syslog_fields.h"
#include "scoped_env.h"

namespace {

std::span<const unsigned char> Bytes(const std::string& text) {
  return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

// Both the digit count and the value are bounded: <013> passes with its leading zero, <1234> has a
// digit too many, and <192> is one above 191, facility 23 times 8 plus severity 7.
TEST(ForwardMessage, SyslogPriIsOneToThreeDigitsUpTo191) {
  const struct {
    std::string message;
    bool pri;
  } cases[] = {
      {"<13>text", true}, {"<0>", true},  {"<191>x", true}, {"<013>x", true}, {"<192>x", false}, {"<999>x", false},
      {"<1234>x", false}, {"<>x", false}, {"<13", false},   {"<1a>x", false}, {" <13>x", false}, {"13>x", false},
      {"", false},        {"<", false},   {"<-1>x", false}, {"<+1>x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseSyslogPriority(Bytes(c.message)).has_value(), c.pri) << c.message;
}

TEST(ForwardMessage, HeaderHasTheReceiveTimeWithMicrosecondsAndOffsetAndTheSender) {
  using namespace std::chrono;
  // 18:42:11 UTC on 2026-12-16; the 123 microseconds need leading zeros to fill six digits, as
  // .000123.
  const system_clock::time_point when = system_clock::time_point(seconds(1797446531)) + microseconds(123);
  // A POSIX TZ value counts hours west of Greenwich, so its sign is the reverse of the header's:
  // JST-9 gives +09:00 and moves the date to the 17th, 3:30 gives -03:30 and 15:12:11.
  const struct {
    const char* tz;
    IpAddress sender;
    std::string header;
  } cases[] = {
      {"UTC0", IpAddress::FromIpv4(0x7F000001), "<13>1 2026-12-16T18:42:11.000123+00:00 127.0.0.1 - - - - "},
      {"JST-9", IpAddress::FromIpv4(0xC0000207), "<13>1 2026-12-17T03:42:11.000123+09:00 192.0.2.7 - - - - "},
      {"<-0330>3:30",
       IpAddress::FromIpv6(std::array<unsigned char, 16>{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}),
       "<13>1 2026-12-16T15:12:11.000123-03:30 2001:db8::1 - - - - "},
  };
  for (const auto& c : cases) {
    ScopedEnv tz("TZ", c.tz);
    tzset();
    char out[receiver::kForwardHeaderMax];
    EXPECT_EQ(std::string(out, receiver::PutForwardHeader(out, when, c.sender)), c.header) << c.tz;
  }
  // The C library keeps the zone it last read, so TZ is read again once the last case's ScopedEnv
  // is gone.
  tzset();
}

TEST(ForwardMessage, FrameLengthIsDecimalAndASpace) {
  char out[receiver::kFrameLengthMax];
  EXPECT_EQ(std::string(out, receiver::PutFrameLength(out, 0)), "0 ");
  EXPECT_EQ(std::string(out, receiver::PutFrameLength(out, 8192)), "8192 ");
  // The largest 32-bit length takes ten digits and the space, 11 bytes in all.
  EXPECT_EQ(std::string(out, receiver::PutFrameLength(out, 4294967295u)), "4294967295 ");
}

}  // namespace
