// The desktop notifications on a real private session bus, with a stand-in
// notification service of the test's own: what a matching line sends, the
// bubble each rule replaces, the troubles' bubble of their own, the default
// action told back, and a bus without the service.
#include "server/alerts/desktop_notifier.h"

#include <string>
#include <utility>
#include <vector>

#include <QStringList>
#include <QVariantMap>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusConnectionInterface>
#include <gtest/gtest.h>

#include "notification_bus.h"
#include "pump_until.h"
#include "server/alerts/alert_engine.h"

using namespace server;

namespace {

// The engine's notify action, straight to the notifier.
struct ToNotifier : AlertActions {
  explicit ToNotifier(DesktopNotifier& n) : notifier(n) {}
  void Notify(const AlertRule&, const AlertEvent& e) override { notifier.Notify(e); }
  DesktopNotifier& notifier;
};

std::string Line(int pri, const std::string& message) {
  return "2024-03-05 14:07:09.042 127.0.0.1(514) <" + std::to_string(pri) + ">Mar  5 14:07:09 fw1 sshd[7]: " + message +
         "\r\n";
}

TEST(DesktopNotifierTest, AMatchingLineSendsItsBubbleAndEachRuleReplacesItsOwn) {
  PrivateBus bus;
  ASSERT_FALSE(bus.Address().isEmpty()) << "dbus-daemon did not start";
  QDBusConnection serviceBus = bus.Connect(QStringLiteral("service"));
  StandInService service;
  ASSERT_TRUE(service.Register(serviceBus));

  DesktopNotifier notifier(bus.Connect(QStringLiteral("veltrad")));
  std::vector<AlertEvent> failed;
  QObject::connect(&notifier, &DesktopNotifier::failed, [&](const AlertEvent& e) { failed.push_back(e); });
  QString activatedRule;
  QByteArray activatedLine;
  QObject::connect(&notifier, &DesktopNotifier::activated, [&](const QString& rule, const QByteArray& line) {
    activatedRule = rule;
    activatedLine = line;
  });
  ToNotifier actions(notifier);
  std::chrono::steady_clock::time_point now{};
  AlertEngine engine([&] { return now; });
  engine.SetActions(&actions);
  engine.SetRules({{.name = "Links", .filter = "down"}, {.name = "Power", .filter = "power"}}, 6);

  // Severity to urgency: crit is critical, warning normal, info low.
  struct Case {
    int pri;
    std::string message;
    QString summary, body;
    uchar urgency;
    uint replaces;  // the bubble it replaces: the rule's last
  };
  const Case cases[] = {
      {10, "eth0 down", "Links", "fw1 sshd: eth0 down", 2, 0},
      {12, "eth1 down", "Links", "fw1 sshd: eth1 down", 1, 1},
      {14, "power low", "Power", "fw1 sshd: power low", 0, 0},
      {11, "eth2 down", "Links", "fw1 sshd: eth2 down", 1, 1},
  };
  std::size_t sent = 0;
  for (const Case& c : cases) {
    const std::string line = Line(c.pri, c.message);
    engine.OnLine(line, ParseLogLine(line));
    engine.OnBatchEnd();
    ++sent;
    // The next bubble of a rule replaces the id its last one got back.
    ASSERT_TRUE(PumpUntil([&] { return service.calls.size() == sent; }));
    const Received& r = service.calls.back();
    EXPECT_EQ(r.summary, c.summary);
    EXPECT_EQ(r.body, c.body);
    EXPECT_EQ(r.hints.value(QStringLiteral("urgency")).value<uchar>(), c.urgency) << c.message;
    EXPECT_EQ(r.replaces, c.replaces) << c.message;
    EXPECT_EQ(r.app, "veltrad");
    EXPECT_EQ(r.icon, "veltrad");
    EXPECT_EQ(r.hints.value(QStringLiteral("desktop-entry")).toString(), "veltrad");
    EXPECT_TRUE(r.actions.contains(QStringLiteral("default")));
  }
  // The rate limit's held-back count reaches the body.
  engine.SetRules({{.name = "Links", .filter = "down"}}, 1);
  for (int i = 0; i < 4; ++i) {
    const std::string line = Line(11, "eth9 down");
    engine.OnLine(line, ParseLogLine(line));
    engine.OnBatchEnd();
  }
  ASSERT_TRUE(PumpUntil([&] { return service.calls.size() == sent + 1; }));
  now += std::chrono::minutes(1);
  engine.Tick();
  ASSERT_TRUE(PumpUntil([&] { return service.calls.size() == sent + 2; }));
  EXPECT_EQ(service.calls.back().body, "fw1 sshd: eth9 down and 2 more");
  EXPECT_TRUE(failed.empty());

  // The bubble's default action comes back with the line it showed; another
  // action, or a bubble not ours, does nothing.
  ASSERT_TRUE(InvokeAction(serviceBus, 2, QStringLiteral("other")));
  ASSERT_TRUE(InvokeAction(serviceBus, 99, QStringLiteral("default")));
  ASSERT_TRUE(InvokeAction(serviceBus, 2, QStringLiteral("default")));
  ASSERT_TRUE(PumpUntil([&] { return !activatedRule.isEmpty(); }));
  EXPECT_EQ(activatedRule, "Power");
  EXPECT_EQ(activatedLine.toStdString() + "\r\n", Line(14, "power low"));
}

// The server's own troubles: one bubble of their own that replaces itself,
// apart from the rules' (also from a rule named as the program), urgency by
// the trouble's level; their default action comes back without a line.
TEST(DesktopNotifierTest, TroublesShareOneBubbleOfTheirOwnApartFromTheRules) {
  PrivateBus bus;
  ASSERT_FALSE(bus.Address().isEmpty()) << "dbus-daemon did not start";
  QDBusConnection serviceBus = bus.Connect(QStringLiteral("service"));
  StandInService service;
  ASSERT_TRUE(service.Register(serviceBus));
  DesktopNotifier notifier(bus.Connect(QStringLiteral("veltrad")));
  int failed = 0;
  QObject::connect(&notifier, &DesktopNotifier::failed, [&] { ++failed; });
  QObject::connect(&notifier, &DesktopNotifier::troubleFailed, [&] { ++failed; });
  std::vector<std::pair<QString, QByteArray>> activated;
  QObject::connect(&notifier, &DesktopNotifier::activated,
                   [&](const QString& rule, const QByteArray& line) { activated.emplace_back(rule, line); });

  struct Case {
    const char* what;
    bool trouble;  // else a line of the rule "veltrad"
    TroubleLevel level;
    QString summary, body;
    uchar urgency;
    uint replaces;
  };
  const Case cases[] = {
      {"a warning", true, TroubleLevel::Warning, "veltrad", "received lines are being lost: 3 dropped by the kernel", 1,
       0},
      {"a rule's line", false, {}, "veltrad", "fw1 sshd: eth0 down", 1, 0},
      {"an error", true, TroubleLevel::Error, "veltrad", "not receiving: UDP port 514 is in use", 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::size_t before = service.calls.size();
    if (c.trouble) {
      ASSERT_TRUE(notifier.Notify(Trouble{c.level, c.body.toStdString()}));
    } else {
      ASSERT_TRUE(notifier.Notify(MakeAlertEvent("veltrad", Line(12, "eth0 down"))));
    }
    ASSERT_TRUE(PumpUntil([&] { return service.calls.size() == before + 1; }));
    const Received& r = service.calls.back();
    EXPECT_EQ(r.summary, c.summary);
    EXPECT_EQ(r.body, c.body);
    EXPECT_EQ(r.hints.value(QStringLiteral("urgency")).value<uchar>(), c.urgency);
    EXPECT_EQ(r.replaces, c.replaces);
    EXPECT_EQ(r.app, "veltrad");
    EXPECT_EQ(r.icon, "veltrad");
    EXPECT_EQ(r.hints.value(QStringLiteral("desktop-entry")).toString(), "veltrad");
    EXPECT_TRUE(r.actions.contains(QStringLiteral("default")));
  }
  EXPECT_EQ(failed, 0);

  // Bubble 1 is the troubles', 2 the rule's.
  ASSERT_TRUE(InvokeAction(serviceBus, 1, QStringLiteral("default")));
  ASSERT_TRUE(InvokeAction(serviceBus, 2, QStringLiteral("default")));
  ASSERT_TRUE(PumpUntil([&] { return activated.size() == 2; }));
  EXPECT_EQ(activated[0], std::pair(QString(), QByteArray()));
  EXPECT_EQ(activated[1].first, "veltrad");
  EXPECT_FALSE(activated[1].second.isEmpty());
}

TEST(DesktopNotifierTest, ABusWithoutTheServiceHandsTheEventBack) {
  PrivateBus bus;
  ASSERT_FALSE(bus.Address().isEmpty()) << "dbus-daemon did not start";
  DesktopNotifier notifier(bus.Connect(QStringLiteral("veltrad")));
  std::vector<std::string> failed;
  QObject::connect(&notifier, &DesktopNotifier::failed, [&](const AlertEvent& e) { failed.push_back(e.rule); });
  ASSERT_TRUE(notifier.Notify(MakeAlertEvent("Links", Line(10, "eth0 down"))));
  ASSERT_TRUE(PumpUntil([&] { return !failed.empty(); }));
  EXPECT_EQ(failed, std::vector<std::string>{"Links"});
  std::vector<std::string> troubles;
  QObject::connect(&notifier, &DesktopNotifier::troubleFailed, [&](const Trouble& t) { troubles.push_back(t.text); });
  ASSERT_TRUE(notifier.Notify(Trouble{TroubleLevel::Error, "not receiving"}));
  ASSERT_TRUE(PumpUntil([&] { return !troubles.empty(); }));
  EXPECT_EQ(troubles, std::vector<std::string>{"not receiving"});
  EXPECT_EQ(failed.size(), 1U);

  // No bus at all: refused at once.
  DesktopNotifier nowhere(QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), "nowhere"));
  EXPECT_FALSE(nowhere.Notify(MakeAlertEvent("Links", Line(10, "eth0 down"))));
  EXPECT_FALSE(nowhere.Notify(Trouble{TroubleLevel::Error, "not receiving"}));
  QDBusConnection::disconnectFromBus(QStringLiteral("nowhere"));
}

}  // namespace
