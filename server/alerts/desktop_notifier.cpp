#include "server/alerts/desktop_notifier.h"

#include <utility>

#include <QStringList>
#include <QVariantMap>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusPendingCallWatcher>
#include <QtDBus/QDBusPendingReply>

namespace server {
namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
const QString kProgram = QStringLiteral("veltrad");
// The most bubbles remembered for their default action; older ones are
// forgotten (their action then does nothing).
constexpr std::size_t kShownMax = 256;

}  // namespace

std::uint8_t NotificationUrgency(int severity) {
  if (severity >= 0 && severity <= 2) return 2;
  if (severity == 3 || severity == 4) return 1;
  return 0;
}

DesktopNotifier::DesktopNotifier(QDBusConnection bus, QObject* parent) : QObject(parent), bus_(std::move(bus)) {
  if (bus_.isConnected()) {
    bus_.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                 SLOT(OnActionInvoked(uint, QString)));
  }
}

bool DesktopNotifier::Notify(const AlertEvent& event) {
  if (!bus_.isConnected()) return false;
  Bubble& bubble = bubbles_[event.rule];
  if (bubble.waiting) {
    bubble.next = event;  // an older waiting one is replaced unseen, as its bubble would be
    return true;
  }
  Send(event);
  return true;
}

void DesktopNotifier::Send(const AlertEvent& event) {
  Bubble& bubble = bubbles_[event.rule];
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
  QVariantMap hints;
  hints.insert(QStringLiteral("urgency"), QVariant::fromValue(static_cast<uchar>(NotificationUrgency(event.severity))));
  hints.insert(QStringLiteral("desktop-entry"), kProgram);
  call << kProgram << bubble.id << kProgram << QString::fromStdString(event.rule)
       << QString::fromStdString(AlertBody(event)) << QStringList{QStringLiteral("default"), QStringLiteral("Open")}
       << hints << -1;
  bubble.waiting = true;
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, event] {
    watcher->deleteLater();
    Answered(event, *watcher);
  });
}

void DesktopNotifier::Answered(const AlertEvent& event, const QDBusPendingCall& call) {
  Bubble& bubble = bubbles_[event.rule];
  bubble.waiting = false;
  const QDBusPendingReply<uint> reply = call;
  if (reply.isError()) {
    emit failed(event);
  } else {
    bubble.id = reply.value();
    if (shown_.size() >= kShownMax && shown_.find(bubble.id) == shown_.end()) shown_.erase(shown_.begin());
    shown_[bubble.id] = Shown{event.rule, event.line};
  }
  if (bubble.next) {
    const AlertEvent next = std::move(*bubble.next);
    bubble.next.reset();
    Send(next);
  }
}

void DesktopNotifier::OnActionInvoked(uint id, const QString& action) {
  if (action != QLatin1String("default")) return;
  const auto it = shown_.find(id);
  if (it == shown_.end()) return;
  emit activated(QString::fromStdString(it->second.rule), QByteArray::fromStdString(it->second.line));
}

}  // namespace server
