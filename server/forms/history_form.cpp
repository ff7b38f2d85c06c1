/*
 * Shows the stored lines of one or more chosen days as one table that can be filtered, searched,
 * followed and exported. A choice of days ends in OpenDays, which closes the old source, opens a
 * new one through the backend and starts a filter and a find engine on it; their results arrive in
 * batches through callbacks marked with a generation number. Poll, the timer's step, takes in
 * growth, filters it, retries a waiting jump and collects a finished export. Model, engines and
 * export job read source_, so CloseSource stops or detaches them before it lets the source go.
 */
#include "server/forms/history_form.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <tuple>
#include <utility>

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QProgressBar>
#include <QRegularExpression>
#include <QScrollBar>
#include <QShortcut>
#include <QSplitter>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "server/forms/history_table.h"
#include "server/forms/line_look.h"
#include "server/history/history_model.h"

namespace server {

namespace {

QString Text(const char* s) { return QString::fromUtf8(s); }

// The lines a timer step filters of a followed day's growth at most: a
// burst is taken over a few steps rather than in one long one.
constexpr std::uint64_t kTailStep = 20000;

// Day 7 of March 2024 gives "2024-03-07", and with the host "fe80__1" it gives "2024-03-07
// fe80::1". The text is also a key: LoadDays restores the selection by it and ShowLine looks a day
// up by it, so a change of format must fit both.
QString DayText(const HistoryDay& day) {
  const QString date = QStringLiteral("%1-%2-%3")
                           .arg(day.year, 4, 10, QLatin1Char('0'))
                           .arg(day.month, 2, 10, QLatin1Char('0'))
                           .arg(day.day, 2, 10, QLatin1Char('0'));
  // A sender's own file: its address as the line names it (the folder has '_' for ':').
  if (day.host.empty()) return date;
  return date + QLatin1Char(' ') + QString::fromStdString(day.host).replace(QLatin1Char('_'), QLatin1Char(':'));
}

// The C locale keeps the number's format the same whatever the user's locale is.
QString SizeText(std::uint64_t size) { return QLocale::c().formattedDataSize(static_cast<qint64>(size)); }

// Compares dates alone. Two files of the same date, the folder's own and a sender's, are equal
// here; ListNewDays relies on that to tell a new date from one more file.
bool Earlier(const HistoryDay& a, const HistoryDay& b) {
  return std::tie(a.year, a.month, a.day) < std::tie(b.year, b.month, b.day);
}

// Newest first; on one date the log folder's own day, then the senders' by name.
bool ListedBefore(const HistoryDay& a, const HistoryDay& b) {
  // On equal dates both calls give false, so the host decides below. An empty host sorts before
  // any name, which puts the folder's own day first.
  if (Earlier(a, b) != Earlier(b, a)) return Earlier(b, a);
  return a.host < b.host;
}

// Removes the whole run of CR and LF at the end, so that FinishJump can compare two copies of a
// line whatever their line ends are.
std::string_view WithoutLineEnd(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

}  // namespace

HistoryForm::HistoryForm(HistoryBackend backend, std::string folder, QWidget* parent)
    : QWidget(parent, Qt::Window), backend_(std::move(backend)), folder_(std::move(folder)) {
  setObjectName(Text("HistoryForm"));
  setWindowTitle(Text("History"));
  resize(1100, 650);

  auto* splitter = new QSplitter(this);
  DaysList = new QTreeWidget(splitter);
  DaysList->setObjectName(Text("DaysList"));
  DaysList->setHeaderLabels({Text("Day"), Text("Size")});
  DaysList->setRootIsDecorated(false);
  DaysList->setSelectionMode(QAbstractItemView::ExtendedSelection);
  DaysList->setToolTip(Text("Shift or Ctrl selects several days: they show as one sequence"));
  connect(DaysList, &QTreeWidget::itemSelectionChanged, this, &HistoryForm::DaysChosen);

  auto* right = new QWidget(splitter);
  auto* column = new QVBoxLayout(right);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(2);
  // The bars come before the table and the model, though their handlers use both. This works as
  // long as no handler runs during the set-up, hence the order of calls inside BuildBars.
  BuildBars(right, *column);
  model_ = new HistoryModel(this);
  auto* lines = new QWidget(right);
  TableScroll = new QScrollBar(Qt::Vertical, lines);
  TableScroll->setObjectName(Text("HistoryScroll"));
  Table = new HistoryTable(TableScroll, lines);
  Table->setObjectName(Text("HistoryTable"));
  auto* linesRow = new QHBoxLayout(lines);
  linesRow->setContentsMargins(0, 0, 0, 0);
  linesRow->setSpacing(0);
  linesRow->addWidget(Table, 1);
  linesRow->addWidget(TableScroll);
  delegate_ = new SeverityDelegate(Table);
  Table->setItemDelegate(delegate_);
  // The model first: the set-up lays out its columns.
  Table->SetHistoryModel(model_);
  SetUpLineTable(*Table);
  // The raw line's column is wider than the view: it is not stretched.
  Table->horizontalHeader()->setStretchLastSection(false);
  // Ctrl+C copies the selected rows as their lines, as the live view's table does.
  auto* copy = new QShortcut(QKeySequence::Copy, Table, nullptr, nullptr, Qt::WidgetShortcut);
  copy->setObjectName(Text("HistoryCopy"));
  connect(copy, &QShortcut::activated, this, &HistoryForm::CopyRows);
  StatusLine = new QLabel(right);
  StatusLine->setObjectName(Text("HistoryStatus"));
  StatusLine->setTextInteractionFlags(Qt::TextSelectableByMouse);

  column->addWidget(lines, 1);
  column->addWidget(StatusLine);
  splitter->addWidget(DaysList);
  splitter->addWidget(right);
  splitter->setStretchFactor(1, 1);
  splitter->setSizes({200, 900});
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 4);
  layout->addWidget(splitter);

  // The reader scrolling away from the end ends following, as the live
  // view holds; the step moves the bar after this signal.
  connect(TableScroll, &QScrollBar::actionTriggered, this, [this] {
    QTimer::singleShot(0, this, [this] {
      const QScrollBar& bar = *TableScroll;
      if (bar.value() < bar.maximum()) FollowCheck->setChecked(false);
    });
  });

  // The live view's keys for its bars: here the bars are always shown.
  auto* toFind = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_F), this);
  connect(toFind, &QShortcut::activated, this, [this] {
    FindEdit->setFocus();
    FindEdit->selectAll();
  });
  auto* toFilter = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_L), this);
  connect(toFilter, &QShortcut::activated, this, [this] {
    FilterEdit->setFocus();
    FilterEdit->selectAll();
  });

  PollTimer = new QTimer(this);
  PollTimer->setObjectName(Text("HistoryTimer"));
  PollTimer->setInterval(100);
  connect(PollTimer, &QTimer::timeout, this, &HistoryForm::Poll);
  // Comes last, because it may write to StatusLine. No day is selected yet, so no source is open;
  // the timer waits for showEvent or for OpenDays in a visible form.
  LoadDays();
}

HistoryForm::~HistoryForm() { CloseSource(); }

void HistoryForm::BuildBars(QWidget* parent, QVBoxLayout& column) {
  auto* tools = new QWidget(parent);
  tools->setObjectName(Text("HistoryTools"));
  JumpEdit = new QDateTimeEdit(tools);
  JumpEdit->setObjectName(Text("JumpEdit"));
  JumpEdit->setDisplayFormat(Text("yyyy-MM-dd HH:mm:ss"));
  JumpEdit->setToolTip(Text("Enter goes to the first line at or after this time"));
  JumpEdit->installEventFilter(this);
  FollowCheck = new QCheckBox(Text("Follow"), tools);
  FollowCheck->setObjectName(Text("FollowCheck"));
  FollowCheck->setToolTip(Text("Show the lines that are added to the files, staying at the end"));
  connect(FollowCheck, &QCheckBox::toggled, this, [this](bool on) {
    if (on) Table->ScrollToEnd();
  });
  PendingCheck = new QCheckBox(Text("With pending lines"), tools);
  PendingCheck->setObjectName(Text("PendingCheck"));
  // Checked before the signal is connected: otherwise DaysChosen would run now, while the table,
  // the model and the status line do not exist yet. Utf8Check below keeps the same order.
  PendingCheck->setChecked(true);
  PendingCheck->setToolTip(
      Text("After the newest day's stored lines, the lines that wait to be written to its file.\n"
           "The filter looks at them; Find looks at the stored lines only."));
  // Pending lines are attached to a source when it is opened, so the switch opens the chosen days
  // again.
  connect(PendingCheck, &QCheckBox::toggled, this, [this] { DaysChosen(); });
  pendingCount_ = new QLabel(tools);
  pendingCount_->setObjectName(Text("PendingCount"));
  pendingCount_->setToolTip(Text("The last lines shown are not yet written to the day's file"));
  ColumnsCheck = new QCheckBox(Text("Columns"), tools);
  ColumnsCheck->setObjectName(Text("HistoryColumns"));
  connect(ColumnsCheck, &QCheckBox::toggled, this, [this](bool on) {
    model_->SetColumns(on);
    Table->horizontalHeader()->setStretchLastSection(on);
    LayOutLineColumns(*Table);
  });
  Utf8Check = new QCheckBox(Text("UTF-8 as text"), tools);
  Utf8Check->setObjectName(Text("HistoryUtf8"));
  Utf8Check->setChecked(true);
  connect(Utf8Check, &QCheckBox::toggled, this, [this](bool on) {
    model_->SetUtf8(on);
    // The filter and the find compare the lines as shown.
    ApplyFilter();
    StartFind();
  });
  Export1 = new QToolButton(tools);
  Export1->setObjectName(Text("Export1"));
  Export1->setText(Text("Export"));
  Export1->setToolTip(Text("Writes the selected lines, or without a selection every line shown, to a file"));
  Export1->setPopupMode(QToolButton::MenuButtonPopup);
  auto* exportMenu = new QMenu(Export1);
  const struct {
    const char* word;
    const char* name;
    ExportFormat format;
  } formats[] = {{"As stored &lines...", "ExportLines1", ExportFormat::StoredLines},
                 {"As &text...", "ExportText1", ExportFormat::Text},
                 {"As &CSV...", "ExportCsv1", ExportFormat::Csv}};
  for (const auto& f : formats) {
    QAction* action = exportMenu->addAction(Text(f.word));
    action->setObjectName(Text(f.name));
    // The handler captures this copy by value, since the array is gone by the time the menu is
    // used.
    const ExportFormat format = f.format;
    connect(action, &QAction::triggered, this, [this, format] { ExportAs(format); });
  }
  Export1->setMenu(exportMenu);
  connect(Export1, &QToolButton::clicked, this, [this] { ExportAs(ExportFormat::StoredLines); });
  ExportProgress = new QProgressBar(tools);
  ExportProgress->setObjectName(Text("ExportProgress"));
  ExportProgress->setRange(0, 1000);
  ExportProgress->setFormat(Text("Exporting %p%"));
  ExportProgress->setMaximumWidth(200);
  ExportProgress->hide();
  ExportCancel = new QToolButton(tools);
  ExportCancel->setObjectName(Text("ExportCancel"));
  ExportCancel->setText(Text("Cancel"));
  ExportCancel->setToolTip(Text("Stops the export: the file stays as it was"));
  ExportCancel->hide();
  connect(ExportCancel, &QToolButton::clicked, this, &HistoryForm::CancelExport);
  IndexProgress = new QProgressBar(tools);
  IndexProgress->setObjectName(Text("IndexProgress"));
  IndexProgress->setRange(0, 1000);
  IndexProgress->setFormat(Text("Indexing %p%"));
  IndexProgress->setMaximumWidth(200);
  IndexProgress->hide();
  auto* toolRow = new QHBoxLayout(tools);
  toolRow->setContentsMargins(2, 2, 2, 2);
  toolRow->addWidget(new QLabel(Text("Go to"), tools));
  toolRow->addWidget(JumpEdit);
  toolRow->addWidget(FollowCheck);
  toolRow->addWidget(PendingCheck);
  toolRow->addWidget(pendingCount_);
  toolRow->addWidget(ColumnsCheck);
  toolRow->addWidget(Utf8Check);
  toolRow->addWidget(Export1);
  toolRow->addWidget(ExportProgress);
  toolRow->addWidget(ExportCancel);
  toolRow->addStretch(1);
  toolRow->addWidget(IndexProgress);
  column.addWidget(tools);

  auto* findBar = new QWidget(parent);
  findBar->setObjectName(Text("FindBar"));
  FindEdit = new QLineEdit(findBar);
  FindEdit->setObjectName(Text("FindEdit"));
  FindEdit->setPlaceholderText(Text("Find"));
  FindEdit->setClearButtonEnabled(true);
  FindEdit->setToolTip(Text("Found in every chosen day; Enter goes to the next line, Shift+Enter to the previous"));
  auto* previous = new QToolButton(findBar);
  previous->setObjectName(Text("FindPrevious"));
  previous->setText(Text("<"));
  previous->setToolTip(Text("Previous match (Shift+Enter)"));
  auto* next = new QToolButton(findBar);
  next->setObjectName(Text("FindNext"));
  next->setText(Text(">"));
  next->setToolTip(Text("Next match (Enter)"));
  findCount_ = new QLabel(findBar);
  findCount_->setObjectName(Text("FindCount"));
  auto* findRow = new QHBoxLayout(findBar);
  findRow->setContentsMargins(2, 2, 2, 2);
  findRow->addWidget(FindEdit, 1);
  findRow->addWidget(previous);
  findRow->addWidget(next);
  findRow->addWidget(findCount_);
  connect(FindEdit, &QLineEdit::textChanged, this, &HistoryForm::StartFind);
  connect(FindEdit, &QLineEdit::returnPressed, this, &HistoryForm::FindNext);
  connect(next, &QToolButton::clicked, this, &HistoryForm::FindNext);
  connect(previous, &QToolButton::clicked, this, &HistoryForm::FindPrevious);
  column.addWidget(findBar);
  auto* back = new QShortcut(QKeySequence(Qt::SHIFT | Qt::Key_Return), FindEdit, nullptr, nullptr, Qt::WidgetShortcut);
  connect(back, &QShortcut::activated, this, &HistoryForm::FindPrevious);

  filterBar_ = MakeFilterBar(parent);
  QWidget* filterBar = filterBar_.bar;
  FilterEdit = filterBar_.edit;
  SearchProgress = new QProgressBar(filterBar);
  SearchProgress->setObjectName(Text("SearchProgress"));
  SearchProgress->setRange(0, 1000);
  SearchProgress->setFormat(Text("Searching %p%"));
  SearchProgress->setMaximumWidth(200);
  SearchProgress->hide();
  SearchCancel = new QToolButton(filterBar);
  SearchCancel->setObjectName(Text("SearchCancel"));
  SearchCancel->setText(Text("Cancel"));
  SearchCancel->setToolTip(Text("Stops the search: what it found so far stays shown"));
  SearchCancel->hide();
  connect(SearchCancel, &QToolButton::clicked, this, &HistoryForm::CancelSearches);
  QHBoxLayout* filterRow = filterBar_.row;
  filterRow->addWidget(SearchProgress);
  filterRow->addWidget(SearchCancel);
  column.addWidget(filterBar);
  // Each change of the text restarts the search. Results still on their way from the former text
  // are dropped by their generation in StartFilter.
  connect(FilterEdit, &QLineEdit::textChanged, this, &HistoryForm::ApplyFilter);
  connect(filterBar_.regex, &QCheckBox::toggled, this, &HistoryForm::ApplyFilter);
  connect(filterBar_.severity, &QComboBox::currentIndexChanged, this, &HistoryForm::ApplyFilter);
}

void HistoryForm::SetFolder(std::string folder) {
  folder_ = std::move(folder);
  LoadDays();
}

// Unchecking PendingCheck makes OpenDays leave the pending lines out, and hiding it keeps the user
// from switching them on again. The flag makes StartExport refuse the log folder as target.
void HistoryForm::SetFolderReadOnly() {
  folderReadOnly_ = true;
  PendingCheck->setChecked(false);
  PendingCheck->hide();
}

// The first item is the newest day, as LoadDays sorts the list by ListedBefore. The list's signals
// are blocked so that the change of selection opens the source once, through DaysChosen, and not
// at every step of it.
void HistoryForm::FollowNewestDay() {
  if (DaysList->topLevelItemCount() == 0) return;
  {
    const QSignalBlocker quiet(DaysList);
    DaysList->clearSelection();
    DaysList->topLevelItem(0)->setSelected(true);
    DaysList->scrollToItem(DaysList->topLevelItem(0));
  }
  // Set before the days are opened, so that OpenDays scrolls to the end.
  FollowCheck->setChecked(true);
  DaysChosen();
}

// Moves on to a new day only if Follow is on and the newest day was the one selected. With
// 2024-03-07 shown, a list that now starts with 2024-03-08 is followed, while another sender's
// file for 2024-03-07 changes nothing. A reader on an older day is left there.
void HistoryForm::ListNewDays() {
  const QList<QTreeWidgetItem*> selected = DaysList->selectedItems();
  // Settled before LoadDays, which deletes the items that `selected` points to. An empty selection
  // counts as being on the newest day when there was no day at all, so the first file to appear is
  // followed.
  const bool onNewest =
      selected.isEmpty() ? days_.empty() : selected.size() == 1 && selected.front() == DaysList->topLevelItem(0);
  const std::optional<HistoryDay> newest = days_.empty() ? std::nullopt : std::optional<HistoryDay>(days_.front());
  LoadDays();
  if (days_.empty() || !FollowCheck->isChecked() || !onNewest) return;
  if (!newest || Earlier(*newest, days_.front())) FollowNewestDay();
}

// Rebuilds the list and keeps the selection by the items' text, because a new day shifts the
// indexes. The signals are blocked, so the source that is open stays open and the reader's place
// in the table is kept.
void HistoryForm::LoadDays() {
  QStringList shown;
  for (const QTreeWidgetItem* item : DaysList->selectedItems()) shown.append(item->text(0));
  std::string problem;
  days_ = backend_.listDays(folder_, problem);
  std::ranges::sort(days_, ListedBefore);
  const QSignalBlocker quiet(DaysList);
  DaysList->clear();
  for (std::size_t i = 0; i < days_.size(); ++i) {
    // A compressed day's size is that of its files on disk, marked "gz".
    const QString size = SizeText(days_[i].size) + (days_[i].compressed.empty() ? QString() : Text(" gz"));
    auto* item = new QTreeWidgetItem(DaysList, {DayText(days_[i]), size});
    // The index into days_ is what DaysChosen reads back. It holds because days_ and the items are
    // replaced together, here and nowhere else.
    item->setData(0, Qt::UserRole, static_cast<qulonglong>(i));
    item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    item->setSelected(shown.contains(item->text(0)));
  }
  DaysList->resizeColumnToContents(0);
  if (!problem.empty()) {
    Say(QString::fromStdString(problem));
  } else if (days_.empty()) {
    Say(Text("No stored day in %1").arg(QString::fromStdString(folder_)));
  }
}

void HistoryForm::DaysChosen() {
  std::vector<HistoryDay> chosen;
  for (const QTreeWidgetItem* item : DaysList->selectedItems()) {
    chosen.push_back(days_[item->data(0, Qt::UserRole).toULongLong()]);
  }
  OpenDays(std::move(chosen));
}

// Ends everything that reads source_, then detaches the model, and lets the source go after that.
// Another order would leave an engine, the job or the model with a pointer to a destroyed source.
// Line numbers kept from the old source, the found ones and the filter's mark, are cleared because
// they mean nothing in the next.
void HistoryForm::CloseSource() {
  // The searches and the export read the source: they end first.
  CancelSearches();
  if (Exporting()) {
    CancelExport();
    // The message is kept for OpenDays, whose own words would replace it in the status line at
    // once.
    cancelledExport_ = StatusLine->text();
  }
  filterSearch_.engine.reset();
  findSearch_.engine.reset();
  model_->SetSource(nullptr);
  source_.reset();
  found_.clear();
  filteredUpTo_.reset();
  pendingJump_.reset();
}

// Replaces the source as a whole, also when the same days are chosen again. The days arrive in the
// list's order, newest first, and are sorted by date so that the lines run forward in time. With
// no days the form is left without a source, and the other methods test for that.
void HistoryForm::OpenDays(std::vector<HistoryDay> days) {
  CloseSource();
  std::ranges::sort(days, Earlier);
  if (days.empty()) {
    setWindowTitle(Text("History"));
    ShowProgress();
    return;
  }
  source_ = backend_.open(days);
  if (source_ == nullptr) {
    Say(Text("The chosen days cannot be opened"));
    return;
  }
  if (PendingCheck->isChecked() && backend_.pendingLines) source_->ShowPending(backend_.pendingLines);
  filterSearch_.engine = backend_.search(*source_);
  findSearch_.engine = backend_.search(*source_);
  model_->SetSource(source_.get());
  const QString first = DayText(days.front());
  setWindowTitle(days.size() == 1 ? Text("History \u2013 %1").arg(first)
                                  : Text("History \u2013 %1 to %2").arg(first, DayText(days.back())));
  // Remembered so that Poll does not say the same problem again over a later message.
  shownProblem_ = source_->Problem();
  // An export that a change of days cancelled stays said.
  QString words = QString::fromStdString(shownProblem_);
  if (!cancelledExport_.isEmpty()) words = words.isEmpty() ? cancelledExport_ : cancelledExport_ + Text("; ") + words;
  cancelledExport_.clear();
  Say(words);
  JumpEdit->setDateTime(QDateTime(QDate(days.front().year, days.front().month, days.front().day), QTime(0, 0)));
  // The filter and the find text stay in their bars when the days change, so both searches are
  // started anew on the new source.
  StartFilter();
  StartFind();
  if (FollowCheck->isChecked()) Table->ScrollToEnd();
  ShowProgress();
  // A hidden form gets its timer from showEvent.
  if (isVisible()) PollTimer->start();
}

// Selects the day of the line, opens it and jumps to the line itself. The first ten characters of
// a time such as "2024-03-07 08:15:00" are the date, and the exact match finds the folder's own
// day, not a sender's file with an address after the date. A line without a readable time changes
// nothing.
void HistoryForm::ShowLine(std::string_view line) {
  const std::string time = LineLocalTime(line);
  if (time.size() < 10) return;
  const QString day = QString::fromLatin1(time.substr(0, 10));
  QList<QTreeWidgetItem*> items = DaysList->findItems(day, Qt::MatchExactly, 0);
  // A day whose file was made since the list was read.
  if (items.isEmpty()) {
    LoadDays();
    items = DaysList->findItems(day, Qt::MatchExactly, 0);
  }
  if (items.isEmpty()) {
    Say(Text("No stored file for %1").arg(day));
    return;
  }
  // Off before the day is opened, or OpenDays would go to the end of it.
  FollowCheck->setChecked(false);
  {
    const QSignalBlocker quiet(DaysList);
    DaysList->clearSelection();
    items.front()->setSelected(true);
    DaysList->scrollToItem(items.front());
  }
  DaysChosen();
  Jump(time, WithoutLineEnd(line));
}

void HistoryForm::JumpTo(const std::string& localTime) { Jump(localTime, {}); }

// Stores the target and tries it at once. If its time is not indexed yet, the target stays stored
// and Poll tries again; a second jump replaces the first. An empty line means that the time alone
// is wanted.
void HistoryForm::Jump(const std::string& localTime, std::string_view line) {
  if (source_ == nullptr) return;
  FollowCheck->setChecked(false);
  pendingLine_ = std::string(line);
  pendingJump_ = localTime;
  FinishJump();
}

void HistoryForm::FinishJump() {
  if (!pendingJump_ || source_ == nullptr) return;
  // A line may be among the pending ones once the days are indexed.
  if (!Exporting()) source_->TakeDeferredPending();
  model_->Poll();
  // A result at or past LineCount means that no indexed line is that late. While indexing goes on
  // this may change, so the jump stays waiting; afterwards it is final and ends at the last row.
  const std::uint64_t line = source_->LineAt(*pendingJump_);
  // Not indexed yet: tried again at each step until it is, or indexing ends.
  if (line >= source_->LineCount() && source_->Indexing()) return;
  pendingJump_.reset();
  const std::uint64_t size = model_->Size();
  // Turns the line number into a row of the table as filtered. When the filter hides that line,
  // the next row after it is taken.
  std::uint64_t position = model_->PositionAtOrAfter(line);
  if (!pendingLine_.empty()) {
    // The line itself, among those of its second.
    for (std::uint64_t p = position, end = std::min<std::uint64_t>(position + 2000, size); p < end; ++p) {
      // Looks at 2000 rows at most: from row 500 of 1200 it compares rows 500 to 1199. If the text
      // is not among them, perhaps because the filter hides it, the row found by time stands.
      if (WithoutLineEnd(model_->TextAt(p)) == pendingLine_) {
        position = p;
        break;
      }
    }
    pendingLine_.clear();
  }
  // A time after the last line gives a position equal to size, which becomes the last row. An
  // empty table has no row to go to.
  if (size > 0) Table->GoTo(std::min(position, size - 1), true);
}

void HistoryForm::ApplyFilter() {
  filterBar_.Apply(filter_);
  StartFilter();
}

// Restarts the filter from nothing. The generation is raised before the old search is cancelled,
// so a batch of generation 4 that arrives once 5 has begun is dropped and not mixed into the new
// list. filteredUpTo_ stays empty while the search runs, which keeps Poll from adding later lines
// ahead of earlier ones.
void HistoryForm::StartFilter() {
  if (filterSearch_.engine == nullptr) return;
  const unsigned generation = ++filterSearch_.generation;
  filterSearch_.engine->Cancel();
  filterSearch_.running = false;
  filteredUpTo_.reset();
  if (!filter_.Active()) {
    model_->ShowAll();
    ShowProgress();
    return;
  }
  model_->ShowOnlyListed();
  // The search looks at the stored lines; the pending ones are filtered here
  // after it, as a followed day's growth is.
  filterStartCount_ = source_->LineCount() - source_->PendingLineCount();
  filterSearch_.running = true;
  filterSearch_.engine->Start(
      filter_, Utf8Check->isChecked(),
      [this, generation](std::vector<std::uint64_t> lines) {
        if (generation != filterSearch_.generation) return;
        model_->AddLines(lines);
        ShowProgress();
      },
      [this, generation] {
        if (generation != filterSearch_.generation || !filterSearch_.running) return;
        filterSearch_.running = false;
        const std::optional<std::uint64_t> last = model_->LastListed();
        filteredUpTo_ = std::max(filterStartCount_, last ? *last + 1 : 0);
        ShowProgress();
      });
  ShowProgress();
}

// Runs apart from the filter, with its own engine and generation. found_ holds line numbers and
// not rows, so it stays valid when the filter changes; Find turns them into rows when asked.
void HistoryForm::StartFind() {
  if (findSearch_.engine == nullptr) return;
  const unsigned generation = ++findSearch_.generation;
  findSearch_.engine->Cancel();
  findSearch_.running = false;
  found_.clear();
  const QString text = FindEdit->text();
  // Done for an empty text too, which takes the old marks out of the table.
  delegate_->SetFind(text, Qt::CaseInsensitive);
  Table->viewport()->update();
  findCount_->clear();
  if (text.isEmpty()) {
    ShowProgress();
    return;
  }
  findSearch_.running = true;
  findSearch_.engine->StartText(
      text, Utf8Check->isChecked(),
      [this, generation](std::vector<std::uint64_t> lines) {
        if (generation != findSearch_.generation) return;
        for (const std::uint64_t line : lines) {
          // Keeps found_ strictly ascending: a line repeated or lower than the last one is left
          // out.
          if (found_.empty() || line > found_.back()) found_.push_back(line);
        }
        findCount_->setText(Text("%1").arg(found_.size()));
        ShowProgress();
      },
      [this, generation] {
        if (generation != findSearch_.generation) return;
        findSearch_.running = false;
        findCount_->setText(Text("%1").arg(found_.size()));
        ShowProgress();
      });
  ShowProgress();
}

// Raising the generation drops the results still on their way, while those already added stay. A
// filter stopped midway leaves filteredUpTo_ empty, so Poll adds no filtered lines until the
// filter is started again.
void HistoryForm::CancelSearches() {
  // Read before the loop clears the flags, so that the message appears when a search was really
  // stopped.
  const bool any = filterSearch_.running || findSearch_.running;
  for (Search* search : {&filterSearch_, &findSearch_}) {
    ++search->generation;
    search->running = false;
    if (search->engine != nullptr) search->engine->Cancel();
  }
  if (any) Say(Text("Search cancelled: what was found so far is shown"));
  ShowProgress();
}

void HistoryForm::FindNext() { Find(false); }
void HistoryForm::FindPrevious() { Find(true); }

void HistoryForm::Find(bool backward) {
  if (FindEdit->text().isEmpty()) return;
  const std::optional<std::uint64_t> current = Table->CurrentPosition();
  // The search starts from the current row if there is a selection. The size is tested because a
  // filter may have left fewer rows than the row's number.
  const bool selected = Table->HasSelection() && current && *current < model_->Size();
  const std::optional<std::uint64_t> position = model_->NextFound(found_, selected ? current : std::nullopt, backward);
  if (!position) {
    Say(findSearch_.running ? Text("Not found yet: the search goes on") : Text("Not found"));
    return;
  }
  // With Follow on, the next Poll would scroll away from the match.
  FollowCheck->setChecked(false);
  Table->GoTo(*position, false);
}

// Starts the job and returns an empty string, or returns the reason why it did not start. The
// lines are collected first as numbers, so a later change of selection or filter does not alter a
// running export.
std::string HistoryForm::StartExport(ExportFormat format, const std::string& path) {
  if (source_ == nullptr) return "No day is open";
  if (!backend_.exportLines) return "Export is not available";
  if (Exporting()) return "An export is running";
  if (folderReadOnly_) {
    // The folder is only read here: nothing goes into it, not even the
    // export's temporary file.
    std::error_code error;
    const std::filesystem::path target = std::filesystem::absolute(path, error).parent_path();
    // Compares the folders on disk and not their spelling, so a link to the log folder or a path
    // with ".." in it is recognised too.
    if (!error && std::filesystem::equivalent(target, folder_, error)) {
      return "Not exported: " + folder_ + " is only read here; choose another folder";
    }
  }
  std::vector<std::uint64_t> lines;
  const std::uint64_t size = model_->Size();
  if (Table->HasSelection()) {
    lines.reserve(static_cast<std::size_t>(Table->Selection().Count()));
    Table->ForEachSelected([&](std::uint64_t p) { lines.push_back(model_->LineAt(p)); });
  } else {
    lines.reserve(static_cast<std::size_t>(size));
    for (std::uint64_t p = 0; p < size; ++p) lines.push_back(model_->LineAt(p));
  }
  exportPath_ = path;
  // The job holds a plain pointer to the source. For as long as it runs the source must neither be
  // destroyed nor refreshed, which CloseSource and Poll see to.
  export_ = std::make_unique<ExportJob>(
      [exportLines = backend_.exportLines, source = source_.get(), lines = std::move(lines), format, path](
          const server::ExportProgress& progress, const std::atomic<bool>* cancel) {
        return exportLines(*source, lines, format, path, progress, cancel);
      });
  Export1->setEnabled(false);
  Say(Text("Exporting to %1").arg(QString::fromStdString(path)));
  ShowProgress();
  return {};
}

// Asks the job to stop, waits until it has, and clears up at once, so that the caller may let the
// source go afterwards. The message follows the job's own result.
void HistoryForm::CancelExport() {
  if (!Exporting()) return;
  export_->Cancel();
  export_->Wait();
  FinishExport();
}

// Waits for the job, so the caller decides whether it blocks: Poll calls it once the job has
// finished, while ExportTo calls it right after the start and stays here for the whole export.
// Returns an empty string when the file was written or nothing was running.
std::string HistoryForm::FinishExport() {
  if (!Exporting()) return {};
  export_->Wait();
  const ExportResult result = export_->Result();
  export_.reset();
  Export1->setEnabled(true);
  const QString path = QString::fromStdString(exportPath_);
  std::string problem;
  switch (result.outcome) {
    // The path is put in last, so a percent sign in it is not taken for a place to fill.
    case ExportResult::Outcome::kWritten: Say(Text("%1 lines written to %2").arg(result.lines).arg(path)); break;
    case ExportResult::Outcome::kCancelled:
      problem = "Export cancelled: " + exportPath_ + " is as it was";
      Say(QString::fromStdString(problem));
      break;
    case ExportResult::Outcome::kFailed:
      problem = result.text;
      Say(QString::fromStdString(problem));
      break;
  }
  ShowProgress();
  return problem;
}

std::string HistoryForm::ExportTo(ExportFormat format, const std::string& path) {
  if (std::string problem = StartExport(format, path); !problem.empty()) return problem;
  return FinishExport();
}

// Copies the rows as shown. Without a selection the clipboard keeps what it had.
void HistoryForm::CopyRows() {
  QString text;
  Table->ForEachSelected([&](std::uint64_t p) { text += model_->ShownAt(p) + QLatin1Char('\n'); });
  if (!text.isEmpty()) QGuiApplication::clipboard()->setText(text);
}

void HistoryForm::ExportAs(ExportFormat format) {
  // A folder only read here is not offered as the place of the export.
  const QString path =
      QFileDialog::getSaveFileName(this, Text("Export lines"), folderReadOnly_ ? QDir::homePath() : QString());
  if (path.isEmpty()) return;
  if (const std::string problem = StartExport(format, path.toStdString()); !problem.empty()) {
    Say(QString::fromStdString(problem));
  }
}

// The order matters. A finished export is collected first, so that the same step may refresh the
// source again. New lines are then taken in and filtered, a waiting jump is tried on the rows as
// they now are, and the scroll to the end comes after the rows were added.
void HistoryForm::Poll() {
  if (Exporting() && export_->Finished()) FinishExport();
  if (source_ == nullptr) return;
  // A refresh may map the files anew and a take of the pending lines
  // replaces them: both wait while the export reads them.
  if (FollowCheck->isChecked() && !Exporting()) {
    const std::string words = source_->Refresh();
    if (!words.empty()) Say(QString::fromStdString(words));
  }
  if (!Exporting()) source_->TakeDeferredPending();
  if (!model_->Poll()) {
    // A file was cut or replaced: what was found may be gone.
    StartFilter();
    StartFind();
  }
  if (filteredUpTo_ && *filteredUpTo_ < model_->KnownLines()) {
    // With lines filtered up to 50000 and 95000 known, the steps go to 70000, 90000 and 95000, so
    // the form stays responsive between them.
    const std::uint64_t to = std::min(model_->KnownLines(), *filteredUpTo_ + kTailStep);
    model_->AddLines(KeptLines(*source_, filter_, Utf8Check->isChecked(), *filteredUpTo_, to));
    filteredUpTo_ = to;
  }
  FinishJump();
  if (FollowCheck->isChecked()) Table->ScrollToEnd();
  // A day that turned out unreadable while it was indexed.
  const std::string problem = source_->Problem();
  // Compared with the last one told, so that a lasting problem does not overwrite other messages
  // at every step.
  if (problem != shownProblem_) {
    shownProblem_ = problem;
    if (!problem.empty()) Say(QString::fromStdString(problem));
  }
  ShowProgress();
}

// Brings the counters, bars and Cancel buttons in line with the present state. It can be called at
// any time, also without a source. The progress values are fractions, and the bars run to 1000:
// 0.425 becomes 425.
void HistoryForm::ShowProgress() {
  const std::uint64_t pending = source_ == nullptr ? 0 : source_->PendingLineCount();
  pendingCount_->setText(pending == 0 ? QString() : Text("%1 lines not yet written").arg(pending));
  const bool indexing = source_ != nullptr && source_->Indexing();
  IndexProgress->setVisible(indexing);
  if (indexing) IndexProgress->setValue(static_cast<int>(source_->IndexProgress() * 1000));
  ExportProgress->setVisible(Exporting());
  ExportCancel->setVisible(Exporting());
  if (Exporting()) ExportProgress->setValue(static_cast<int>(export_->Progress() * 1000));
  const bool searching = filterSearch_.running || findSearch_.running;
  SearchProgress->setVisible(searching);
  SearchCancel->setVisible(searching);
  if (searching) {
    double progress = 1;
    for (const Search* search : {&filterSearch_, &findSearch_}) {
      // One bar serves both searches and shows the one that is further behind: with the filter at
      // 0.8 and the find at 0.3 it stands at 300. A search that has ended is left out.
      if (search->running) progress = std::min(progress, search->engine->Progress());
    }
    SearchProgress->setValue(static_cast<int>(progress * 1000));
  }
}

void HistoryForm::Say(const QString& words) { StatusLine->setText(words); }

// Takes Enter in the time field as the jump and stops it there. Other keys and other widgets'
// events go on as usual.
bool HistoryForm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == JumpEdit && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      JumpTo(JumpEdit->dateTime().toString(Text("yyyy-MM-dd HH:mm:ss")).toStdString());
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void HistoryForm::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  PollTimer->start();
}

// An export keeps running while the form is hidden, and its end is noticed by the first Poll after
// the form is shown again.
void HistoryForm::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // While hidden nothing is followed; searches go on and are shown later.
  PollTimer->stop();
}

}  // namespace server
