// Desktop notifications of alerts over D-Bus: org.freedesktop.Notifications
// on the session bus. Summary the rule's name, body AlertBody, urgency from
// the line's severity, the program's icon and desktop entry "veltrad", and
// one bubble per rule: each rule's bubble replaces its last one. The bubble's
// default action ("default") is told back with the line it showed.
//
// The server's own troubles go the same way, apart from the rules: summary
// "veltrad", body the trouble's text, urgency normal for a warning and
// critical for an error, all in one bubble of their own that replaces
// itself. Their default action is told back with no rule and no line.
//
// The call is asynchronous, so a slow or hung service never holds up the
// main thread; a bus without the service fails it, and `failed` hands the
// event back for another way to tell it (the tray's balloon).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusPendingCall>

#include "server/alerts/alert_event.h"
#include "server/view/trouble.h"

namespace server {

// The urgency hint of a line's severity: 2 (critical) for emergency to
// critical, 1 (normal) for error and warning, 0 (low) for the rest and for
// a line without a priority.
std::uint8_t NotificationUrgency(int severity);

class DesktopNotifier : public QObject {
  Q_OBJECT

 public:
  explicit DesktopNotifier(QDBusConnection bus, QObject* parent = nullptr);

  // Whether the bus is there at all; false: Notify fails at once.
  bool Connected() const { return bus_.isConnected(); }

  // Shows `event`'s bubble, in the place of the rule's last one. False when
  // there is no bus; a service that is missing or answers with an error is
  // told later by `failed`.
  bool Notify(const AlertEvent& event);
  // Shows `trouble` in the troubles' bubble, in the place of the last one;
  // false and `troubleFailed` as above.
  bool Notify(const Trouble& trouble);

 signals:
  // The user chose a bubble's default action: the rule's name and the line,
  // both empty for the troubles' bubble.
  void activated(const QString& rule, const QByteArray& line);
  // The service could not show the event.
  void failed(const server::AlertEvent& event);
  // The service could not show the trouble.
  void troubleFailed(const server::Trouble& trouble);

 private slots:
  void OnActionInvoked(uint id, const QString& action);

 private:
  using Note = std::variant<AlertEvent, Trouble>;
  // By rule, and the troubles': the bubble a new one replaces. While its
  // call is answered, the newest note waits, so the answer's id is the one
  // it replaces and the rule keeps one bubble however quickly its lines come.
  struct Bubble {
    uint id = 0;
    bool waiting = false;
    std::optional<Note> next;
  };
  Bubble& BubbleOf(const Note& note);
  bool Show(Note note);
  void Send(const Note& note);
  void Answered(const Note& note, const QDBusPendingCall& call);

  QDBusConnection bus_;
  std::map<std::string, Bubble> bubbles_;
  Bubble troubles_;
  struct Shown {
    std::string rule;
    std::string line;
  };
  std::map<uint, Shown> shown_;  // by bubble
};

}  // namespace server
