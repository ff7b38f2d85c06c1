/*
 * Keeps a bounded plain-text log in an editor by deleting from the top before it appends at the
 * bottom. The constructor sets up the control and brings the limit into range, AddTraceLine trims
 * and adds, and a close is granted or refused by asking sessionEnding_ at that moment.
 */
#include "server/forms/debug_form.h"

#include <utility>

#include <QCloseEvent>
#include <QString>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QVBoxLayout>

#include "common/widgets/memo_update.h"
#include "server/forms/server_fonts.h"
#include "server/settings/server_settings.h"

namespace server {

TDebugForm::TDebugForm(int debugDisplayLinesMax, std::function<bool()> sessionEnding, QWidget* parent)
    : QWidget(parent, Qt::Window),
      linesMax_(LinesLimit(debugDisplayLinesMax)),
      sessionEnding_(std::move(sessionEnding)),
      richEdit1_(new QTextEdit(this)) {
  setObjectName(QStringLiteral("DebugForm"));
  setWindowTitle(QStringLiteral("DebugInfo"));
  setFont(FormFont());
  resize(361, 324);

  richEdit1_->setObjectName(QStringLiteral("RichEdit1"));
  richEdit1_->setAcceptRichText(false);
  richEdit1_->setLineWrapMode(QTextEdit::WidgetWidth);
  richEdit1_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  richEdit1_->setReadOnly(false);
  // With undo on, the document would keep the removed lines in memory.
  richEdit1_->document()->setUndoRedoEnabled(false);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(richEdit1_);
}

void TDebugForm::AddTraceLine(std::string_view line) {
  QTextDocument& doc = *richEdit1_->document();
  // Lines are counted as paragraphs, not as wrapped screen lines.
  const int lines = DocumentLineCount(doc);
  // With a limit of 500 the first paragraph goes once 500 are counted. The second test matters for
  // limit 0, where an empty document would pass the first.
  if (lines > linesMax_ - 1 && lines > 0) {
    QTextCursor first(doc.firstBlock());
    // NextBlock fails when there is just one paragraph; its text is then selected to the end
    // instead.
    if (!first.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor)) {
      first.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    }
    first.removeSelectedText();
  }
  QString text = QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size()));
  text.remove(QLatin1Char('\r'));
  QTextCursor end(&doc);
  end.movePosition(QTextCursor::End);
  end.insertText(text);
}

void TDebugForm::closeEvent(QCloseEvent* event) {
  if (FormCloseQuery()) {
    event->accept();
  } else {
    event->ignore();
  }
}

}  // namespace server
