#include "server/alerts/alert_event.h"

#include <string>

#include <gtest/gtest.h>

namespace {

using server::AlertBody;
using server::AlertEvent;
using server::MakeAlertEvent;
using server::MoreText;

// The fields come as the view shows them with UTF-8 as text; the body names
// what the line has, and the held-back count closes it.
TEST(AlertEventTest, TheLinesFieldsAndTheBodyAsTheViewShowsThem) {
  const AlertEvent e = MakeAlertEvent(
      "Firewall", "2024-03-05 14:07:09.042 192.0.2.7(514) <34>Mar  5 14:07:09 fw1 sshd[7]: M<C3><BC>nchen down\r\n", 3);
  EXPECT_EQ(e.rule, "Firewall");
  EXPECT_EQ(e.severity, 2);
  EXPECT_EQ(e.received, "2024-03-05 14:07:09.042");
  EXPECT_EQ(e.sender, "192.0.2.7");
  EXPECT_EQ(e.host, "fw1");
  EXPECT_EQ(e.app, "sshd");
  EXPECT_EQ(e.message, "München down");
  EXPECT_EQ(e.line, "2024-03-05 14:07:09.042 192.0.2.7(514) <34>Mar  5 14:07:09 fw1 sshd[7]: M<C3><BC>nchen down");
  EXPECT_EQ(AlertBody(e), "fw1 sshd: München down and 3 more");

  const AlertEvent bare = MakeAlertEvent("Any", "2024-03-05 14:07:09.042 192.0.2.7(514) no priority at all");
  EXPECT_EQ(bare.severity, -1);
  EXPECT_EQ(AlertBody(bare), "no priority at all");
  EXPECT_EQ(MoreText(0), "");
  EXPECT_EQ(MoreText(1234), " and 1,234 more");
}

}  // namespace
