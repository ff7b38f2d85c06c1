#include "server/forms/log_view.h"

#include <algorithm>
#include <climits>

#include <QAbstractTextDocumentLayout>
#include <QAction>
#include <QByteArray>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHelpEvent>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QShortcut>
#include <QSyntaxHighlighter>
#include <QTableView>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "common/newest_lines.h"
#include "server/forms/line_look.h"
#include "server/forms/server_fonts.h"
#include "server/view/line_table.h"

namespace server {

namespace {

QString Text(const char* s) { return QString::fromUtf8(s); }

// The priority of a shown line: it sits in the line's ASCII start, before any
// character that UTF-8 could have brought.
std::optional<SyslogPriority> ShownPriority(const QString& shown) {
  const QByteArray head = shown.left(96).toLatin1();
  return LinePriority(std::string_view(head.constData(), static_cast<std::size_t>(head.size())));
}

// Colours each block by its line's severity (SeverityToneOf).
class SeverityHighlighter : public QSyntaxHighlighter {
 public:
  SeverityHighlighter(QTextDocument* doc, const QWidget& memo) : QSyntaxHighlighter(doc), memo_(memo) {}

 protected:
  void highlightBlock(const QString& text) override {
    QTextCharFormat format;
    const std::optional<SyslogPriority> p = ShownPriority(text);
    if (p) Colour(p->severity, format);
    if (!format.isEmpty()) setFormat(0, static_cast<int>(text.size()), format);
    // The memo's Japanese families draw 0x5C as a yen sign; the line holds a
    // backslash, so that one character is drawn with a font that shows it as
    // such. Only the drawing changes: the text, and so copy and find, keep it.
    QTextCharFormat backslash = format;
    backslash.setFontFamilies(backslashFamilies_);
    for (qsizetype at = text.indexOf(QLatin1Char('\\')); at >= 0; at = text.indexOf(QLatin1Char('\\'), at + 1)) {
      setFormat(static_cast<int>(at), 1, backslash);
    }
  }

 private:
  void Colour(int severity, QTextCharFormat& format) const {
    const std::optional<SeverityTone> tone = SeverityToneOf(severity, DarkBase(memo_));
    if (!tone) return;
    format.setForeground(tone->colour);
    if (tone->bold) format.setFontWeight(QFont::Bold);
  }

  const QWidget& memo_;
  const QStringList backslashFamilies_ = BackslashFont().families();
};

QAction* NewAction(QWidget* owner, const char* text, const char* name, QList<QKeySequence> keys) {
  auto* action = new QAction(Text(text), owner);
  action->setObjectName(Text(name));
  action->setShortcuts(keys);
  // The menu bar's menu takes it; the view holds it too, so that its keys
  // work wherever the view is.
  owner->addAction(action);
  return action;
}

}  // namespace

// The table of View > Columns: a fixed row height, so that its layout costs
// the same for any number of rows, and its pending layout done at once when
// the view must know its scroll range now. A table rather than a tree: the
// lines are a flat list, and a tree would keep an item of its own for every
// row, made again at each change of the rows, where the table's hidden row
// header keeps one size for all.
class LineTableView : public QTableView {
 public:
  using QTableView::QTableView;
  void LayOutNow() {
    executeDelayedItemsLayout();
    updateGeometries();
  }
};

LogView::LogView(QWidget* parent) : QWidget(parent) {
  setObjectName(Text("LogView"));
  memo_ = new QPlainTextEdit(this);
  memo_->setObjectName(Text("Memo1"));
  memo_->setReadOnly(true);
  memo_->setLineWrapMode(QPlainTextEdit::NoWrap);
  memo_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  memo_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  memo_->setUndoRedoEnabled(false);
  memo_->setFont(FixedFont());
  memo_->viewport()->installEventFilter(this);
  memo_->installEventFilter(this);
  new SeverityHighlighter(memo_->document(), *memo_);
  memo_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(memo_, &QPlainTextEdit::customContextMenuRequested, this, [this](const QPoint& at) {
    const QTextBlock block = memo_->cursorForPosition(at).block();
    const QByteArray line = block.text().toUtf8();
    const std::string_view shown(line.constData(), static_cast<std::size_t>(line.size()));
    const std::string_view stored = StoredLineOfBlock(block.blockNumber());
    ShowLineMenu(memo_->createStandardContextMenu(at), at, shown, stored.empty() ? shown : stored);
  });
  BuildTable();

  holdLabel_ = new QLabel(this);
  holdLabel_->setObjectName(Text("HoldLabel"));
  holdLabel_->hide();

  BuildBars();
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(findBar_);
  layout->addWidget(filterBar_.bar);
  layout->addWidget(memo_, 1);
  layout->addWidget(table_, 1);
  layout->addWidget(holdLabel_);

  PauseAction = NewAction(this, "&Pause", "Pause1", {QKeySequence(Qt::CTRL | Qt::Key_P), QKeySequence(Qt::Key_Pause)});
  PauseAction->setCheckable(true);
  connect(PauseAction, &QAction::toggled, this, &LogView::SetPaused);
  ResumeAction = NewAction(this, "&Resume", "Resume1", {QKeySequence(Qt::Key_End)});
  connect(ResumeAction, &QAction::triggered, this, &LogView::Resume);
  ClearAction = NewAction(this, "&Clear", "Clear1", {QKeySequence(Qt::CTRL | Qt::Key_K)});
  connect(ClearAction, &QAction::triggered, this, &LogView::Clear);
  FindAction = NewAction(this, "&Find...", "Find1", {QKeySequence(Qt::CTRL | Qt::Key_F)});
  connect(FindAction, &QAction::triggered, this, [this] {
    findBar_->show();
    findEdit_->setFocus();
    findEdit_->selectAll();
    FindAll();
  });
  FilterAction = NewAction(this, "F&ilter", "Filter1", {QKeySequence(Qt::CTRL | Qt::Key_L)});
  FilterAction->setCheckable(true);
  connect(FilterAction, &QAction::toggled, this, [this](bool on) {
    filterBar_.bar->setVisible(on);
    if (on) {
      filterBar_.edit->setFocus();
    } else {
      // A filter hides lines only while its bar says so.
      filterBar_.edit->clear();
      filterBar_.severity->setCurrentIndex(0);
    }
  });
  Utf8Action = NewAction(this, "Show &UTF-8 as Text", "ShowUtf81", {QKeySequence(Qt::CTRL | Qt::Key_U)});
  Utf8Action->setCheckable(true);
  Utf8Action->setChecked(true);
  connect(Utf8Action, &QAction::toggled, this, &LogView::Rebuild);
  ColumnsAction = NewAction(this, "Colu&mns", "Columns1", {QKeySequence(Qt::CTRL | Qt::Key_T)});
  ColumnsAction->setCheckable(true);
  connect(ColumnsAction, &QAction::toggled, this, &LogView::SetColumns);

  for (QAbstractScrollArea* surface :
       {static_cast<QAbstractScrollArea*>(memo_), static_cast<QAbstractScrollArea*>(table_)}) {
    QScrollBar* bar = surface->verticalScrollBar();
    connect(bar, &QScrollBar::valueChanged, this, [this, surface, bar](int value) {
      if (surface != Surface()) return;
      if (!updating_) atEnd_ = value >= bar->maximum();
      MaybeGoOn();
    });
    // A bar opening or closing above the memo changes its height and so the
    // scroll range: a view at the end stays there rather than being held.
    // The table's range grows once it has laid out rows appended at its end.
    connect(bar, &QScrollBar::rangeChanged, this, [this, surface, bar](int, int maximum) {
      if (updating_ || surface != Surface()) return;
      if (atEnd_ && bar->value() != maximum) {
        updating_ = true;
        bar->setValue(maximum);
        updating_ = false;
      }
      MaybeGoOn();
    });
  }
  connect(memo_, &QPlainTextEdit::selectionChanged, this, &LogView::MaybeGoOn);
  connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this, &LogView::MaybeGoOn);
}

void LogView::BuildTable() {
  model_ = new LineTableModel(this);
  table_ = new LineTableView(this);
  table_->setObjectName(Text("Table1"));
  table_->setModel(model_);
  delegate_ = new SeverityDelegate(table_);
  table_->setItemDelegate(delegate_);
  SetUpLineTable(*table_);
  QHeaderView* header = table_->horizontalHeader();
  header->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(header, &QHeaderView::customContextMenuRequested, this, &LogView::ShowColumnsMenu);
  table_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(table_, &QTableView::customContextMenuRequested, this, [this](const QPoint& at) {
    const QModelIndex index = table_->indexAt(at);
    if (!index.isValid()) return;
    auto* menu = new QMenu(this);
    QAction* copy = menu->addAction(Text("&Copy"), this, &LogView::CopyRows);
    copy->setObjectName(Text("CopyRows1"));
    copy->setShortcut(QKeySequence::Copy);
    ShowLineMenu(menu, at, model_->Line(index.row()), model_->Line(index.row()));
  });
  // Escape ends reading the selected rows, as a click beside a selection
  // does in the memo: the view goes on unless it is paused or scrolled up.
  auto* unselect = new QShortcut(QKeySequence(Qt::Key_Escape), table_, nullptr, nullptr, Qt::WidgetShortcut);
  unselect->setObjectName(Text("TableUnselect"));
  connect(unselect, &QShortcut::activated, table_, &QTableView::clearSelection);
  auto* copy = new QShortcut(QKeySequence::Copy, table_, nullptr, nullptr, Qt::WidgetShortcut);
  connect(copy, &QShortcut::activated, this, &LogView::CopyRows);
  table_->viewport()->installEventFilter(this);
  table_->installEventFilter(this);
  table_->hide();
}

QTableView* LogView::Table() const { return table_; }

QAbstractScrollArea* LogView::Surface() const { return columns_ ? static_cast<QAbstractScrollArea*>(table_) : memo_; }

bool LogView::Selected() const {
  return columns_ ? table_->selectionModel()->hasSelection() : memo_->textCursor().hasSelection();
}

void LogView::SetColumns(bool columns) {
  if (ColumnsAction->isChecked() != columns) ColumnsAction->setChecked(columns);
  if (columns == columns_) return;
  if (columns && !tableShown_) {
    tableShown_ = true;
    if (!columnsState_.isEmpty()) table_->horizontalHeader()->restoreState(columnsState_);
  }
  const bool focused = Surface()->hasFocus();
  updating_ = true;
  columns_ = columns;
  // Only the surface that shows the lines holds them.
  memo_->clear();
  ClearFindMarks();
  model_->Reset({});
  memo_->setVisible(!columns);
  table_->setVisible(columns);
  atEnd_ = true;
  updating_ = false;
  if (focused) Surface()->setFocus();
  Rebuild();
  UpdateHoldLabel();
}

QByteArray LogView::ColumnsState() const {
  return tableShown_ ? table_->horizontalHeader()->saveState() : columnsState_;
}

void LogView::RestoreColumnsState(const QByteArray& state) {
  columnsState_ = state;
  if (tableShown_ && !state.isEmpty()) table_->horizontalHeader()->restoreState(state);
}

void LogView::ShowColumnsMenu(const QPoint& at) {
  QHeaderView* header = table_->horizontalHeader();
  if (columnsMenu_ == nullptr) {
    columnsMenu_ = new QMenu(this);
    columnsMenu_->setObjectName(Text("ColumnsMenu1"));
    for (int column = 0; column < LineTableModel::kColumnCount; ++column) {
      QAction* show = columnsMenu_->addAction(model_->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString());
      show->setObjectName(Text("ShowColumn%1").arg(column));
      show->setCheckable(true);
      connect(show, &QAction::toggled, this, [header, column](bool on) { header->setSectionHidden(column, !on); });
    }
  }
  const QList<QAction*> shows = columnsMenu_->actions();
  int visible = 0;
  for (int column = 0; column < LineTableModel::kColumnCount; ++column) {
    visible += header->isSectionHidden(column) ? 0 : 1;
  }
  for (int column = 0; column < LineTableModel::kColumnCount; ++column) {
    QAction* show = shows.at(column);
    const QSignalBlocker quiet(show);
    show->setChecked(!header->isSectionHidden(column));
    // The last column shown stays: a table without columns could not be
    // reached to bring one back.
    show->setEnabled(header->isSectionHidden(column) || visible > 1);
  }
  columnsMenu_->popup(header->viewport()->mapToGlobal(at));
}

std::string_view LogView::StoredLineOfBlock(int block) const {
  if (stale_ || block < 0) return {};
  // The memo's blocks are the kept lines it shows, in order.
  for (const Entry& entry : lines_) {
    if (!entry.shown) continue;
    if (block-- == 0) return entry.line;
  }
  return {};
}

void LogView::ShowLineMenu(QMenu* menu, const QPoint& at, std::string_view line, std::string_view stored) {
  delete lineMenu_;
  lineMenu_ = menu;
  menu->setObjectName(Text("LineMenu1"));
  menu->setAttribute(Qt::WA_DeleteOnClose);
  const SyslogFields fields = ParseLogLine(line);
  struct Field {
    const char* name;  // of the object: "Only" or "Hide", then this
    const char* word;  // in the menu
    const char* term;  // in the filter
    std::string_view value;
  };
  const Field choices[] = {{"Host1", "host", "host", fields.host},
                           {"App1", "app", "app", fields.app},
                           {"Sender1", "sender", "from", fields.sender}};
  if (!menu->isEmpty()) menu->addSeparator();
  for (const bool exclude : {false, true}) {
    for (const Field& field : choices) {
      if (field.value.empty()) continue;
      const QString term = FilterTerm(field.term, field.value, exclude);
      QAction* action = menu->addAction((exclude ? Text("Hide this %1") : Text("Only this %1")).arg(Text(field.word)));
      action->setObjectName((exclude ? Text("Hide") : Text("Only")) + Text(field.name));
      action->setToolTip(term);
      connect(action, &QAction::triggered, this, [this, term] { AddFilterTerm(term); });
    }
  }
  menu->addSeparator();
  QAction* history = menu->addAction(Text("Show in &history"));
  history->setObjectName(Text("ShowInHistory1"));
  const QByteArray storedLine(stored.data(), static_cast<qsizetype>(stored.size()));
  connect(history, &QAction::triggered, this, [this, storedLine] { emit showInHistory(storedLine); });
  menu->popup(Surface()->viewport()->mapToGlobal(at));
}

void LogView::CopyRows() {
  QModelIndexList rows = table_->selectionModel()->selectedRows();
  std::ranges::sort(rows, {}, &QModelIndex::row);
  QString text;
  for (const QModelIndex& row : rows) text += model_->Shown(row.row()) + QLatin1Char('\n');
  if (!text.isEmpty()) QGuiApplication::clipboard()->setText(text);
}

void LogView::ShowEnd() {
  if (columns_) {
    table_->clearSelection();
    table_->scrollToBottom();
    return;
  }
  QTextCursor caret = memo_->textCursor();
  caret.movePosition(QTextCursor::End);
  memo_->setTextCursor(caret);
}

void LogView::AddFilterTerm(const QString& term) {
  FilterAction->setChecked(true);
  QString text = filterBar_.edit->text();
  if (!text.isEmpty() && !text.endsWith(QLatin1Char(' '))) text += QLatin1Char(' ');
  filterBar_.edit->setText(text + term);
}

void LogView::BuildBars() {
  findBar_ = new QWidget(this);
  findBar_->setObjectName(Text("FindBar"));
  findEdit_ = new QLineEdit(findBar_);
  findEdit_->setObjectName(Text("FindEdit"));
  findEdit_->setPlaceholderText(Text("Find"));
  findEdit_->setClearButtonEnabled(true);
  auto* previous = new QToolButton(findBar_);
  previous->setObjectName(Text("FindPrevious"));
  previous->setText(Text("<"));
  previous->setToolTip(Text("Previous match (Shift+Enter)"));
  auto* next = new QToolButton(findBar_);
  next->setObjectName(Text("FindNext"));
  next->setText(Text(">"));
  next->setToolTip(Text("Next match (Enter)"));
  findCase_ = new QCheckBox(Text("Aa"), findBar_);
  findCase_->setObjectName(Text("FindCase"));
  findCase_->setToolTip(Text("Match case"));
  findCount_ = new QLabel(findBar_);
  findCount_->setObjectName(Text("FindCount"));
  auto* findRow = new QHBoxLayout(findBar_);
  findRow->setContentsMargins(2, 2, 2, 2);
  findRow->addWidget(findEdit_, 1);
  findRow->addWidget(previous);
  findRow->addWidget(next);
  findRow->addWidget(findCase_);
  findRow->addWidget(findCount_);
  findBar_->hide();
  connect(findEdit_, &QLineEdit::textChanged, this, &LogView::FindAll);
  connect(findCase_, &QCheckBox::toggled, this, &LogView::FindAll);
  connect(findEdit_, &QLineEdit::returnPressed, this, &LogView::FindNext);
  connect(next, &QToolButton::clicked, this, &LogView::FindNext);
  connect(previous, &QToolButton::clicked, this, &LogView::FindPrevious);
  auto* back = new QShortcut(QKeySequence(Qt::SHIFT | Qt::Key_Return), findEdit_, nullptr, nullptr, Qt::WidgetShortcut);
  connect(back, &QShortcut::activated, this, &LogView::FindPrevious);
  auto* closeFind =
      new QShortcut(QKeySequence(Qt::Key_Escape), findBar_, nullptr, nullptr, Qt::WidgetWithChildrenShortcut);
  closeFind->setObjectName(Text("FindClose"));
  connect(closeFind, &QShortcut::activated, this, [this] {
    findBar_->hide();
    ClearFindMarks();
    memo_->setFocus();
    // Closing the find ends reading its match: the view goes on following
    // unless it is paused.
    if (columns_) {
      table_->setFocus();
      table_->clearSelection();
    } else {
      QTextCursor caret = memo_->textCursor();
      caret.clearSelection();
      memo_->setTextCursor(caret);
    }
    updating_ = true;
    Follow();
    updating_ = false;
    MaybeGoOn();
  });

  filterBar_ = MakeFilterBar(this);
  filterBar_.bar->hide();
  connect(filterBar_.edit, &QLineEdit::textChanged, this, &LogView::ApplyFilter);
  connect(filterBar_.regex, &QCheckBox::toggled, this, &LogView::ApplyFilter);
  connect(filterBar_.severity, &QComboBox::currentIndexChanged, this, &LogView::ApplyFilter);
}

bool LogView::Held() const {
  const QScrollBar& bar = *Surface()->verticalScrollBar();
  return paused_ || Selected() || bar.value() < bar.maximum();
}

bool LogView::Keeps(const Entry& entry, QString& shown) const {
  const bool utf8 = Utf8Action->isChecked();
  shown = ShownLine(entry.line, utf8);
  return filter_.Keeps(shown, filter_.NeedsFields() ? ParseLogLine(entry.line) : SyslogFields{}, utf8);
}

void LogView::AddLines(std::string_view text, int linesMax) {
  linesMax_ = std::max(linesMax, 0);
  std::string_view whole = text;
  const std::size_t cut = BreakBeforeNewestLines(text, linesMax_);
  const bool held = Held();
  int waiting = waitingKept_;
  if (cut != std::string_view::npos) {
    // Lines older than those kept are not shown, but while held they are
    // counted as the shown ones are.
    if (held) waiting += PassedOver(text.substr(0, cut + 1));
    // The batch alone fills the view: nothing kept so far stays.
    lines_.clear();
    tail_.clear();
    stale_ = true;
    whole = text.substr(cut + 1);
  }
  std::deque<Entry> added;
  for (std::size_t lf; (lf = whole.find('\n')) != std::string_view::npos; whole.remove_prefix(lf + 1)) {
    tail_.append(whole.substr(0, lf + 1));
    added.push_back({std::move(tail_), false});
    tail_.clear();
  }
  tail_.append(whole);

  QString block;
  int shownAdded = 0;  // the lines of `block`
  std::vector<std::string> rows;
  for (Entry& entry : added) {
    QString shown;
    if (!Keeps(entry, shown)) continue;
    if (held) {
      ++waiting;
    } else if (columns_) {
      entry.shown = true;
      rows.push_back(entry.line);
    } else {
      entry.shown = true;
      block += shown;
      block += QLatin1Char('\n');
      ++shownAdded;
    }
  }
  for (Entry& entry : added) lines_.push_back(std::move(entry));
  int dropped = 0;
  while (lines_.size() > static_cast<std::size_t>(linesMax_)) {
    dropped += lines_.front().shown ? 1 : 0;
    lines_.pop_front();
  }

  if (held) {
    if (!added.empty()) stale_ = true;
    waitingKept_ = waiting;
    UpdateWaiting();
    return;
  }
  receivedShown_ = received_;
  if (stale_) {
    Rebuild();
    return;
  }
  updating_ = true;
  if (columns_) {
    model_->Append(std::move(rows));
    model_->DropOldest(dropped);
    Follow();
    updating_ = false;
    if (findBar_->isVisible()) FindAll();
    return;
  }
  if (!ScrollIn(block, shownAdded, dropped)) {
    QTextDocument& doc = *memo_->document();
    if (!block.isEmpty()) {
      QTextCursor end(&doc);
      end.movePosition(QTextCursor::End);
      end.insertText(block);
    }
    if (dropped > 0) {
      QTextCursor cursor(&doc);
      cursor.setPosition(doc.findBlockByNumber(dropped).position(), QTextCursor::KeepAnchor);
      cursor.removeSelectedText();
    }
  }
  Follow();
  updating_ = false;
  if (findBar_->isVisible()) FindAll();
}

bool LogView::ScrollIn(const QString& block, int added, int dropped) {
  // A memo that follows and keeps as many lines as before: every line it
  // shows moves up by the lines added. The document's layout would have the
  // whole memo drawn again for a change of more than one block; instead it is
  // changed quietly and the memo's pixels are moved up, so that only the
  // lines that come into view are laid out and drawn.
  if (added == 0 || dropped != added || !memo_->isVisible() || !memo_->viewport()->updatesEnabled()) return false;
  QScrollBar& bar = *memo_->verticalScrollBar();
  if (bar.value() != bar.maximum()) return false;
  QTextDocument& doc = *memo_->document();
  QAbstractTextDocumentLayout& layout = *doc.documentLayout();
  // The bar's value is the first line shown; the memo draws from the top of its block.
  const QTextBlock top = doc.findBlockByLineNumber(bar.value());
  if (!top.isValid() || top.firstLineNumber() != bar.value() || top.blockNumber() < dropped) return false;
  // The lines that leave the top of the memo: the pixels move up by their height.
  qreal gone = 0;
  QTextBlock leaving = top;
  for (int i = 0; i < dropped && leaving.isValid(); ++i, leaving = leaving.next()) {
    gone += layout.blockBoundingRect(leaving).height();
  }
  const int dy = qRound(gone);
  if (!leaving.isValid() || dy <= 0 || dy >= memo_->viewport()->height()) return false;
  // The new lines take the place of the empty last block and go on below it:
  // from there down everything is drawn anew.
  QTextCursor end(&doc);
  end.movePosition(QTextCursor::End);
  const int newFrom = memo_->cursorRect(end).top() - dy;
  const QSizeF size = layout.documentSize();
  {
    const QSignalBlocker quiet(&layout);
    end.insertText(block);
    QTextCursor oldest(&doc);
    oldest.setPosition(doc.findBlockByNumber(dropped).position(), QTextCursor::KeepAnchor);
    oldest.removeSelectedText();
  }
  // The memo's first shown block keeps its number, which the lines taken off
  // the top now give to the line `dropped` further down: what it draws moved
  // up by `dy`, as its pixels do here.
  if (layout.documentSize() != size) emit layout.documentSizeChanged(layout.documentSize());
  QWidget& viewport = *memo_->viewport();
  viewport.scroll(0, -dy);
  if (newFrom < viewport.height()) viewport.update(0, newFrom, viewport.width(), viewport.height() - newFrom);
  return true;
}

void LogView::Rebuild() {
  updating_ = true;
  const bool held = Held();
  const int scrolled = Surface()->verticalScrollBar()->value();
  QString text;
  std::vector<std::string> rows;
  for (Entry& entry : lines_) {
    QString shown;
    entry.shown = Keeps(entry, shown);
    if (!entry.shown) continue;
    if (columns_) {
      rows.push_back(entry.line);
      continue;
    }
    text += shown;
    text += QLatin1Char('\n');
  }
  if (columns_) {
    model_->SetUtf8(Utf8Action->isChecked());
    model_->Reset(std::move(rows));
    table_->LayOutNow();
  } else {
    memo_->setPlainText(text);
  }
  stale_ = false;
  if (held) {
    // A change of filter or of UTF-8 while reading: stay near where the reader was.
    Surface()->verticalScrollBar()->setValue(scrolled);
  } else {
    Follow();
  }
  updating_ = false;
  receivedShown_ = received_;
  waitingKept_ = 0;
  SetWaiting(0);
  if (findBar_->isVisible()) FindAll();
}

int LogView::PassedOver(std::string_view text) const {
  // A batch that starts with a lone LF (the drain's mark of a cut) holds no line there.
  if (text.starts_with('\n')) text.remove_prefix(1);
  int kept = 0;
  std::string line = tail_;
  for (std::size_t lf; (lf = text.find('\n')) != std::string_view::npos; text.remove_prefix(lf + 1)) {
    line.append(text.substr(0, lf + 1));
    QString shown;
    if (Keeps({std::move(line), false}, shown)) ++kept;
    line.clear();
  }
  return kept;
}

void LogView::NoteReceived(std::uint64_t total) {
  received_ = total;
  if (!Held()) {
    receivedShown_ = total;
    return;
  }
  UpdateWaiting();
}

void LogView::UpdateWaiting() {
  int waiting = waitingKept_;
  if (!filter_.Active() && received_ > receivedShown_) {
    // The receiver's count includes the lines the display drains passed over
    // in a flood, which the view itself never sees.
    const std::uint64_t arrived = std::min<std::uint64_t>(received_ - receivedShown_, INT_MAX);
    waiting = std::max(waiting, static_cast<int>(arrived));
  }
  SetWaiting(waiting);
}

void LogView::Follow() {
  if (columns_) {
    ShowEnd();
    return;
  }
  // A caret at the end stays there as lines are appended: setting it again
  // would only look for its place and draw it anew.
  const QTextCursor caret = memo_->textCursor();
  if (!caret.atEnd() || caret.hasSelection()) ShowEnd();
  memo_->verticalScrollBar()->setValue(memo_->verticalScrollBar()->maximum());
}

void LogView::MaybeGoOn() {
  if (updating_) return;
  if (!Held() && (stale_ || waiting_ > 0)) Rebuild();
  UpdateHoldLabel();
}

void LogView::SetPaused(bool paused) {
  paused_ = paused;
  if (PauseAction->isChecked() != paused) PauseAction->setChecked(paused);
  MaybeGoOn();
}

void LogView::Resume() {
  paused_ = false;
  PauseAction->setChecked(false);
  updating_ = true;
  Follow();
  updating_ = false;
  MaybeGoOn();
}

void LogView::Clear() {
  lines_.clear();
  tail_.clear();
  updating_ = true;
  memo_->clear();
  model_->Reset({});
  updating_ = false;
  stale_ = false;
  receivedShown_ = received_;
  waitingKept_ = 0;
  SetWaiting(0);
}

void LogView::SetWaiting(int lines) {
  if (lines != waiting_) {
    waiting_ = lines;
    emit waitingChanged(lines);
  }
  UpdateHoldLabel();
}

void LogView::UpdateHoldLabel() {
  const bool held = Held();
  if (held && (paused_ || waiting_ > 0)) {
    holdLabel_->setText((paused_ ? Text("Paused") : Text("Held")) +
                        Text(" \u00b7 %1 new \u00b7 End resumes").arg(waiting_));
  }
  holdLabel_->setVisible(held && (paused_ || waiting_ > 0));
}

void LogView::ApplyFilter() {
  filterBar_.Apply(filter_);
  Rebuild();
}

void LogView::FindAll() {
  QList<QTextEdit::ExtraSelection> marks;
  const QString text = findEdit_->text();
  if (columns_) {
    // A row matches as its line would in the memo; its cells that hold the
    // text are marked.
    int rows = 0;
    const Qt::CaseSensitivity cs = findCase_->isChecked() ? Qt::CaseSensitive : Qt::CaseInsensitive;
    for (int row = 0; !text.isEmpty() && row < model_->rowCount(); ++row) {
      rows += model_->Shown(row).contains(text, cs) ? 1 : 0;
    }
    findCount_->setText(text.isEmpty() ? QString() : Text("%1").arg(rows));
    delegate_->SetFind(text, cs);
    table_->viewport()->update();
    return;
  }
  if (!text.isEmpty()) {
    QTextCharFormat mark;
    mark.setBackground(FindMark());
    const QTextDocument::FindFlags flags =
        findCase_->isChecked() ? QTextDocument::FindCaseSensitively : QTextDocument::FindFlags();
    QTextDocument& doc = *memo_->document();
    for (QTextCursor at = doc.find(text, 0, flags); !at.isNull(); at = doc.find(text, at, flags)) {
      marks.append({at, mark});
    }
  }
  memo_->setExtraSelections(marks);
  findCount_->setText(text.isEmpty() ? QString() : Text("%1").arg(marks.size()));
}

void LogView::ClearFindMarks() {
  memo_->setExtraSelections({});
  delegate_->SetFind({}, Qt::CaseInsensitive);
  table_->viewport()->update();
}

void LogView::FindNext() { Find(false); }
void LogView::FindPrevious() { Find(true); }

void LogView::Find(bool backward) {
  const QString text = findEdit_->text();
  if (text.isEmpty()) return;
  if (columns_) {
    // From the selected row, or from the end as the memo's caret; around
    // past either end. A found row is selected, which holds the view.
    const int rows = model_->rowCount();
    const QModelIndex current = table_->currentIndex();
    const int from = Selected() && current.isValid() ? current.row() : rows;
    const Qt::CaseSensitivity cs = findCase_->isChecked() ? Qt::CaseSensitive : Qt::CaseInsensitive;
    for (int step = 1; step <= rows + 1; ++step) {
      const int row = ((backward ? from - step : from + step) % (rows + 1) + rows + 1) % (rows + 1);
      if (row == rows || !model_->Shown(row).contains(text, cs)) continue;
      const QModelIndex found = model_->index(row, 0);
      table_->selectionModel()->setCurrentIndex(found, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
      table_->scrollTo(found);
      return;
    }
    return;
  }
  QTextDocument::FindFlags flags;
  if (findCase_->isChecked()) flags |= QTextDocument::FindCaseSensitively;
  if (backward) flags |= QTextDocument::FindBackward;
  // A found match is selected, which holds the view while it is read.
  if (memo_->find(text, flags)) return;
  QTextCursor wrap = memo_->textCursor();
  wrap.movePosition(backward ? QTextCursor::End : QTextCursor::Start);
  const QTextCursor found = memo_->document()->find(text, wrap, flags);
  if (!found.isNull()) memo_->setTextCursor(found);
}

bool LogView::ScrollsPastOldest(QObject* watched, QEvent* event) const {
  QAbstractScrollArea* surface = Surface();
  if (watched != surface && watched != surface->viewport()) return false;
  const QScrollBar& bar = *surface->verticalScrollBar();
  if (bar.value() > bar.minimum()) return false;
  // The wheel on the viewport only: one that it ignores goes on to the view.
  if (event->type() == QEvent::Wheel) {
    return watched == surface->viewport() && static_cast<const QWheelEvent*>(event)->angleDelta().y() > 0;
  }
  if (event->type() != QEvent::KeyPress || watched != surface) return false;
  const auto& key = static_cast<const QKeyEvent&>(*event);
  if (key.key() != Qt::Key_Up || key.modifiers() != Qt::NoModifier) return false;
  // Up from the first line: the memo's cursor, or the table's current row.
  return columns_ ? table_->currentIndex().row() <= 0 : memo_->textCursor().blockNumber() == 0;
}

QByteArray LogView::OldestShownLine() const {
  if (columns_) {
    if (model_->rowCount() == 0) return {};
    const std::string_view line = model_->Line(0);
    return QByteArray(line.data(), static_cast<qsizetype>(line.size()));
  }
  const std::string_view stored = StoredLineOfBlock(0);
  if (!stored.empty()) return QByteArray(stored.data(), static_cast<qsizetype>(stored.size()));
  // The memo is being rebuilt: its first block as shown.
  return memo_->document()->firstBlock().text().toUtf8();
}

bool LogView::eventFilter(QObject* watched, QEvent* event) {
  if (ScrollsPastOldest(watched, event)) {
    const QByteArray oldest = OldestShownLine();
    if (!oldest.isEmpty()) emit showInHistory(oldest);
  }
  if (watched == memo_->viewport() && event->type() == QEvent::ToolTip) {
    const auto& help = static_cast<const QHelpEvent&>(*event);
    const QString line = memo_->cursorForPosition(help.pos()).block().text();
    const std::optional<SyslogPriority> p = ShownPriority(line);
    if (p) {
      QToolTip::showText(help.globalPos(),
                         Text("%1.%2  (facility %3, severity %4)")
                             .arg(Text(FacilityName(p->facility)), Text(SeverityName(p->severity)))
                             .arg(p->facility)
                             .arg(p->severity),
                         memo_->viewport());
    } else {
      QToolTip::hideText();
    }
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace server
