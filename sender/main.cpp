// pondrel: sends a sample syslog line or a file's bytes as UDP datagrams, at a
// fixed interval, a given number of times or for a given time.
#include <cerrno>
#include <cstdlib>
#include <string>

#include <QApplication>

#include "common/names.h"
#include "common/setting_rules.h"
#include "platform/display.h"
#include "platform/named_mutex.h"
#include "platform/report.h"
#include "platform/session_end.h"
#include "platform/window_messages.h"
#include "sender/udp_send_unit.h"

namespace {

// A second start only brings the first one's window to the front.
void BringFirstForward() {
  platform::Window first;
  if (platform::FindWindow(names::kSenderClass, names::kSenderCaption, first).ok()) {
    if (platform::Error err = platform::SetForegroundWindow(first); !err.ok()) {
      platform::ReportError("foreground request", err);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  platform::UseOffscreenWithoutDisplay();
  QApplication app(argc, argv);
  app.setApplicationName(QString::fromLatin1(names::kSenderCaption));

  platform::NamedMutex instance;
  if (platform::IsNamedMutexHeld(names::kSenderMutex)) {
    BringFirstForward();
    return 0;
  }
  if (const int err = platform::NamedMutex::Create(names::kSenderMutex, instance).code(); err == EWOULDBLOCK) {
    // Another start took the mark at the same moment and is the first one.
    BringFirstForward();
    return 0;
  } else if (err != 0) {
    platform::ReportError("single-instance mark", err);
  }

  std::string iniPath;
  if (const platform::Error err = settings::ProgramIniPath(iniPath); !err.ok()) {
    platform::ReportError("cannot find the settings file", err.code());
  }
  Tpondrel_Form1 form(iniPath);

  // A log-off, shutdown or Ctrl+C closes the window, which saves the settings.
  platform::SessionEndWatcher sessionEnd;
  QObject::connect(&sessionEnd, &platform::SessionEndWatcher::logOff, &form, [&form] { form.close(); });
  QObject::connect(&sessionEnd, &platform::SessionEndWatcher::interrupt, &form, [&form] { form.close(); });
  if (const platform::Error err = sessionEnd.start(); !err.ok()) {
    platform::ReportError("session end", err.code());
  }

  form.show();
  return app.exec();
}
