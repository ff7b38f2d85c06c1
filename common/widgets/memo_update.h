// A memo's update: append a batch of text, keep only the newest lines and
// show the end. The server's live view and debug window and the receiver's
// trace memo all keep their lines this way.
#pragma once

#include <string_view>

class QPlainTextEdit;
class QTextDocument;

// Appends `text` (log lines ending in CR LF; a batch may end inside a line,
// whose rest the next batch brings) and cuts the memo back to its newest
// `linesMax` lines (negative counts as 0, which leaves the memo empty). A
// line break at the very end does not count as a line. Then the caret goes to
// the end of the text, so the newest line is in view.
//
// The cost is the batch plus `linesMax` lines: of a large batch only its
// newest lines reach the document. The memo keeps no undo history.
void AppendToMemo(QPlainTextEdit& memo, std::string_view text, int linesMax);

// The number of text lines of a memo's or a text view's document: its
// paragraphs, less the empty one after a final line break.
int DocumentLineCount(const QTextDocument& doc);
