// Reading an address's text back, and which addresses a network holds.
#include "platform/ip_network.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace {

std::string Text(const IpAddress& address) {
  char out[IpAddress::kTextMax + 1];
  // The string's length is what Put returns, not a search for a terminator.
  return std::string(out, address.Put(out));
}

// An accepted text is written out again by Put, so a row also shows which address was read:
// "2001:DB8:0:0::1" comes back as "2001:db8::1". Blanks at either end, a scope such as "%eth0" and
// a host name are refused. So is an octet with a leading zero, which some parsers take as octal,
// making 010 an 8.
TEST(ParseIpAddress, ReadsWhatALogLineWritesAndNothingElse) {
  struct Case {
    const char* text;
    const char* read;  // nullptr: none
  };
  const Case cases[] = {
      {"192.0.2.7", "192.0.2.7"},
      {"0.0.0.0", "0.0.0.0"},
      {"255.255.255.255", "255.255.255.255"},
      {"::1", "::1"},
      {"2001:DB8:0:0::1", "2001:db8::1"},
      {"::ffff:192.0.2.7", "192.0.2.7"},
      {"0000:0000:0000:0000:0000:ffff:255.255.255.255", "255.255.255.255"},  // the longest text
      {"", nullptr},
      {"256.0.0.1", nullptr},
      {"1.2.3", nullptr},
      {"010.0.0.1", nullptr},
      {" 1.2.3.4", nullptr},
      {"1.2.3.4 ", nullptr},
      {"fe80::1%eth0", nullptr},
      {"1:2:3:4:5:6:7:8:9", nullptr},
      {"router1", nullptr},
      {"0000:0000:0000:0000:0000:0000:0000:0000:0000", nullptr},  // too long for any address
  };
  for (const Case& c : cases) {
    const std::optional<IpAddress> address = ParseIpAddress(c.text);
    // Settles first whether there is an address at all. A refused row then has no text to compare,
    // and the optional is read only when it holds one.
    ASSERT_EQ(address.has_value(), c.read != nullptr) << c.text;
    if (address) {
      EXPECT_EQ(Text(*address), c.read) << c.text;
    }
  }
}

TEST(IpNetwork, HoldsTheAddressesOfItsPrefixOfItsOwnFamilyOnly) {
  struct Case {
    const char* network;
    const char* address;
    bool contains;
  };
  const Case cases[] = {
      {"10.0.0.0/8", "10.255.1.2", true},
      {"10.0.0.0/8", "11.0.0.0", false},
      {"10.1.2.3/8", "10.9.9.9", true},  // bits after the prefix do not matter
      {"192.0.2.0/25", "192.0.2.127", true},
      {"192.0.2.0/25", "192.0.2.128", false},
      {"0.0.0.0/0", "203.0.113.9", true},
      {"0.0.0.0/0", "::1", false},  // an IPv4 network holds no IPv6 address
      {"10.0.0.7", "10.0.0.7", true},
      {"10.0.0.7", "10.0.0.8", false},
      {"10.0.0.7/32", "10.0.0.6", false},
      {"::1", "::1", true},
      {"::1", "127.0.0.1", false},
      {"::/0", "2001:db8::1", true},
      {"::/0", "10.0.0.1", false},
      {"2001:db8::/32", "2001:db8:ffff::1", true},
      {"2001:db8::/32", "2001:db9::1", false},
      {"2001:db8::/33", "2001:db8:7fff::1", true},
      {"2001:db8::/33", "2001:db8:8000::1", false},
      {"2001:db8::1/127", "2001:db8::", true},
      {"2001:db8::1/128", "2001:db8::", false},
      {"::ffff:10.0.0.0/104", "10.1.1.1", true},  // an IPv4-mapped network is the IPv4 one
      {"::ffff:10.0.0.0/104", "11.1.1.1", false},
  };
  for (const Case& c : cases) {
    const std::optional<IpNetwork> network = IpNetwork::Parse(c.network);
    const std::optional<IpAddress> address = ParseIpAddress(c.address);
    // Both optionals are dereferenced below, so a row that does not parse must end the test here.
    ASSERT_TRUE(network.has_value()) << c.network;
    ASSERT_TRUE(address.has_value()) << c.address;
    EXPECT_EQ(network->Contains(*address), c.contains) << c.network << " " << c.address;
  }
}

// The largest prefix depends on the family, 32 or 128, and it must be plain digits to the end of
// the text. A mapped network with /95 would reach into the bits that mark it as IPv4, so it names
// no IPv4 network and is refused.
TEST(IpNetwork, ABadAddressOrPrefixIsNoNetwork) {
  for (const char* text :
       {"", "/8", "10.0.0.0/", "10.0.0.0/33", "10.0.0.0/99", "10.0.0.0/-1", "10.0.0.0/8x", "10.0.0.0/0008",
        "10.0.0.0/8/8", "2001:db8::/129", "::ffff:10.0.0.0/95", "host/8", "10.0.0.0 /8"}) {
    EXPECT_FALSE(IpNetwork::Parse(text).has_value()) << text;
  }
}

}  // namespace
