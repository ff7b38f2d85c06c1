#include "receiver/debug_trace.h"

#include <algorithm>
#include <cstring>

#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>

#include "platform/exclusive_file.h"

ReceiverTrace::ReceiverTrace(int mode, int linesMax, QPlainTextEdit* memo)
    : mode_(mode), linesMax_(std::max(linesMax, 0)), memo_(memo) {}

void ReceiverTrace::DebugLog(std::string_view text) {
  if (mode_ == 1) {
    AppendToMemo(text);
  } else if (mode_ == 2) {
    const std::size_t n = std::min(text.size(), kFileTextMax);
    std::memcpy(buffer_.data(), text.data(), n);
    // A trace has nowhere to report its own failure: the text is lost and
    // the next trace tries again.
    platform::AppendToFileExclusively(kFileName, {buffer_.data(), n});
  }
}

void ReceiverTrace::AppendToMemo(std::string_view text) {
  if (memo_ == nullptr) return;
  // The memo keeps lines, not line-end bytes: CR LF is one break.
  QString added = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  added.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  QTextCursor cursor(memo_->document());
  cursor.movePosition(QTextCursor::End);
  cursor.insertText(added);

  QTextDocument* doc = memo_->document();
  auto lines = [doc] {
    int count = doc->blockCount();
    if (doc->lastBlock().length() <= 1) --count;  // empty block after a final break
    return count;
  };
  while (lines() > linesMax_) {
    QTextCursor first(doc->firstBlock());
    first.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor);
    if (!first.hasSelection()) first.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    first.removeSelectedText();
  }
  QTextCursor end(doc);
  end.movePosition(QTextCursor::End);
  memo_->setTextCursor(end);
}
