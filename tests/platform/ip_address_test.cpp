/*
 * Checks that an address turns into its one canonical text: lower-case hex without leading zeros,
 * "::" for the first of the longest runs of two or more zero fields, and dotted IPv4 for an
 * IPv4-mapped address. Input text goes through inet_pton into 16 bytes, through FromIpv6 into an
 * address and through Put back into text, which a table then judges. The last test hands Put's
 * text to inet_pton again, so the system's own parser confirms it.
 */
#include "platform/ip_address.h"

#include <array>
#include <string>

#include <arpa/inet.h>
#include <gtest/gtest.h>

namespace {

std::array<unsigned char, 16> Bytes6(const char* text) {
  std::array<unsigned char, 16> bytes{};
  // EXPECT and not ASSERT, since a fatal assertion can only stand in a function that returns void.
  // A bad row is still marked as failed, with its text.
  EXPECT_EQ(inet_pton(AF_INET6, text, bytes.data()), 1) << text;
  return bytes;
}

std::string Text(const IpAddress& address) {
  char out[IpAddress::kTextMax + 1];
  // Put's return value is the length of the text, so the string takes just that many characters.
  // The arguments are evaluated before the constructor copies, so the buffer is filled by then.
  return std::string(out, address.Put(out));
}

struct TextCase {
  const char* in;  // any valid IPv6 text
  const char* out;
  bool ipv4;
};

// GoogleTest finds this by argument type and names a failing row by its input text instead of its
// raw bytes.
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.in; }

class IpAddressText : public ::testing::TestWithParam<TextCase> {};

TEST_P(IpAddressText, Ipv6TextIsCanonical) {
  const IpAddress address = IpAddress::FromIpv6(Bytes6(GetParam().in));
  EXPECT_EQ(Text(address), GetParam().out);
  EXPECT_EQ(address.IsIpv4(), GetParam().ipv4);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IpAddressText,
    ::testing::Values(TextCase{"::", "::", false}, TextCase{"::1", "::1", false}, TextCase{"1::", "1::", false},
                      TextCase{"2001:0DB8:0000:0000:0000:0000:0000:0001", "2001:db8::1", false},
                      TextCase{"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1", false},     // first of equal runs
                      TextCase{"2001:0:0:1:0:0:0:1", "2001:0:0:1::1", false},           // the longer run
                      TextCase{"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1", false},  // a lone zero stays
                      TextCase{"0:1:2:3:4:5:6:0", "0:1:2:3:4:5:6:0", false},
                      TextCase{"0:0:1:2:3:4:5:6", "::1:2:3:4:5:6", false},
                      TextCase{"1:2:3:4:5:6:0:0", "1:2:3:4:5:6::", false},
                      TextCase{"fe80::a00:27ff:fe4e:66a1", "fe80::a00:27ff:fe4e:66a1", false},
                      TextCase{"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff",
                               false},  // the longest text
                      TextCase{"::ffff:1.2.3.4", "1.2.3.4", true}, TextCase{"::ffff:0.0.0.0", "0.0.0.0", true},
                      // Not mapped: an IPv6 address like any other, in hex.
                      TextCase{"::1.2.3.4", "::102:304", false}, TextCase{"::fffe:1.2.3.4", "::fffe:102:304", false},
                      TextCase{"64:ff9b::1.2.3.4", "64:ff9b::102:304", false}));

TEST(IpAddress, MappedAddressIsTheSameIpv4Address) {
  const IpAddress mapped = IpAddress::FromIpv6(Bytes6("::ffff:192.0.2.7"));
  // The number holds the first octet in its highest byte: 0xC0 is 192, then 0, 2 and 7.
  const IpAddress plain = IpAddress::FromIpv4(0xC0000207);
  EXPECT_TRUE(mapped.IsIpv4());
  EXPECT_EQ(mapped.Ipv4(), 0xC0000207u);
  EXPECT_EQ(Text(mapped), Text(plain));
  EXPECT_EQ(Text(plain), "192.0.2.7");
  EXPECT_EQ(Text(IpAddress::FromIpv4(0xFFFFFFFF)), "255.255.255.255");
  EXPECT_EQ(Text(IpAddress()), "0.0.0.0");
}

// Every address with its fields drawn from {0, 1, 0xabcd}, so every place and
// length of zero runs: the text fits and parses back to the same address.
TEST(IpAddress, RoundTripsEveryZeroPattern) {
  const unsigned values[] = {0, 1, 0xabcd};
  for (unsigned pattern = 0; pattern < 6561; ++pattern) {  // 3^8
    std::array<unsigned char, 16> bytes{};
    // The base-3 digits of the pattern choose the fields, lowest digit first. Pattern 5 is 2 + 1 *
    // 3, so field 0 is 0xabcd, field 1 is 1 and the rest are 0.
    for (unsigned i = 0, p = pattern; i < 8; ++i, p /= 3) {
      // Network order: the high byte of each field comes first, 0xab before 0xcd.
      bytes[2 * i] = static_cast<unsigned char>(values[p % 3] >> 8);
      bytes[2 * i + 1] = static_cast<unsigned char>(values[p % 3] & 0xFF);
    }
    const IpAddress address = IpAddress::FromIpv6(bytes);
    // Dotted IPv4 text is not an AF_INET6 text, so inet_pton would refuse it below.
    if (address.IsIpv4()) continue;
    const std::string text = Text(address);
    ASSERT_LE(text.size(), IpAddress::kTextMax);
    std::array<unsigned char, 16> back{};
    ASSERT_EQ(inet_pton(AF_INET6, text.c_str(), back.data()), 1) << text;
    EXPECT_EQ(back, bytes) << text;
    EXPECT_EQ(text.find(":::"), std::string::npos) << text;
  }
}

}  // namespace
