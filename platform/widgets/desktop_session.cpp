#include "platform/widgets/desktop_session.h"

#include <QGuiApplication>
#ifndef QT_NO_SESSIONMANAGER
#include <QSessionManager>
#endif

namespace platform {

void ForwardDesktopSessionEnd([[maybe_unused]] SessionEndWatcher& watcher) {
#ifndef QT_NO_SESSIONMANAGER
  if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    QObject::connect(app, &QGuiApplication::commitDataRequest, &watcher,
                     [&watcher](QSessionManager&) { emit watcher.logOff(); });
  }
#endif
}

}  // namespace platform
