// The desktop notifications on a real private session bus, with a stand-in
// notification service of the test's own: what a matching line sends, the
// bubble each rule replaces, the default action told back, and a bus
// without the service.
#include "server/alerts/desktop_notifier.h"

#include <string>
#include <vector>

#include <QProcess>
#include <QStringList>
#include <QVariantMap>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusConnectionInterface>
#include <QtDBus/QDBusMessage>
#include <gtest/gtest.h>

#include "pump_until.h"
#include "server/alerts/alert_engine.h"

using namespace server;

namespace {

struct Received {
  QString app;
  uint replaces;
  QString icon, summary, body;
  QStringList actions;
  QVariantMap hints;
};

// org.freedesktop.Notifications as far as the notifier uses it: each call
// kept, ids counted from 1 (the one replaced is kept).
class StandInService : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

 public:
  std::vector<Received> calls;
  uint nextId = 1;

 public slots:
  uint Notify(const QString& app, uint replaces, const QString& icon, const QString& summary, const QString& body,
              const QStringList& actions, const QVariantMap& hints, int /*timeout*/) {
    calls.push_back({app, replaces, icon, summary, body, actions, hints});
    return replaces != 0 ? replaces : nextId++;
  }
};

// A session bus of the test's own: dbus-daemon, ended by its process.
class PrivateBus {
 public:
  PrivateBus() {
    daemon_.start(QStringLiteral("dbus-daemon"),
                  {QStringLiteral("--session"), QStringLiteral("--print-address"), QStringLiteral("--nofork")});
    if (!daemon_.waitForStarted()) return;
    PumpUntil([&] { return daemon_.canReadLine(); });
    address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
  }
  ~PrivateBus() {
    for (const QString& name : names_) QDBusConnection::disconnectFromBus(name);
    daemon_.terminate();
    daemon_.waitForFinished();
  }
  const QString& Address() const { return address_; }
  QDBusConnection Connect(const QString& name) {
    names_.push_back(name);
    return QDBusConnection::connectToBus(address_, name);
  }

 private:
  QProcess daemon_;
  QString address_;
  QStringList names_;
};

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
  ASSERT_TRUE(serviceBus.isConnected());
  StandInService service;
  ASSERT_TRUE(serviceBus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &service,
                                        QDBusConnection::ExportAllSlots));
  ASSERT_TRUE(serviceBus.registerService(QStringLiteral("org.freedesktop.Notifications")));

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
  auto invoke = [&](uint id, const QString& action) {
    QDBusMessage signal =
        QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                   QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("ActionInvoked"));
    signal << id << action;
    serviceBus.send(signal);
  };
  invoke(2, QStringLiteral("other"));
  invoke(99, QStringLiteral("default"));
  invoke(2, QStringLiteral("default"));
  ASSERT_TRUE(PumpUntil([&] { return !activatedRule.isEmpty(); }));
  EXPECT_EQ(activatedRule, "Power");
  EXPECT_EQ(activatedLine.toStdString() + "\r\n", Line(14, "power low"));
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

  // No bus at all: refused at once.
  DesktopNotifier nowhere(QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), "nowhere"));
  EXPECT_FALSE(nowhere.Notify(MakeAlertEvent("Links", Line(10, "eth0 down"))));
  QDBusConnection::disconnectFromBus(QStringLiteral("nowhere"));
}

}  // namespace

#include "desktop_notifier_test.moc"
