// The UDP listener of platform/, with real datagrams over loopback.
#include "platform/udp_listener.h"

#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "error_check.h"
#include "receiver_test_support.h"

namespace {

using platform::UdpListener;
using receiver_test::UdpSocket;

struct Received {
  std::uint32_t address;
  std::uint16_t port;
  std::string data;
};

TEST(UdpListenerTest, HandsEveryDatagramOverInOrderWithItsSenderAndCutsLongOnes) {
  UdpListener listener;
  std::vector<Received> received;
  ASSERT_TRUE(Succeeded(listener.Start(0, [&](const UdpListener::Datagram& d) {
              received.push_back({d.address, d.port, std::string(d.data.begin(), d.data.end())});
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
    EXPECT_EQ(received[i].address, 0x7F000001u);
    EXPECT_EQ(received[i].port, sender.port());
  }
  EXPECT_EQ(listener.kernel_drops(), 0u);
}

TEST(UdpListenerTest, TakenPortIsRefusedAndLeavesTheListenerInactive) {
  UdpSocket holder;
  UdpListener listener;
  EXPECT_EQ(listener.Start(holder.port(), [](const UdpListener::Datagram&) {}).code(), EADDRINUSE);
  EXPECT_FALSE(listener.active());
}

TEST(UdpListenerTest, StopInsideTheHandlerHandsNothingMoreOver) {
  UdpListener listener;
  int handled = 0;
  ASSERT_TRUE(Succeeded(listener.Start(0,
                           [&](const UdpListener::Datagram&) {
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

TEST(UdpListenerTest, AsksForASixtyFourMegabyteReceiveBuffer) {
  if (geteuid() != 0) GTEST_SKIP() << "only root may pass the system's limit";
  UdpListener listener;
  ASSERT_TRUE(Succeeded(listener.Start(0, [](const UdpListener::Datagram&) {})));
  EXPECT_GE(listener.receive_buffer_bytes(), UdpListener::kReceiveBufferBytes);
}

}  // namespace
