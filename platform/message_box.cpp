#include "platform/message_box.h"

#include <utility>

#include <QMessageBox>
#include <QString>

namespace platform {

namespace {

QMessageBox::Icon ToQt(MessageBoxIcon icon) {
  switch (icon) {
    case MessageBoxIcon::Information: return QMessageBox::Information;
    case MessageBoxIcon::Warning: return QMessageBox::Warning;
    case MessageBoxIcon::Critical: return QMessageBox::Critical;
    case MessageBoxIcon::None: break;
  }
  return QMessageBox::NoIcon;
}

QMessageBox::StandardButtons ToQt(MessageBoxButtons buttons) {
  switch (buttons) {
    case MessageBoxButtons::OkCancel: return QMessageBox::Ok | QMessageBox::Cancel;
    case MessageBoxButtons::YesNo: return QMessageBox::Yes | QMessageBox::No;
    case MessageBoxButtons::Ok: break;
  }
  return QMessageBox::Ok;
}

MessageBoxResult ShowQMessageBox(const MessageBoxRequest& request) {
  QMessageBox box(ToQt(request.icon), QString::fromStdString(request.caption),
                  QString::fromStdString(request.text), ToQt(request.buttons));
  box.exec();
  switch (box.standardButton(box.clickedButton())) {
    case QMessageBox::Ok: return MessageBoxResult::Ok;
    case QMessageBox::Cancel: return MessageBoxResult::Cancel;
    case QMessageBox::Yes: return MessageBoxResult::Yes;
    case QMessageBox::No: return MessageBoxResult::No;
    default: break;
  }
  switch (request.buttons) {
    case MessageBoxButtons::OkCancel: return MessageBoxResult::Cancel;
    case MessageBoxButtons::YesNo: return MessageBoxResult::No;
    case MessageBoxButtons::Ok: break;
  }
  return MessageBoxResult::Ok;
}

// A function-local static is built on first use, so a handler can be installed even during static
// initialization.
MessageBoxHandler& InstalledHandler() {
  static MessageBoxHandler handler;
  return handler;
}

}  // namespace

MessageBoxResult ShowMessageBox(const MessageBoxRequest& request) {
  const MessageBoxHandler& handler = InstalledHandler();
  return handler ? handler(request) : ShowQMessageBox(request);
}

MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler) {
  // Moves the old handler out to the caller, who can pass it back later to restore it.
  return std::exchange(InstalledHandler(), std::move(handler));
}

}  // namespace platform
