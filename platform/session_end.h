// The requests to end the program that come from outside its windows.
//
// SIGTERM, SIGHUP and the desktop session's end request (forwarded by
// ForwardDesktopSessionEnd in platform/widgets/desktop_session.h, which needs Qt GUI) all mean
// "the user logs off or the machine shuts down" and arrive as logOff().
// SIGINT, Ctrl+C in a terminal, is the user's own request to end the program
// and arrives as interrupt(). A service has no session to lose: for it
// (HangUp::Reloads) SIGHUP is the request to read its settings again and
// arrives as reload(). The signals are emitted on the thread that owns
// the watcher (the main thread), from its event loop: the signal handler only
// writes the signal's number into a pipe, which the event loop reads.
#pragma once

#include <memory>

#include <QObject>

#include "platform/error.h"
#include "platform/unique_fd.h"

class QSocketNotifier;

namespace platform {

// What SIGHUP means to the program.
enum class HangUp {
  EndsSession,  // the terminal or the session is gone: logOff()
  Reloads,      // a service's "read your settings again": reload()
};

class SessionEndWatcher : public QObject {
  Q_OBJECT

 public:
  explicit SessionEndWatcher(QObject* parent = nullptr, HangUp hangUp = HangUp::EndsSession);
  // Puts back the signal dispositions that start() replaced.
  ~SessionEndWatcher() override;

  // Installs the handlers; call once, on the main thread. Fails with EBUSY
  // ("SessionEndWatcher::start") when this or another watcher is started in
  // this process, or with the error of "pipe2" or "sigaction" (nothing is
  // left installed then).
  Error start();

 signals:
  void logOff();
  void interrupt();
  void reload();

 private:
  void readPending();

  UniqueFd readEnd_;
  UniqueFd writeEnd_;
  // Declared after the descriptors so that it goes before they are closed.
  std::unique_ptr<QSocketNotifier> notifier_;
  bool started_ = false;
  HangUp hangUp_;
};

}  // namespace platform
