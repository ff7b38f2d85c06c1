// TDebugForm, "DebugInfo": the debug window of trace mode 1. One rich-edit
// control, RichEdit1, fills it. It is created at start and lives until the
// program ends; closing it is refused except while the session ends.
#pragma once

#include <functional>
#include <string_view>

#include <QWidget>

class QCloseEvent;
class QTextEdit;

namespace server {

class TDebugForm : public QWidget {
  Q_OBJECT

 public:
  // `sessionEnding` answers whether the user logs off or the machine shuts
  // down (the main window's WMQueryEndSessionFlag).
  TDebugForm(int debugDisplayLinesMax, std::function<bool()> sessionEnding, QWidget* parent = nullptr);

  // One trace line (time stamp, message, CR LF), the debug trace's mode-1
  // target. When the window holds more than DebugDisplayLinesMax - 1 lines,
  // its first line goes first, one per message; then the whole line is
  // appended. A negative limit counts as 0, so limits 1, 0 and below all keep
  // only the newest message.
  void AddTraceLine(std::string_view line);

  QTextEdit* RichEdit1() const { return richEdit1_; }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  bool FormCloseQuery() const { return sessionEnding_(); }

  const int linesMax_;
  const std::function<bool()> sessionEnding_;
  QTextEdit* richEdit1_;
};

}  // namespace server
