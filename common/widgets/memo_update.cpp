#include "common/widgets/memo_update.h"

#include <QPlainTextEdit>
#include <QString>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include "common/newest_lines.h"

namespace {

// The lines are printable ASCII; CR appears only before LF and would make a
// block of its own in the document.
QString Displayable(std::string_view text) {
  QString shown;
  shown.reserve(static_cast<qsizetype>(text.size()));
  for (char c : text) {
    if (c != '\r') shown.append(QChar::fromLatin1(c));
  }
  return shown;
}

void DropOldestLines(QTextDocument& doc, int linesMax) {
  const int lines = DocumentLineCount(doc);
  if (lines <= linesMax) return;
  QTextCursor cursor(&doc);
  cursor.setPosition(doc.findBlockByNumber(lines - linesMax).position(), QTextCursor::KeepAnchor);
  cursor.removeSelectedText();
}

}  // namespace

int DocumentLineCount(const QTextDocument& doc) { return doc.blockCount() - (doc.lastBlock().length() == 1 ? 1 : 0); }

void AppendToMemo(QPlainTextEdit& memo, std::string_view text, int linesMax) {
  QTextDocument& doc = *memo.document();
  doc.setUndoRedoEnabled(false);
  const int limit = linesMax < 0 ? 0 : linesMax;
  if (limit == 0) {
    memo.clear();
  } else if (!text.empty()) {
    const std::size_t lineBreak = BreakBeforeNewestLines(text, limit);
    if (lineBreak != std::string_view::npos) {
      // The batch alone fills the memo: nothing shown so far stays, and only
      // the batch's newest lines are converted and laid out.
      memo.setPlainText(Displayable(text.substr(lineBreak + 1)));
    } else {
      QTextCursor end(&doc);
      end.movePosition(QTextCursor::End);
      end.insertText(Displayable(text));
      DropOldestLines(doc, limit);
    }
  }
  QTextCursor caret = memo.textCursor();
  caret.movePosition(QTextCursor::End);
  memo.setTextCursor(caret);
}
