/*
 * Checks the log line built from a local time, a sender, a port and the datagram's bytes: head,
 * escaped payload, CR LF. The table sends each datagram through Payload, which checks the fixed
 * head and ending and hands back what lies between. The other tests compare whole lines or their
 * length, at the edges of address and port and for IPv6.
 */
#include "common/syslog/log_line.h"

#include <array>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

const LocalTime kMarch5{2024, 3, 5, 14, 7, 9, 42};
constexpr std::uint32_t kSender = (192u << 24) | (0u << 16) | (2u << 8) | 7u;  // 192.0.2.7

std::vector<unsigned char> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

std::string Payload(const std::string& datagram) {
  LogLineBuilder builder;
  const std::string line(builder.Build(kMarch5, kSender, 514, Bytes(datagram)));
  const std::string head = "2024-03-05 14:07:09.042 192.0.2.7(514) ";
  EXPECT_EQ(line.substr(0, head.size()), head);
  EXPECT_EQ(line.substr(line.size() - 2), "\r\n");
  // For an empty datagram the line is just head and CR LF, and this gives an empty string.
  return line.substr(head.size(), line.size() - head.size() - 2);
}

struct PayloadCase {
  const char* name;
  // A std::string and not a plain pointer, so that a datagram with a NUL inside keeps its length.
  std::string datagram;
  std::string payload;
};

// GoogleTest calls this for a failed case, which then shows its name and not thousands of raw
// bytes.
void PrintTo(const PayloadCase& c, std::ostream* os) { *os << c.name; }

class LogLinePayload : public ::testing::TestWithParam<PayloadCase> {};

TEST_P(LogLinePayload, EscapesAndTrims) { EXPECT_EQ(Payload(GetParam().datagram), GetParam().payload); }

// One CR LF at the end is dropped, and a datagram that is just CR or LF becomes empty. The order
// matters: cut to 8192 bytes, trim, escape, then stop at 8192 characters. Of 8191 letters and CR
// LF, the first cut leaves a lone CR, and of its <0D> just the < still fits.
INSTANTIATE_TEST_SUITE_P(
    Cases, LogLinePayload,
    ::testing::Values(
        PayloadCase{"Example", std::string("AB\tC\r\n"), "AB<09>C"}, PayloadCase{"Empty", "", ""},
        PayloadCase{"LoneCR", "\r", ""}, PayloadCase{"LoneLF", "\n", ""}, PayloadCase{"LoneLetter", "A", "A"},
        PayloadCase{"OnlyCRLF", "\r\n", ""}, PayloadCase{"CRLF", "abc\r\n", "abc"},
        PayloadCase{"LF", "abc\n", "abc<0A>"}, PayloadCase{"CR", "abc\r", "abc<0D>"},
        PayloadCase{"LFCR", "abc\n\r", "abc<0A><0D>"}, PayloadCase{"TwoCRLF", "abc\r\n\r\n", "abc<0D><0A>"},
        PayloadCase{"BlankAndTilde", " ~", " ~"}, PayloadCase{"Nul", std::string("a\0b", 3), "a<00>b"},
        PayloadCase{"Del", "\x7f", "<7F>"}, PayloadCase{"HighBytes", "\x80\xff\xe3", "<80><FF><E3>"},
        PayloadCase{"Utf8EachByteOnItsOwn", "\xe3\x81\x82", "<E3><81><82>"},
        PayloadCase{"AllOnes", std::string(8192, '\x01'),
                    [] {
                      std::string s;
                      // 8192 escaped bytes would take 32768 characters; 2048 sequences of four
                      // fill the limit exactly.
                      for (int i = 0; i < 2048; ++i) s += "<01>";
                      return s;
                    }()},
        PayloadCase{"CutInsideSequence", std::string(2046, '\x01') + "abcdef\x01",
                    [] {
                      std::string s;
                      // These take 8184 characters and the letters six more, so two of the last
                      // sequence's four fit.
                      for (int i = 0; i < 2046; ++i) s += "<01>";
                      return s + "abcdef<0";
                    }()},
        PayloadCase{"LongerThanDatagramLimit", std::string(9000, 'x'), std::string(8192, 'x')},
        // Only the first 8192 bytes count: the trim looks at their end, not the datagram's.
        PayloadCase{"TrimLooksAtFirst8192Bytes", std::string(8190, 'y') + "\r\nzz", std::string(8190, 'y')},
        PayloadCase{"CutDatagramKeepsItsCR", std::string(8191, 'y') + "\r\n", std::string(8191, 'y') + "<"}),
    [](const ::testing::TestParamInfo<PayloadCase>& info) { return info.param.name; });

TEST(LogLine, ExampleLineWhole) {
  LogLineBuilder builder;
  EXPECT_EQ(builder.Build(kMarch5, kSender, 514, Bytes("AB\tC\r\n")),
            "2024-03-05 14:07:09.042 192.0.2.7(514) AB<09>C\r\n");
}

TEST(LogLine, PortIsTheListeningPortWithoutLeadingZeros) {
  LogLineBuilder builder;
  EXPECT_EQ(builder.Build(kMarch5, 0x7F000001, 7, Bytes("x")), "2024-03-05 14:07:09.042 127.0.0.1(7) x\r\n");
  EXPECT_EQ(builder.Build(kMarch5, 0xFFFFFFFF, 65535, Bytes("")),
            "2024-03-05 14:07:09.042 255.255.255.255(65535) \r\n");
  EXPECT_EQ(builder.Build(kMarch5, 0, 0, Bytes("")), "2024-03-05 14:07:09.042 0.0.0.0(0) \r\n");
}

TEST(LogLine, StandAloneAlwaysNames514) {
  LogLineBuilder builder;
  EXPECT_EQ(builder.BuildStandAlone(kMarch5, 0x7F000001, Bytes("hi\r\n")),
            "2024-03-05 14:07:09.042 127.0.0.1(514) hi\r\n");
}

TEST(LogLine, Ipv6SenderInItsShortText) {
  // The bytes not listed are zero, so the groups between db8 and the final 1 shorten to "::".
  std::array<unsigned char, 16> bytes{0x20, 0x01, 0x0d, 0xb8};
  bytes[15] = 1;
  LogLineBuilder builder;
  EXPECT_EQ(builder.Build(kMarch5, IpAddress::FromIpv6(bytes), 514, Bytes("AB\tC\r\n")),
            "2024-03-05 14:07:09.042 2001:db8::1(514) AB<09>C\r\n");
  EXPECT_EQ(builder.BuildStandAlone(kMarch5, IpAddress::FromIpv6(bytes), Bytes("hi")),
            "2024-03-05 14:07:09.042 2001:db8::1(514) hi\r\n");
  // An IPv4 sender on the dual-stack socket: the same line as from IPv4.
  const std::array<unsigned char, 16> mapped{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 192, 0, 2, 7};
  EXPECT_EQ(builder.Build(kMarch5, IpAddress::FromIpv6(mapped), 514, Bytes("AB\tC\r\n")),
            "2024-03-05 14:07:09.042 192.0.2.7(514) AB<09>C\r\n");
}

TEST(LogLine, LongestLine) {
  LogLineBuilder builder;
  const std::vector<unsigned char> binary(8192, 0xFF);
  // 24 for the time and its blank, 15 for the address, 8 for the port in brackets and its blank,
  // 8192 for the payload, 2 for CR LF.
  EXPECT_EQ(builder.Build(kMarch5, 0xFFFFFFFF, 65535, binary).size(), 8241u);
  std::array<unsigned char, 16> all{};
  // Without a zero group nothing shortens: eight groups of four and seven colons make 39
  // characters, 24 more than the IPv4 text, hence 8265.
  all.fill(0xFF);
  const auto line = builder.Build(kMarch5, IpAddress::FromIpv6(all), 65535, binary);
  EXPECT_EQ(line.size(), 8265u);
  EXPECT_LE(line.size(), LogLineBuilder::kLineMax);
}

}  // namespace
