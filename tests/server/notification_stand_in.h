// A session bus of the test's own (dbus-daemon) and a stand-in for the
// desktop's notification service on it, which keeps every call.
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

struct ReceivedNotification {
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
  std::vector<ReceivedNotification> calls;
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

// The service's signal that the user chose `action` of bubble `id`.
inline void InvokeNotificationAction(QDBusConnection& serviceBus, uint id, const QString& action) {
  QDBusMessage signal =
      QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                 QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("ActionInvoked"));
  signal << id << action;
  serviceBus.send(signal);
}

// The stand-in service registered on `serviceBus`; false when it could not be.
inline bool OfferNotifications(QDBusConnection& serviceBus, StandInService& service) {
  return serviceBus.isConnected() &&
         serviceBus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &service,
                                   QDBusConnection::ExportAllSlots) &&
         serviceBus.registerService(QStringLiteral("org.freedesktop.Notifications"));
}
