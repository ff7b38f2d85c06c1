// What a main window under test lives in: its own runtime folder (its own
// window names, locks and ring), also the current folder for the trace
// files and the configuration folder (so that the Setup dialog's OK never
// touches the user's own autostart entry); message boxes collected instead of
// shown; a desktop with a tray (the offscreen platform has none); and
// notifications over a bus that is not there, so that no test reaches the
// user's desktop (a test gives its own bus). All of it is put back at the
// end.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <QString>
#include <QtDBus/QDBusConnection>

#include "platform/widgets/message_box.h"
#include "scoped_env.h"
#include "server/forms/main_form.h"

class FormSurroundings {
 public:
  FormSurroundings(const std::filesystem::path& folder, std::vector<std::string>& boxes)
      : oldCwd_(std::filesystem::current_path()), config_("XDG_CONFIG_HOME", folder.string()) {
    setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
    std::filesystem::current_path(folder);
    oldBox_ = platform::SetMessageBoxHandler([&boxes](const platform::MessageBoxRequest& box) {
      boxes.push_back(box.text);
      return platform::MessageBoxResult::Ok;
    });
    oldTray_ = std::exchange(server::TrayAvailable(), [] { return true; });
    oldBalloon_ = server::TrayBalloon();
    oldBus_ = std::exchange(server::NotificationBus(), [] {
      return QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/veltrad-test-bus"), kNoBus);
    });
  }
  ~FormSurroundings() {
    server::NotificationBus() = oldBus_;
    server::TrayBalloon() = oldBalloon_;
    QDBusConnection::disconnectFromBus(kNoBus);
    server::TrayAvailable() = oldTray_;
    platform::SetMessageBoxHandler(oldBox_);
    std::filesystem::current_path(oldCwd_);
  }
  FormSurroundings(const FormSurroundings&) = delete;
  FormSurroundings& operator=(const FormSurroundings&) = delete;

 private:
  std::filesystem::path oldCwd_;
  ScopedEnv config_;
  platform::MessageBoxHandler oldBox_;
  std::function<bool()> oldTray_;
  server::TrayBalloonShow oldBalloon_;
  std::function<QDBusConnection()> oldBus_;
  static inline const QString kNoBus = QStringLiteral("veltrad-test-no-bus");
};
