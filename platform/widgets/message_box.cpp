#include "platform/widgets/message_box.h"

#include <utility>

#include <QGuiApplication>
#include <QMessageBox>
#include <QString>

#include "platform/report.h"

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

MessageBoxResult ClosedWithoutButton(MessageBoxButtons buttons) {
  switch (buttons) {
    case MessageBoxButtons::OkCancel: return MessageBoxResult::Cancel;
    case MessageBoxButtons::YesNo: return MessageBoxResult::No;
    case MessageBoxButtons::Ok: break;
  }
  return MessageBoxResult::Ok;
}

MessageBoxResult ShowWhereSeen(const MessageBoxRequest& request) {
  if (QGuiApplication::platformName() == QLatin1String("offscreen")) {
    if (!request.toStderr) ReportText(request.text);
    return ClosedWithoutButton(request.buttons);
  }
  return ShowQMessageBox(request);
}

MessageBoxHandler& InstalledHandler() {
  static MessageBoxHandler handler;
  return handler;
}

}  // namespace

MessageBoxResult ShowQMessageBox(const MessageBoxRequest& request) {
  QMessageBox box(ToQt(request.icon), QString::fromStdString(request.caption), QString::fromStdString(request.text),
                  ToQt(request.buttons));
  box.exec();
  switch (box.standardButton(box.clickedButton())) {
    case QMessageBox::Ok: return MessageBoxResult::Ok;
    case QMessageBox::Cancel: return MessageBoxResult::Cancel;
    case QMessageBox::Yes: return MessageBoxResult::Yes;
    case QMessageBox::No: return MessageBoxResult::No;
    default: break;
  }
  return ClosedWithoutButton(request.buttons);
}

MessageBoxResult ShowMessageBox(const MessageBoxRequest& request) {
  if (request.toStderr) ReportText(request.text);
  const MessageBoxHandler& handler = InstalledHandler();
  return handler ? handler(request) : ShowWhereSeen(request);
}

MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler) {
  return std::exchange(InstalledHandler(), std::move(handler));
}

}  // namespace platform
