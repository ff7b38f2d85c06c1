// A session bus of a test's own and a stand-in notification service on it:
// dbus-daemon started and ended by its process, and
// org.freedesktop.Notifications as far as veltrad uses it, with the user's
// choice of a bubble's action sent back as the service would.
#pragma once

#include <vector>

#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>

#include "pump_until.h"

struct Received {
  QString app;
  uint replaces;
  QString icon, summary, body;
  QStringList actions;
  QVariantMap hints;
  uint id = 0;  // what the service answered
};

// Each call kept, ids counted from 1 (the one replaced is kept).
class StandInService : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

 public:
  std::vector<Received> calls;
  uint nextId = 1;

  // Takes the service's name and path on `bus`; false if it cannot.
  bool Register(QDBusConnection bus) {
    return bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), this,
                              QDBusConnection::ExportAllSlots) &&
           bus.registerService(QStringLiteral("org.freedesktop.Notifications"));
  }

 public slots:
  uint Notify(const QString& app, uint replaces, const QString& icon, const QString& summary, const QString& body,
              const QStringList& actions, const QVariantMap& hints, int /*timeout*/) {
    const uint id = replaces != 0 ? replaces : nextId++;
    calls.push_back({app, replaces, icon, summary, body, actions, hints, id});
    return id;
  }
};

// What a notification service sends when the user chooses `action` of the
// bubble `id`: the signal ActionInvoked, from the service's connection `bus`.
inline bool InvokeAction(QDBusConnection bus, uint id, const QString& action) {
  QDBusMessage signal =
      QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                 QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("ActionInvoked"));
  signal << id << action;
  return bus.send(signal);
}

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
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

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
