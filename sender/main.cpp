// pondrel: sends a sample syslog line or a file's bytes as UDP datagrams, at a
// fixed interval, a given number of times or for a given time.
#include <string>

#include <QApplication>

#include "common/command_line.h"
#include "common/names.h"
#include "common/setting_rules.h"
#include "common/single_instance.h"
#include "platform/display.h"
#include "platform/report.h"
#include "platform/session_end.h"
#include "platform/widgets/desktop_session.h"
#include "sender/forms/udp_send_unit.h"

namespace {

constexpr char kDescription[] =
    "Sends a sample syslog line or a file's bytes as UDP datagrams, to test a\n"
    "syslog receiver.";

}  // namespace

int main(int argc, char** argv) {
  platform::UseOffscreenWithoutDisplay();
  QApplication app(argc, argv);
  app.setApplicationName(QString::fromLatin1(names::kSenderCaption));
  // The name of the menu entry (pondrel.desktop), by which a Wayland shell
  // finds the window's icon and name.
  QGuiApplication::setDesktopFileName(QStringLiteral("pondrel"));
  if (const auto status = shell::HandleCommandLine(names::kSenderCaption, kDescription)) return *status;
  shell::QuietQtMessages();

  shell::SingleInstance instance;
  if (!instance.Claim(names::kSenderMutex)) {
    // A second start only brings the first one's window to the front.
    shell::BringRunningInstanceForward(names::kSenderClass, names::kSenderCaption);
    return 0;
  }

  std::string iniPath;
  if (const platform::Error err = settings::ProgramIniPath(iniPath); !err.ok()) {
    platform::ReportError("cannot find the settings file", err);
  }
  sender::Tpondrel_Form1 form(iniPath);

  // A log-off, shutdown or Ctrl+C closes the window, which saves the settings.
  platform::SessionEndWatcher sessionEnd;
  QObject::connect(&sessionEnd, &platform::SessionEndWatcher::logOff, &form,
                   [&form] { form.CloseFor(sender::CloseReason::LogOff); });
  QObject::connect(&sessionEnd, &platform::SessionEndWatcher::interrupt, &form,
                   [&form] { form.CloseFor(sender::CloseReason::Interrupt); });
  if (const platform::Error err = sessionEnd.start(); !err.ok()) {
    platform::ReportError("signals not watched", err);
  }
  platform::ForwardDesktopSessionEnd(sessionEnd);

  form.show();
  return app.exec();
}
