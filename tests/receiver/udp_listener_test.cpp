// The UDP listener of platform/, with real datagrams over loopback.
#include "platform/udp_listener.h"

#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "error_check.h"
#include "platform/unique_fd.h"
#include "receiver_test_support.h"

namespace {

using platform::UdpListener;
using receiver_test::UdpSocket;
using namespace std::chrono_literals;

// Longer than any test runs: a rest that only Stop or destruction ends.
constexpr std::chrono::milliseconds kEndlessRest = std::chrono::hours(1);

struct Received {
  std::string address;  // as the log line shows it
  std::uint16_t port;
  std::string data;
};

std::string Text(const IpAddress& address) {
  char text[IpAddress::kTextMax];
  return std::string(text, address.Put(text));
}

// A UDP socket of `family` on loopback that sends one datagram to the loopback
// address of its family; its port, or 0 when it could not send.
std::uint16_t SendFromLoopback(int family, std::uint16_t port, const std::string& bytes) {
  platform::UniqueFd fd(socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_storage to{};
  socklen_t length = 0;
  if (family == AF_INET6) {
    auto& to6 = reinterpret_cast<sockaddr_in6&>(to);
    to6 = sockaddr_in6{};
    to6.sin6_family = AF_INET6;
    to6.sin6_addr = in6addr_loopback;
    to6.sin6_port = htons(port);
    length = sizeof to6;
  } else {
    auto& to4 = reinterpret_cast<sockaddr_in&>(to);
    to4 = sockaddr_in{};
    to4.sin_family = AF_INET;
    to4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to4.sin_port = htons(port);
    length = sizeof to4;
  }
  if (sendto(fd.get(), bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), length) !=
      static_cast<ssize_t>(bytes.size())) {
    return 0;
  }
  sockaddr_storage own{};
  socklen_t ownLength = sizeof own;
  getsockname(fd.get(), reinterpret_cast<sockaddr*>(&own), &ownLength);
  return ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(own).sin6_port
                                  : reinterpret_cast<sockaddr_in&>(own).sin_port);
}

TEST(UdpListenerTest, HandsEveryDatagramOverInOrderWithItsSenderAndCutsLongOnes) {
  UdpListener listener;
  std::vector<Received> received;
  ASSERT_TRUE(Succeeded(listener.Start(0, [&](const UdpListener::Datagram& d) {
    received.push_back({Text(d.sender), d.port, std::string(d.data.begin(), d.data.end())});
  })));
  ASSERT_NE(listener.port(), 0);
  UdpSocket sender;
  // More than one batch, with an empty and an over-long datagram among them.
  std::vector<std::string> sent;
  for (int i = 0; i < 300; ++i) sent.push_back("datagram " + std::to_string(i));
  sent[10] = "";
  sent[200] = std::string(9000, 'z');
  for (const std::string& s : sent) ASSERT_TRUE(sender.SendTo(listener.port(), s));

  ASSERT_TRUE(PumpUntil([&] { return received.size() >= sent.size(); })) << received.size();
  ASSERT_EQ(received.size(), sent.size());
  for (size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(received[i].data, sent[i].substr(0, UdpListener::kMaxDatagram)) << i;
    EXPECT_EQ(received[i].address, "127.0.0.1");
    EXPECT_EQ(received[i].port, sender.port());
  }
  EXPECT_EQ(listener.kernel_drops(), 0u);
  EXPECT_EQ(listener.cut_datagrams(), 1u);
}

// One socket takes both families: each sender comes with its own address.
TEST(UdpListenerTest, TakesIpv6AndIpv4OnOneSocket) {
  UdpListener listener;
  std::vector<Received> received;
  ASSERT_TRUE(Succeeded(listener.Start(0, [&](const UdpListener::Datagram& d) {
    received.push_back({Text(d.sender), d.port, std::string(d.data.begin(), d.data.end())});
  })));
  EXPECT_TRUE(listener.dual_stack());
  const std::uint16_t from6 = SendFromLoopback(AF_INET6, listener.port(), "over six");
  ASSERT_NE(from6, 0);
  ASSERT_TRUE(PumpUntil([&] { return received.size() >= 1; }));
  const std::uint16_t from4 = SendFromLoopback(AF_INET, listener.port(), "over four");
  ASSERT_NE(from4, 0);
  ASSERT_TRUE(PumpUntil([&] { return received.size() >= 2; }));
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].address, "::1");
  EXPECT_EQ(received[0].port, from6);
  EXPECT_EQ(received[0].data, "over six");
  EXPECT_EQ(received[1].address, "127.0.0.1");
  EXPECT_EQ(received[1].port, from4);
  EXPECT_EQ(received[1].data, "over four");
}

// Without IPv6 the listener takes IPv4 alone, as an IPv4 socket.
TEST(UdpListenerTest, FallsBackToIpv4WhenIpv6IsNotAvailable) {
  UdpListener listener;
  listener.SetIpv6Unavailable(true);
  std::vector<Received> received;
  ASSERT_TRUE(Succeeded(listener.Start(0, [&](const UdpListener::Datagram& d) {
    received.push_back({Text(d.sender), d.port, std::string(d.data.begin(), d.data.end())});
  })));
  EXPECT_FALSE(listener.dual_stack());
  const std::uint16_t from4 = SendFromLoopback(AF_INET, listener.port(), "over four");
  ASSERT_NE(from4, 0);
  ASSERT_TRUE(PumpUntil([&] { return received.size() >= 1; }));
  EXPECT_EQ(received[0].address, "127.0.0.1");
  EXPECT_EQ(received[0].port, from4);
}

// An IPv4 holder of the port keeps the dual-stack socket out as well; the
// error names the address that was to be bound.
TEST(UdpListenerTest, TakenPortIsRefusedAndLeavesTheListenerInactive) {
  UdpSocket holder;
  for (const bool ipv6Unavailable : {false, true}) {
    SCOPED_TRACE(ipv6Unavailable);
    UdpListener listener;
    listener.SetIpv6Unavailable(ipv6Unavailable);
    const platform::Error err = listener.Start(holder.port(), [](const UdpListener::Datagram&) {});
    EXPECT_EQ(err.code(), EADDRINUSE);
    EXPECT_STREQ(err.call(), "bind");
    EXPECT_EQ(err.path(), (ipv6Unavailable ? "0.0.0.0:" : "[::]:") + std::to_string(holder.port()));
    EXPECT_FALSE(listener.active());
  }
}

TEST(UdpListenerTest, StopInsideTheHandlerHandsNothingMoreOver) {
  UdpListener listener;
  int handled = 0;
  ASSERT_TRUE(Succeeded(listener.Start(0, [&](const UdpListener::Datagram&) {
    if (++handled == 3) listener.Stop();
  })));
  UdpSocket sender;
  const std::uint16_t port = listener.port();
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(sender.SendTo(port, "x"));
  ASSERT_TRUE(PumpUntil([&] { return handled >= 3; }));
  PumpUntil([] { return false; }, std::chrono::milliseconds(50));
  EXPECT_EQ(handled, 3);
  EXPECT_FALSE(listener.active());
  // The port is free again.
  EXPECT_EQ(UdpSocket(port).bind_error(), 0);
}

// The first datagram's wake-up empties the socket and a rest follows it;
// what its handler sends meanwhile waits in the socket for the rest's end.
class UdpListenerRestTest : public ::testing::TestWithParam<std::chrono::milliseconds> {};

TEST_P(UdpListenerRestTest, DatagramsThatArriveDuringARestAreAllHandedOverInOrderAfterIt) {
  UdpListener listener;
  listener.SetRestAfterDrain(GetParam());
  UdpSocket sender;
  std::vector<std::string> received;
  ASSERT_TRUE(Succeeded(listener.Start(0, [&](const UdpListener::Datagram& d) {
    received.emplace_back(d.data.begin(), d.data.end());
    if (received.size() == 1) {
      for (int i = 0; i < 200; ++i) ASSERT_TRUE(sender.SendTo(listener.port(), std::to_string(i)));
    }
  })));
  ASSERT_TRUE(sender.SendTo(listener.port(), "first"));
  ASSERT_TRUE(PumpUntil([&] { return received.size() >= 201; })) << received.size();
  ASSERT_EQ(received.size(), 201u);
  EXPECT_EQ(received[0], "first");
  for (int i = 0; i < 200; ++i) EXPECT_EQ(received[i + 1], std::to_string(i));
}

INSTANTIATE_TEST_SUITE_P(Rest, UdpListenerRestTest, ::testing::Values(0ms, 1ms, 20ms),
                         [](const auto& info) { return std::to_string(info.param.count()) + "ms"; });

struct RestCase {
  const char* name;
  std::chrono::milliseconds rest;
  bool lateHandedOver;  // a datagram after the socket was emptied comes before Stop
};

void PrintTo(const RestCase& c, std::ostream* os) { *os << c.name; }

class UdpListenerRestRuleTest : public ::testing::TestWithParam<RestCase> {};

// A flood keeps the listener reading: wake-ups that read full batches are
// followed by no rest, and all of a burst comes in without one. The wake-up
// that empties the socket is, unless the rest is 0.
TEST_P(UdpListenerRestRuleTest, OnlyAWakeUpThatEmptiedTheSocketIsFollowedByARest) {
  UdpListener listener;
  listener.SetRestAfterDrain(GetParam().rest);
  int received = 0;
  ASSERT_TRUE(Succeeded(listener.Start(0, [&](const UdpListener::Datagram&) { ++received; })));
  UdpSocket sender;
  // Several full batches, all in the socket before the first wake-up.
  constexpr int kBurst = 300;
  for (int i = 0; i < kBurst; ++i) ASSERT_TRUE(sender.SendTo(listener.port(), "x"));
  ASSERT_TRUE(PumpUntil([&] { return received == kBurst; })) << received;

  ASSERT_TRUE(sender.SendTo(listener.port(), "late"));
  PumpUntil([&] { return received > kBurst; }, 100ms);
  EXPECT_EQ(received, GetParam().lateHandedOver ? kBurst + 1 : kBurst);
  // A stop during the rest ends it, and the port is free again.
  const std::uint16_t port = listener.port();
  listener.Stop();
  EXPECT_EQ(UdpSocket(port).bind_error(), 0);
}

INSTANTIATE_TEST_SUITE_P(Rest, UdpListenerRestRuleTest,
                         ::testing::Values(RestCase{"None", 0ms, true}, RestCase{"Endless", kEndlessRest, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// With no rest when quiet, a lone datagram after a quiet time is handed over
// with the socket watched on; one that follows sooner than the rest is
// followed by a rest as without it.
TEST(UdpListenerTest, NoRestAfterALoneDatagramAfterAQuietTime) {
  UdpListener listener;
  listener.SetRestAfterDrain(kEndlessRest);
  listener.SetNoRestWhenQuiet(true);
  std::vector<std::string> received;
  ASSERT_TRUE(Succeeded(
      listener.Start(0, [&](const UdpListener::Datagram& d) { received.emplace_back(d.data.begin(), d.data.end()); })));
  UdpSocket sender;
  ASSERT_TRUE(sender.SendTo(listener.port(), "lone"));
  ASSERT_TRUE(PumpUntil([&] { return received.size() == 1; }));
  ASSERT_TRUE(sender.SendTo(listener.port(), "soon"));
  ASSERT_TRUE(PumpUntil([&] { return received.size() == 2; })) << "a rest followed the lone datagram";
  ASSERT_TRUE(sender.SendTo(listener.port(), "rested"));
  PumpUntil([&] { return received.size() > 2; }, 100ms);
  EXPECT_EQ(received, (std::vector<std::string>{"lone", "soon"}));
  listener.Stop();
}

// The rest's timer must not fire into a listener that was stopped or
// destroyed meanwhile (the sanitizer build sees a use after free); a stopped
// one starts again with its socket watched at once.
TEST(UdpListenerTest, StopOrDestructionDuringARestLeavesNothingToFire) {
  UdpSocket sender;
  for (bool destroy : {false, true}) {
    SCOPED_TRACE(destroy ? "destroyed" : "stopped");
    auto listener = std::make_unique<UdpListener>();
    listener->SetRestAfterDrain(20ms);
    int received = 0;
    ASSERT_TRUE(Succeeded(listener->Start(0, [&](const UdpListener::Datagram&) { ++received; })));
    ASSERT_TRUE(sender.SendTo(listener->port(), "x"));
    ASSERT_TRUE(PumpUntil([&] { return received == 1; }));
    if (destroy) {
      listener.reset();
    } else {
      listener->Stop();
    }
    PumpUntil([] { return false; }, 60ms);  // past the rest's end
    EXPECT_EQ(received, 1);
    if (destroy) continue;

    listener->SetRestAfterDrain(kEndlessRest);
    ASSERT_TRUE(Succeeded(listener->Start(0, [&](const UdpListener::Datagram&) { ++received; })));
    ASSERT_TRUE(sender.SendTo(listener->port(), "again"));
    EXPECT_TRUE(PumpUntil([&] { return received == 2; })) << "the new socket is not watched";
  }
}

TEST(UdpListenerTest, AsksForASixtyFourMegabyteReceiveBuffer) {
  if (geteuid() != 0) GTEST_SKIP() << "only root may pass the system's limit";
  UdpListener listener;
  ASSERT_TRUE(Succeeded(listener.Start(0, [](const UdpListener::Datagram&) {})));
  EXPECT_GE(listener.receive_buffer_bytes(), UdpListener::kReceiveBufferBytes);
}

}  // namespace
