/*
 * Sends alert events and the server's own troubles to the desktop's notification service, with one
 * bubble for each rule and one for the troubles. Both Notify overloads go through Show, which
 * sends a note at once or, while that bubble's last call is unanswered, parks it in the bubble.
 * Answered stores the id the service gave, which the next call passes back so that the bubble is
 * replaced, and then sends the parked note. The same id leads a later ActionInvoked signal back to
 * the rule and line.
 */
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

bool DesktopNotifier::Notify(const AlertEvent& event) { return Show(event); }

bool DesktopNotifier::Notify(const Trouble& trouble) { return Show(trouble); }

// The first event of a rule creates its entry, with id 0. References into a std::map survive later
// insertions, so callers may hold the result while other rules are added.
DesktopNotifier::Bubble& DesktopNotifier::BubbleOf(const Note& note) {
  if (const auto* event = std::get_if<AlertEvent>(&note)) return bubbles_[event->rule];
  return troubles_;
}

bool DesktopNotifier::Show(Note note) {
  if (!bus_.isConnected()) return false;
  Bubble& bubble = BubbleOf(note);
  // With A sent and unanswered, B is parked and C then takes B's place; the answer to A sends C.
  if (bubble.waiting) {
    bubble.next = std::move(note);  // an older waiting one is replaced unseen, as its bubble would be
    return true;
  }
  Send(note);
  return true;
}

void DesktopNotifier::Send(const Note& note) {
  Bubble& bubble = BubbleOf(note);
  QString summary;
  QString body;
  std::uint8_t urgency = 0;
  if (const auto* event = std::get_if<AlertEvent>(&note)) {
    summary = QString::fromStdString(event->rule);
    body = QString::fromStdString(AlertBody(*event));
    urgency = NotificationUrgency(event->severity);
  } else {
    const Trouble& trouble = std::get<Trouble>(note);
    summary = kProgram;
    body = QString::fromStdString(trouble.text);
    urgency = trouble.level == TroubleLevel::Error ? 2 : 1;
  }
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
  QVariantMap hints;
  // The hint's type is a D-Bus byte, which Qt makes from a uchar; a plain int would go out as
  // another type.
  hints.insert(QStringLiteral("urgency"), QVariant::fromValue(static_cast<uchar>(urgency)));
  hints.insert(QStringLiteral("desktop-entry"), kProgram);
  // Id 0 asks the service for a new bubble, another id for replacing that one; the final -1 leaves
  // the expiry time to the service.
  call << kProgram << bubble.id << kProgram << summary << body
       << QStringList{QStringLiteral("default"), QStringLiteral("Open")} << hints << -1;
  bubble.waiting = true;
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
  // The note is captured by value because the caller's object may be gone when the answer comes.
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, note] {
    watcher->deleteLater();
    Answered(note, *watcher);
  });
}

void DesktopNotifier::Answered(const Note& note, const QDBusPendingCall& call) {
  Bubble& bubble = BubbleOf(note);
  bubble.waiting = false;
  const QDBusPendingReply<uint> reply = call;
  const auto* event = std::get_if<AlertEvent>(&note);
  // An error leaves the bubble's id as it was, and a parked note is still sent below.
  if (reply.isError()) {
    if (event != nullptr) {
      emit failed(*event);
    } else {
      emit troubleFailed(std::get<Trouble>(note));
    }
  } else {
    bubble.id = reply.value();
    // At the limit a new id pushes out the smallest id in the map; an id already there is
    // overwritten and needs no room.
    if (shown_.size() >= kShownMax && shown_.find(bubble.id) == shown_.end()) shown_.erase(shown_.begin());
    shown_[bubble.id] = event != nullptr ? Shown{event->rule, event->line} : Shown{};
  }
  if (bubble.next) {
    // Moved out before Send, so that the slot is empty for the next note once the bubble is
    // waiting again.
    const Note next = std::move(*bubble.next);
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
