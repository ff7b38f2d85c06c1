// The server's live view: the newest received lines in a read-only memo
// ("Memo1"), coloured by severity, with UTF-8 shown as text, a find bar and a
// filter bar; or, with View > Columns, the same lines as a table of their
// syslog fields ("Table1"). It follows new lines while the memo (or table) is
// scrolled to its end; scrolling up, selecting text (a row) or Pause holds it
// still while new lines wait, and reaching the end again (or Resume) shows
// them. It keeps the newest `linesMax` lines it was given and shows those the
// filter keeps, so the work of an update is bounded by the lines shown. A
// line's context menu narrows the filter to its host, app or sender, or
// leaves them out. Main thread only.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include <QByteArray>
#include <QPointer>
#include <QWidget>

#include "server/forms/line_look.h"
#include "server/view/line_view.h"

class QAbstractScrollArea;
class QAction;
class QCheckBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPoint;
class QTableView;

namespace server {

class LineTableModel;
class LineTableView;
class SeverityDelegate;

class LogView : public QWidget {
  Q_OBJECT

 public:
  explicit LogView(QWidget* parent = nullptr);

  // A batch of log lines ending in CR LF; a batch that holds `linesMax` lines
  // or more (such as one that starts with a lone LF) replaces what was kept.
  void AddLines(std::string_view text, int linesMax);

  QPlainTextEdit* Memo() const { return memo_; }
  // The table of View > Columns, shown instead of the memo while it is checked.
  QTableView* Table() const;
  // Lines that arrived while the view was held and are not shown yet. With
  // no filter, every line received meanwhile (NoteReceived's count), also
  // those a flood passed over before they reached the view; with a filter,
  // those it was given that the filter keeps.
  int WaitingLines() const { return waiting_; }
  // The lines received since the server started, as its status counts them.
  void NoteReceived(std::uint64_t total);
  bool Held() const;

  void SetPaused(bool paused);
  // Goes on following: ends a pause and a selection, shows the end.
  void Resume();
  void Clear();
  void FindNext();
  void FindPrevious();

  // Shows the lines in columns (the table) or as they are (the memo), with
  // the same lines, filter, find and hold; ColumnsAction says which.
  void SetColumns(bool columns);
  // The table header's state (QHeaderView::saveState): which columns are
  // shown, their order and widths. Until the table was first shown, the
  // state given by RestoreColumnsState (none at first), so that a view never
  // switched changes nothing of what was stored. A state that does not fit
  // the table leaves it as it is.
  QByteArray ColumnsState() const;
  void RestoreColumnsState(const QByteArray& state);
  // Moves to the end of what is shown (the memo's caret, or the table's last
  // row, without a selection), as the window does when it is brought forward.
  void ShowEnd();
  // Opens the filter bar and appends `term` (FilterTerm) to its text.
  void AddFilterTerm(const QString& term);

  // The View menu's items, in order, each with a shortcut and an objectName.
  QAction* PauseAction;
  QAction* ResumeAction;
  QAction* ClearAction;
  QAction* FindAction;
  QAction* FilterAction;
  QAction* Utf8Action;
  QAction* ColumnsAction;

 signals:
  void waitingChanged(int lines);
  // The line menu's "Show in history": the line as it was stored. Also the
  // oldest line shown when the reader scrolls up past it (a wheel step up or
  // Up with the view at its top).
  void showInHistory(const QByteArray& line);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Entry {
    std::string line;    // as received, CR LF included
    bool shown = false;  // a block of the memo now
  };

  void BuildBars();
  void BuildTable();
  // The memo or the table, whichever shows the lines.
  QAbstractScrollArea* Surface() const;
  bool Selected() const;
  // The line's context menu at `at` (in the memo's or table's viewport):
  // the memo's own entries, then Only/Hide this host, app or sender.
  // `stored` is the line as it was received, for Show in history.
  void ShowLineMenu(QMenu* menu, const QPoint& at, std::string_view line, std::string_view stored);
  // The line kept for the memo's block `block`.
  std::string_view StoredLineOfBlock(int block) const;
  // Whether `event` on `watched` scrolls up past the top of the view that
  // shows the lines; then the oldest line shown goes to the history.
  bool ScrollsPastOldest(QObject* watched, QEvent* event) const;
  // The oldest line shown as it was stored, or empty.
  QByteArray OldestShownLine() const;
  void ShowColumnsMenu(const QPoint& at);
  // The selected rows' lines, as the memo shows them, to the clipboard.
  void CopyRows();
  bool Keeps(const Entry& entry, QString& shown) const;
  void Rebuild();
  // Appends `block` (`added` lines) to a memo that follows and drops its
  // `dropped` oldest blocks, moving what it showed instead of drawing it all
  // again; false (nothing changed) where that does not apply.
  bool ScrollIn(const QString& block, int added, int dropped);
  void Follow();
  void MaybeGoOn();
  void ApplyFilter();
  void FindAll();
  // Ends the find bar's marks in both views.
  void ClearFindMarks();
  void Find(bool backward);
  void SetWaiting(int lines);
  void UpdateWaiting();
  // The lines of `text` (a batch's start that the view does not keep) the filter keeps.
  int PassedOver(std::string_view text) const;
  void UpdateHoldLabel();

  QPlainTextEdit* memo_;
  LineTableView* table_;
  LineTableModel* model_;
  SeverityDelegate* delegate_;  // the table's, owned by it
  QPointer<QMenu> lineMenu_;    // the last context menu of a line
  QMenu* columnsMenu_ = nullptr;
  QWidget* findBar_;
  QLineEdit* findEdit_;
  QCheckBox* findCase_;
  QLabel* findCount_;
  FilterBar filterBar_;
  QLabel* holdLabel_;

  std::deque<Entry> lines_;
  std::string tail_;  // the start of a line whose end is still to come
  int linesMax_ = 0;
  int waiting_ = 0;
  int waitingKept_ = 0;              // of the lines given while held, those the filter keeps
  std::uint64_t received_ = 0;       // NoteReceived's last count
  std::uint64_t receivedShown_ = 0;  // that count when the view last showed the newest
  bool paused_ = false;
  bool atEnd_ = true;      // the reader left the memo scrolled to its end
  bool stale_ = false;     // the memo does not show what is kept
  bool updating_ = false;  // our own change of the memo, not the user's
  bool columns_ = false;   // the table shows the lines
  bool tableShown_ = false;
  QByteArray columnsState_;  // the state given, until the table is first shown
  LineFilter filter_;
};

}  // namespace server
