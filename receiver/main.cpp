// veltrad_rp: the UDP receiver that veltrad starts. Refuses to run without
// the server's window unless "ForthRun" (stand-alone mode) is set, runs once
// per runtime folder, and lives until its window is closed. Its exit status
// says why it ended (receiver_exit in common/names.h).
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QApplication>
#include <QTimer>

#include "common/command_line.h"
#include "common/names.h"
#include "common/receiver_options.h"
#include "common/setting_rules.h"
#include "common/single_instance.h"
#include "platform/display.h"
#include "platform/report.h"
#include "platform/session_end.h"
#include "platform/widgets/desktop_session.h"
#include "platform/widgets/message_box.h"
#include "platform/widgets/message_log.h"
#include "platform/window_messages.h"
#include "receiver/core/receiver_settings.h"
#include "receiver/core/spool_options.h"
#include "receiver/forms/receiver_form.h"
#include "receiver/forward/forward_options.h"
#include "receiver/listen/stream_options.h"

namespace {

constexpr char kDescription[] =
    "The UDP receiver of veltrad, which the server starts; it runs on its own\n"
    "only when ForthRun is set in its ini.";

constexpr char kServerNotRunning[] = "veltrad.exe が実行されていません";

bool ServerRunning() {
  platform::Window server;
  return platform::FindWindow(names::kServerClass, names::kServerCaption, server).ok();
}

}  // namespace

int main(int argc, char** argv) {
  // The application first, with no window and no lock yet, so that --help and
  // --version answer before the ini is rewritten or the lock taken.
  platform::UseOffscreenWithoutDisplay();
  QApplication app(argc, argv);
  std::map<std::string, std::string> values;
  if (const auto status =
          shell::HandleCommandLine(names::kReceiverCaption, kDescription, receiver_options::ValueOptions(), &values)) {
    return *status;
  }
  receiver::StreamOptions streams;
  if (std::string error; !receiver::ReadStreamOptions(values, streams, error)) {
    std::fprintf(stderr, "%s: %s\n", names::kReceiverCaption, error.c_str());
    return shell::kUsageError;
  }
  std::optional<receiver::ForwardOptions> forward;
  if (std::string error; !receiver::ReadForwardOptions(values, forward, error)) {
    std::fprintf(stderr, "%s: %s\n", names::kReceiverCaption, error.c_str());
    return shell::kUsageError;
  }
  receiver::SpoolOptions spool;
  if (std::string error; !receiver::ReadSpoolOptions(values, spool, error)) {
    std::fprintf(stderr, "%s: %s\n", names::kReceiverCaption, error.c_str());
    return shell::kUsageError;
  }
  shell::QuietQtMessages();

  std::string iniFile;
  if (platform::Error err = settings::ProgramIniPath(iniFile); !err.ok()) {
    // Every setting then reads as its default and nothing is saved.
    platform::ReportError("no settings file", err);
  }
  const bool standAlone = receiver::RewriteForthRun(iniFile) != 0;

  // Message boxes and the hiding of the window must not end the program: only
  // an accepted close of the main window does.
  QApplication::setQuitOnLastWindowClosed(false);
  platform::InstallMessageLogFromEnvironment();

  if (!standAlone && !ServerRunning()) {
    platform::ShowMessageBox({names::kReceiverCaption, kServerNotRunning});
    return receiver_exit::kNoServer;
  }
  shell::SingleInstance instance;
  if (!instance.Claim(names::kReceiverMutex)) {
    // The running receiver's window comes forward (a hidden one stays hidden).
    shell::BringRunningInstanceForward(names::kReceiverClass, names::kReceiverCaption);
    return receiver_exit::kAlreadyRunning;
  }

  receiver::Tveltrad_rp_form form(iniFile);
  // exit(), not quit(): quit() would first ask every window to close, and
  // this one refuses unless told to close.
  QObject::connect(
      &form, &receiver::Tveltrad_rp_form::closed, &app, [](int exitStatus) { QCoreApplication::exit(exitStatus); },
      Qt::QueuedConnection);

  platform::SessionEndWatcher sessionEnd;
  // A log-off or shutdown asks the window to close, which it refuses unless
  // it was told to close; Ctrl+C is the user's own File > Exit.
  QObject::connect(&sessionEnd, &platform::SessionEndWatcher::logOff, &form, [&form] { form.close(); });
  QObject::connect(&sessionEnd, &platform::SessionEndWatcher::interrupt, &form,
                   &receiver::Tveltrad_rp_form::Exit1Click);
  if (platform::Error watchErr = sessionEnd.start(); !watchErr.ok()) {
    platform::ReportError("signals not watched", watchErr);
  }
  platform::ForwardDesktopSessionEnd(sessionEnd);

  form.SetStreamOptions(std::move(streams));
  form.SetForwardOptions(std::move(forward));
  form.SetSpoolOptions(std::move(spool));
  form.show();
  QTimer::singleShot(0, &form, &receiver::Tveltrad_rp_form::FormActivate);
  return app.exec();
}
