// veltrad: the log server. Runs once per runtime folder; a second start only
// asks the running server to show its window and ends. The first start keeps
// the mark "veltrad_MUTEX" for its whole life, creates its forms (the main
// window first, which starts the server core and with it the receiver) and
// runs until the main window has closed. With --view FOLDER it is only a
// read-only viewer of another veltrad's log folder: no lock, no settings
// written, no server, and it ends when that window closes. With --service it
// runs as a system service instead (server/core/service.h): no window at all,
// and no Qt GUI.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <QApplication>
#include <QCoreApplication>
#include <unistd.h>

#include "common/command_line.h"
#include "common/file_places.h"
#include "common/names.h"
#include "common/setting_rules.h"
#include "common/single_instance.h"
#include "platform/capabilities.h"
#include "platform/display.h"
#include "platform/report.h"
#include "platform/runtime_dir.h"
#include "platform/session_end.h"
#include "platform/widgets/desktop_session.h"
#include "platform/widgets/message_log.h"
#include "platform/window_messages.h"
#include "server/core/service.h"
#include "server/forms/folder_viewer.h"
#include "server/forms/main_form.h"

namespace {

// How long a second start waits for the running server to show its window. A
// server that does not answer in that time is left as it is.
constexpr std::chrono::milliseconds kShowTimeout{10'000};

constexpr char kDescription[] =
    "Receives syslog lines over UDP and writes them to a log file per day.\n"
    "A second start shows the running server's window.\n"
    "With --view it only shows another veltrad's log folder, read-only.";

// The viewer alone: the program ends when its window closes. The user's own
// settings file gives it the alert rules, and is only read.
int RunViewer(const std::string& folder, const std::string& statusFile) {
  std::string iniFile;
  if (platform::Error err = settings::ProgramIniPath(iniFile); !err.ok()) {
    platform::ReportError("no settings file: no alert rules", err);
  }
  server::FolderViewer viewer(folder, statusFile, iniFile);
  viewer.show();
  return QApplication::exec();
}

// Started from a terminal, one line says where to send and where to look.
void TellTerminal(const server::ServerSettings& settings) {
  if (isatty(STDERR_FILENO) == 0) return;
  std::fprintf(stderr, "%s: receiving on UDP port %u, log files in %s\n", names::kServerCaption,
               static_cast<unsigned>(static_cast<std::uint16_t>(settings.PortNumber)), settings.LogSaveFolder.c_str());
}

constexpr char kServiceOption[] = "service";
constexpr char kConfigOption[] = "config";

constexpr char kViewOption[] = "view";
constexpr char kStatusOption[] = "status";

// --service runs the server as a system service, --config FILE reads other
// settings; --view FOLDER shows a log folder read-only, as a viewer beside the
// server that writes it, and --status FILE is where that server's status is read.
const std::vector<shell::ValueOption>& OwnOptions() {
  static const std::vector<shell::ValueOption> options = {
      {kServiceOption, "",
       "Runs as a system service: no window, settings from /etc/veltrad/veltrad.ini (never written), log files in "
       "/var/log/veltrad, the status in the runtime folder's file \"status\". SIGHUP reads the settings again."},
      {kConfigOption, "file", "Reads the settings from <file> instead."},
      {kViewOption, "folder",
       "Show the log folder read-only, following its newest day: no server, no receiver, no lock."},
      {kStatusOption, "file",
       std::string("The status file of the server that writes the folder (with --view; default ") +
           server::kServiceStatusFile + ")."},
  };
  return options;
}

// Whether the command line asks for the service, looked at before Qt is
// started: the service runs without Qt GUI. The parser checks the rest.
bool AsksForService(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument(argv[i]);
    if (argument == "--") return false;
    if (argument == std::string("--") + kServiceOption) return true;
  }
  return false;
}

// A --config file as a full path, so that every message names it whole.
std::string ConfigPath(const std::map<std::string, std::string>& values, const std::string& otherwise) {
  const auto config = values.find(kConfigOption);
  if (config == values.end()) return otherwise;
  std::error_code error;
  const std::filesystem::path full = std::filesystem::absolute(config->second, error);
  return error ? config->second : full.lexically_normal().string();
}

int RunService(int argc, char** argv) {
  // Before Qt starts any thread: the capabilities are each thread's own.
  // A service started with CAP_NET_BIND_SERVICE keeps it for its receiver
  // alone (platform/capabilities.h); root keeps what it has.
  if (geteuid() != 0) {
    if (platform::Error err = platform::KeepCapabilitiesForProgramFilesOnly(); !err.ok()) {
      platform::ReportError("capabilities", err);
    }
  }
  QCoreApplication app(argc, argv);
  std::map<std::string, std::string> values;
  if (const auto status = shell::HandleCommandLine(names::kServerCaption, kDescription, OwnOptions(), &values)) {
    return *status;
  }
  if (values.count(kServiceOption) == 0) {
    // "--service" was the value of another option.
    std::fputs("veltrad: --service must stand as an option of its own\n", stderr);
    return shell::kUsageError;
  }
  if (values.count(kViewOption) != 0 || values.count(kStatusOption) != 0) {
    std::fputs("veltrad: --view and --status are not for the service\n", stderr);
    return shell::kUsageError;
  }
  shell::QuietQtMessages();

  const places::Places places = places::ServicePlaces();
  const std::string iniFile = ConfigPath(values, places.iniFile);

  shell::SingleInstance instance;
  if (!instance.Claim(names::kServerMutex)) {
    platform::ReportText("a veltrad runs already in the runtime folder " + platform::RuntimeDirPath());
    return 1;
  }
  platform::SessionEndWatcher requests(nullptr, platform::HangUp::Reloads);
  if (platform::Error err = requests.start(); !err.ok()) platform::ReportError("signals not watched", err);

  std::string statusFile;
  if (platform::Error err = platform::RuntimePath(server::kStatusFileName, statusFile); !err.ok()) {
    platform::ReportError("no status file", err);
    statusFile.clear();
  }
  server::Service service({.iniPath = iniFile,
                           .defaultLogFolder = places.logFolder,
                           .stateFolder = places.stateFolder,
                           .statusFile = statusFile});
  if (!service.Start()) return 1;
  const server::ServerSettings& settings = service.Core().Settings();
  platform::ReportText("service receiving on UDP port " +
                       std::to_string(static_cast<std::uint16_t>(settings.PortNumber)) + ", log files in " +
                       settings.LogSaveFolder + ", settings from " + iniFile + ", status in " + statusFile);
  const auto stop = [&service] {
    service.Stop();
    QCoreApplication::exit(0);
  };
  QObject::connect(&requests, &platform::SessionEndWatcher::logOff, &app, stop);
  QObject::connect(&requests, &platform::SessionEndWatcher::interrupt, &app, stop);
  QObject::connect(&requests, &platform::SessionEndWatcher::reload, &app, [&service] { service.Reload(); });
  return QCoreApplication::exec();
}

void ShowRunningServer() {
  platform::Window server;
  if (!platform::FindWindow(names::kServerClass, names::kServerCaption, server).ok()) return;
  platform::LRESULT result = 0;
  if (platform::Error err = platform::SendMessage(server, WM_ShowMainForm, 0, 0, result, kShowTimeout); !err.ok()) {
    platform::ReportError("WM_ShowMainForm", err);
  }
  if (platform::Error err = platform::SetForegroundWindow(server); !err.ok()) {
    platform::ReportError("foreground request", err);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (AsksForService(argc, argv)) return RunService(argc, argv);
  // The application first, with no window and no lock yet, so that --help and
  // --version answer before the settings, the lock or the port are touched.
  platform::UseOffscreenWithoutDisplay();
  QApplication app(argc, argv);
  // The name of the menu entry (veltrad.desktop), by which a Wayland shell
  // finds the window's icon and name.
  QGuiApplication::setDesktopFileName(QStringLiteral("veltrad"));
  std::map<std::string, std::string> values;
  if (const auto status = shell::HandleCommandLine(names::kServerCaption, kDescription, OwnOptions(), &values)) {
    return *status;
  }
  shell::QuietQtMessages();
  if (const auto view = values.find(kViewOption); view != values.end()) {
    const auto status = values.find(kStatusOption);
    return RunViewer(view->second, status != values.end() ? status->second : server::kServiceStatusFile);
  }
  if (values.contains(kStatusOption)) {
    std::fputs("veltrad: --status is read only with --view\n", stderr);
    return shell::kUsageError;
  }

  std::string iniFile;
  if (values.count(kConfigOption) != 0) {
    iniFile = ConfigPath(values, {});
  } else if (platform::Error err = settings::ProgramIniPath(iniFile); !err.ok()) {
    // Every setting then reads as its default and nothing is saved.
    platform::ReportError("no settings file", err);
  }
  std::string logFolder;
  if (platform::Error err = settings::ProgramLogFolder(logFolder); !err.ok()) {
    platform::ReportError("default log folder", err);
  }
  std::string stateFolder;
  if (platform::Error err = settings::ProgramStateFolder(stateFolder); !err.ok()) {
    // Nothing is kept between runs then: what would go there is told where it is missed.
    platform::ReportError("no state folder", err);
  }

  // Hiding to the tray, message boxes and the other windows must not end the
  // program: only a granted close of the main window does.
  QApplication::setQuitOnLastWindowClosed(false);
  platform::InstallMessageLogFromEnvironment();

  shell::SingleInstance instance;
  if (!instance.Claim(names::kServerMutex)) {
    ShowRunningServer();
    return 0;
  }

  // Watched from before the receiver starts: a request to end that comes
  // while the forms are made waits in the watcher until the event loop runs.
  platform::SessionEndWatcher sessionEnd;
  if (platform::Error err = sessionEnd.start(); !err.ok()) platform::ReportError("signals not watched", err);
  platform::ForwardDesktopSessionEnd(sessionEnd);

  server::Tveltrad_form form(iniFile, logFolder, stateFolder);
  if (!form.RingReady()) return 1;
  TellTerminal(form.Settings());
  form.CreateOtherForms();
  server::EndProgramWhenClosed(form);
  QObject::connect(&sessionEnd, &platform::SessionEndWatcher::logOff, &form, &server::Tveltrad_form::WMQueryEndSession);
  QObject::connect(&sessionEnd, &platform::SessionEndWatcher::interrupt, &form, &server::Tveltrad_form::Interrupt);

  if (form.ShowMainForm()) form.show();
  return app.exec();
}
