// The syslog fields of a stored line: the PRI at the start of a message
// (where the digits stop, which values count, how a value splits into
// facility and severity), and what real senders' messages of each form give.
#include "common/syslog/syslog_fields.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "common/syslog/log_line.h"

namespace {

// A PRI is facility * 8 + severity, so <165> must split into 20 and 5, and the largest accepted
// value, 191, into 23 and 7. The severity of a case with facility -1 is never compared.
struct PriCase {
  std::string_view message;
  int facility;  // -1: no PRI
  int severity;
};

TEST(SyslogPriority, TakesOneToThreeDigitsUpTo191AtTheStart) {
  using namespace std::string_view_literals;
  // The sv suffix gives "<1\0>x" its full length; a plain literal would end at the NUL and test an
  // unclosed "<1" instead. Leading zeros do not make a number octal: <099> is 99 = 12 * 8 + 3.
  const PriCase cases[] = {
      // One to three digits, leading zeros among them, up to 191; whatever follows.
      {"<0>", 0, 0},
      {"<00>x", 0, 0},
      {"<000>x", 0, 0},
      {"<007>x", 0, 7},
      {"<8>x", 1, 0},
      {"<099>x", 12, 3},
      {"<191>", 23, 7},
      {"<165>1 2026-12-15T10:00:00Z host app - - - hi", 20, 5},
      {"<13>\xE6\x97\xA5", 1, 5},
      // A fourth digit, even a leading zero, a value beyond local7, anything else
      // inside the brackets, no ">" at all.
      {"<0000>x", -1, 0},
      {"<0191>x", -1, 0},
      {"<192>x", -1, 0},
      {"<13 >x", -1, 0},
      {"< 13>x", -1, 0},
      {"<1\0>x"sv, -1, 0},
      {"<13", -1, 0},
      {"<", -1, 0},
      {"", -1, 0},
  };
  for (const PriCase& c : cases) {
    const std::string shown(c.message);
    const std::optional<SyslogPriority> pri = ParseSyslogPriority(c.message);
    if (c.facility < 0) {
      EXPECT_FALSE(pri.has_value()) << shown;
      continue;
    }
    // This has to be an ASSERT, since the lines below dereference the optional. A failure here
    // ends the whole test, so the cases after it do not run.
    ASSERT_TRUE(pri.has_value()) << shown;
    EXPECT_EQ(pri->facility, c.facility) << shown;
    EXPECT_EQ(pri->severity, c.severity) << shown;
  }
}

// One message as a sender sent it, and the fields it must give.
struct FormCase {
  const char* form;
  // Held as a std::string so that a case can give its length and carry control bytes, as the nine
  // bytes of "garbage" do.
  std::string datagram;
  int facility;  // -1: no PRI
  int severity;
  SyslogFormat format;
  // The views point at string literals, which outlive the table. An empty one means the field must
  // come out empty, whether the sender left it out or sent the nil value "-".
  std::string_view timestamp, zone, host, app, procId, msgId, structuredData, message;
};

TEST(SyslogFields, ReadsEachFormRealSendersUse) {
  using enum SyslogFormat;
  // In the rfc3164 cases the word after the time is the host unless it has the shape of a tag:
  // "mymachine su:" gives host and app, "sshd[4242]:" gives app and procId with no host, and
  // "printer paper out" gives a host and no app. Without a time, "hello world" is all message. The
  // Cisco sequence number and the "*" or "." before its time appear in no field.
  const FormCase cases[] = {
      {"rfc5424 full",
       "<165>1 2003-10-11T22:14:15.003Z mymachine.example.com evntslog - ID47 "
       "[exampleSDID@32473 iut=\"3\" eventSource=\"Application\"] \xEF\xBB\xBF"
       "An application event",
       20, 5, kRfc5424, "2003-10-11T22:14:15.003Z", "Z", "mymachine.example.com", "evntslog", "", "ID47",
       "[exampleSDID@32473 iut=\"3\" eventSource=\"Application\"]", "An application event"},
      {"rfc5424 nil values and offset", "<34>1 2024-05-06T07:08:09+02:00 - su 123 - - 'su root' failed", 4, 2, kRfc5424,
       "2024-05-06T07:08:09+02:00", "+02:00", "", "su", "123", "", "", "'su root' failed"},
      {"rfc5424 escaped bracket and two elements, no message", "<13>1 - host app - - [a x=\"1\\]\"][b]", 1, 5, kRfc5424,
       "", "", "host", "app", "", "", "[a x=\"1\\]\"][b]", ""},
      {"rfc5424 header cut short", "<13>1 2024-01-01T00:00:00Z host", 1, 5, kRfc5424, "2024-01-01T00:00:00Z", "Z",
       "host", "", "", "", "", ""},
      {"rfc3164 with host", "<34>Oct 11 22:14:15 mymachine su: 'su root' failed for lonvick", 4, 2, kRfc3164,
       "Oct 11 22:14:15", "", "mymachine", "su", "", "", "", "'su root' failed for lonvick"},
      {"rfc3164 without host", "<13>Feb  5 17:32:18 sshd[4242]: Accepted publickey", 1, 5, kRfc3164, "Feb  5 17:32:18",
       "", "", "sshd", "4242", "", "", "Accepted publickey"},
      {"rfc3164 with year", "<134>Mar  1 2024 10:00:00 fw01 kernel: DROP IN=eth0", 16, 6, kRfc3164,
       "Mar  1 2024 10:00:00", "", "fw01", "kernel", "", "", "", "DROP IN=eth0"},
      {"rfc3164 year after the time", "<134>Mar  1 10:00:00 2024 fw01 kernel: up", 16, 6, kRfc3164,
       "Mar  1 10:00:00 2024", "", "fw01", "kernel", "", "", "", "up"},
      {"rfc3164 iso time stamp", "<30>2024-01-02T03:04:05.123456+01:00 nas smbd[77]: connect", 3, 6, kRfc3164,
       "2024-01-02T03:04:05.123456+01:00", "+01:00", "nas", "smbd", "77", "", "", "connect"},
      {"rfc3164 host but no tag", "<14>Jan 31 23:59:59 printer paper out", 1, 6, kRfc3164, "Jan 31 23:59:59", "",
       "printer", "", "", "", "", "paper out"},
      {"cisco sequence and unsynchronised time",
       "<189>123: *Mar  1 00:00:00.123: %LINK-3-UPDOWN: Interface Gi0/1, changed state to up", 23, 5, kRfc3164,
       "Mar  1 00:00:00.123", "", "", "", "", "", "", "%LINK-3-UPDOWN: Interface Gi0/1, changed state to up"},
      {"cisco with zone", "<187>45: .Jun 12 10:11:12.345 UTC: %SYS-5-CONFIG_I: Configured", 23, 3, kRfc3164,
       "Jun 12 10:11:12.345 UTC", "UTC", "", "", "", "", "", "%SYS-5-CONFIG_I: Configured"},
      {"systemd", "<30>systemd[1]: Started Session 5 of user root.", 3, 6, kRfc3164, "", "", "", "systemd", "1", "", "",
       "Started Session 5 of user root."},
      {"busybox", "<38>dropbear: Password auth succeeded", 4, 6, kRfc3164, "", "", "", "dropbear", "", "", "",
       "Password auth succeeded"},
      {"pri alone", "<13>", 1, 5, kRfc3164, "", "", "", "", "", "", "", ""},
      {"pri and plain text", "<13>hello world", 1, 5, kRfc3164, "", "", "", "", "", "", "", "hello world"},
      {"no pri", "Mar  1 00:00:00 host app: text", -1, 0, kNone, "", "", "", "", "", "", "",
       "Mar  1 00:00:00 host app: text"},
      {"garbage", std::string("<999>\x01[\"\\", 9), -1, 0, kNone, "", "", "", "", "", "", "", "<999><01>[\"\\"},
  };
  // One builder serves all the cases, so text left over from a longer line before it would show up
  // in a short case such as "pri alone".
  LogLineBuilder builder;
  // The last value is milliseconds; 42 has to be padded to ".042" in the received time, just as 7
  // minutes become "07".
  const LocalTime time{2024, 3, 5, 14, 7, 9, 42};
  for (const FormCase& c : cases) {
    const std::vector<unsigned char> datagram(c.datagram.begin(), c.datagram.end());
    // The address is a number with its first octet in the top byte, so this one is 192.0.2.7. The
    // fields are read from a line the builder made, not from the datagram, so the test covers both
    // halves and their agreement on the layout. That is why the 0x01 byte of "garbage" is expected
    // as the text "<01>".
    const SyslogFields f = ParseLogLine(builder.Build(time, (192u << 24) | (2u << 8) | 7u, 514, datagram));
    SCOPED_TRACE(c.form);
    EXPECT_EQ(f.received, "2024-03-05 14:07:09.042");
    EXPECT_EQ(f.sender, "192.0.2.7");
    EXPECT_EQ(f.portText, "514");
    EXPECT_EQ(f.port, 514);
    EXPECT_EQ(f.priority.has_value(), c.facility >= 0);
    // A failed EXPECT above does not stop the test, so the optional is checked again before it is
    // dereferenced.
    if (f.priority && c.facility >= 0) {
      EXPECT_EQ(f.priority->facility, c.facility);
      EXPECT_EQ(f.priority->severity, c.severity);
    }
    // The format is kNone just for the cases without a PRI, whose whole text is then the message,
    // even when it starts with a time and a host.
    EXPECT_EQ(f.format, c.format);
    EXPECT_EQ(f.timestamp, c.timestamp);
    // The zone is also still part of the timestamp: "+02:00" ends one and is the whole of the
    // other.
    EXPECT_EQ(f.zone, c.zone);
    EXPECT_EQ(f.host, c.host);
    EXPECT_EQ(f.app, c.app);
    EXPECT_EQ(f.procId, c.procId);
    EXPECT_EQ(f.msgId, c.msgId);
    EXPECT_EQ(f.structuredData, c.structuredData);
    // The UTF-8 byte order mark in front of the first case's text is not part of the message.
    EXPECT_EQ(f.message, c.message);
  }
}

// What is not a stored line at all gives no payload and no fields; the
// receiver's part of an IPv6 sender is read up to its "(".
TEST(SyslogFields, ReadsTheReceiversPartOrNothing) {
  const SyslogFields v6 = ParseLogLine("2024-03-05 14:07:09.042 2001:db8::1(6514) <13>hi\r\n");
  EXPECT_EQ(v6.received, "2024-03-05 14:07:09.042");
  EXPECT_EQ(v6.sender, "2001:db8::1");
  EXPECT_EQ(v6.port, 6514);
  // The line's CR LF belongs to neither the payload nor the message.
  EXPECT_EQ(v6.payload, "<13>hi");
  EXPECT_EQ(v6.message, "hi");
  // The third line lacks the time of day and the blank between ")" and the payload; the last two
  // have brackets but no complete head in front of them.
  for (std::string_view line : {"", "no head at all\r\n", "2024-03-05 1.2.3.4(514)<13>x", "(", ") <13>x"}) {
    const SyslogFields f = ParseLogLine(line);
    EXPECT_TRUE(f.payload.empty() && f.message.empty() && !f.priority) << line;
  }
}

}  // namespace
