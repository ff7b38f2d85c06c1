// HistoryForm, View > History: a window of its own, not modal, over the
// stored days of the log folder. On the left the days ("DaysList", newest
// first, several at once as one sequence); on the right the chosen days'
// lines ("HistoryTable", raw or in the live table's columns, coloured by
// severity), which show while the days are still indexed; a jump to a time,
// following today's file, find and filter bars as the live view has them
// (run over the whole range by a HistorySearch, with a progress bar and
// Cancel), and an export of the filtered or selected lines. What it shows
// comes from a HistoryBackend. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QWidget>

#include "server/forms/history_table.h"
#include "server/forms/line_look.h"
#include "server/history/history_source.h"
#include "server/history/line_list.h"
#include "server/view/line_view.h"

class QCheckBox;
class QDateTimeEdit;
class QLabel;
class QLineEdit;
class QProgressBar;
class QScrollBar;
class QTimer;
class QToolButton;
class QTreeWidget;
class QVBoxLayout;

namespace server {

class HistoryModel;
class SeverityDelegate;

class HistoryForm : public QWidget {
  Q_OBJECT

 public:
  // `backend` must be Available(); `folder` is the log folder.
  HistoryForm(HistoryBackend backend, std::string folder, QWidget* parent = nullptr);
  ~HistoryForm() override;

  // Lists the folder's days again (newest first); the days shown stay
  // selected.
  void LoadDays();
  // Lists the days of `folder` (LoadDays).
  void SetFolder(std::string folder);
  // For a folder this window only reads (another user's, a service's):
  // an export into it is refused, the export dialog starts in the home
  // folder, and the lines waiting in a ring are not offered (there is none).
  void SetFolderReadOnly();
  // Lists the days again; when the newest day was the one followed and a
  // newer one has appeared (a new day began), follows that one.
  void ListNewDays();
  // Chooses the newest day alone and follows it.
  void FollowNewestDay();
  // Shows `days` as one sequence (the days list's selection does this).
  void OpenDays(std::vector<HistoryDay> days);
  // Opens the day of `line` (a stored line) and goes to it: to the first line
  // of its time, and to the line itself when it is among the next ones.
  void ShowLine(std::string_view line);
  // Goes to the first line shown at or after `localTime` ("YYYY-MM-DD
  // HH:MM:SS"), at once or once the line is indexed; ends following.
  void JumpTo(const std::string& localTime);
  void FindNext();
  void FindPrevious();
  // Starts writing the selected rows' lines (or, without a selection, every
  // line shown) through the backend, on a thread of its own (ExportJob):
  // the window goes on answering, with the export's progress and Cancel
  // beside Export1, and says at the end how many lines were written, or why
  // none were. While it runs the chosen days are not refreshed (the export
  // reads them); choosing other days cancels it. Returns why it could not
  // start, or "".
  std::string StartExport(ExportFormat format, const std::string& path);
  // Stops the running export: the target stays as it was.
  void CancelExport();
  // StartExport, waiting for the end; returns why it wrote nothing, or "".
  std::string ExportTo(ExportFormat format, const std::string& path);
  // The timer's step: follows the source, shows its progress and the
  // searches', makes a waiting jump.
  void Poll();

  // The shown lines' model: its positions, and the rows on screen.
  HistoryModel* Model() const { return model_; }

  QTreeWidget* DaysList;
  HistoryTable* Table;
  QScrollBar* TableScroll;  // over all the lines shown
  QProgressBar* IndexProgress;
  QProgressBar* SearchProgress;
  QToolButton* SearchCancel;
  QDateTimeEdit* JumpEdit;
  QCheckBox* FollowCheck;
  QCheckBox* PendingCheck;
  QCheckBox* ColumnsCheck;
  QCheckBox* Utf8Check;
  QToolButton* Export1;
  QProgressBar* ExportProgress;
  QToolButton* ExportCancel;
  QLineEdit* FindEdit;
  QLineEdit* FilterEdit;
  QLabel* StatusLine;
  QTimer* PollTimer;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  // A search of the source and what it found; `generation` tells the
  // callbacks of a search that was replaced from those of the running one.
  struct Search {
    std::unique_ptr<HistorySearch> engine;
    bool running = false;
    unsigned generation = 0;
  };

  // The tools, the find bar and the filter bar, into `column`.
  void BuildBars(QWidget* parent, QVBoxLayout& column);
  void DaysChosen();
  void CloseSource();
  void ApplyFilter();
  void StartFilter();
  void StartFind();
  void CancelSearches();
  void Find(bool backward);
  // JumpTo, and then to `line` itself (without its CR LF) among the next lines.
  void Jump(const std::string& localTime, std::string_view line);
  void FinishJump();
  void ExportAs(ExportFormat format);
  bool Exporting() const { return export_ != nullptr; }
  // Says how the ended export went and lets it go; returns its words when it wrote nothing.
  std::string FinishExport();
  // The selected rows as the view shows their lines, to the clipboard.
  void CopyRows();
  void ShowProgress();
  void Say(const QString& words);

  HistoryBackend backend_;
  std::string folder_;
  bool folderReadOnly_ = false;
  std::vector<HistoryDay> days_;  // as listed, newest first
  std::unique_ptr<HistorySource> source_;
  HistoryModel* model_;
  SeverityDelegate* delegate_;

  FilterBar filterBar_;  // its edit is FilterEdit
  QLabel* findCount_;
  QLabel* pendingCount_;

  LineFilter filter_;
  Search filterSearch_;
  Search findSearch_;
  // The lines the finished filter search looked at; lines after it (a
  // followed day's growth) are filtered here as they come.
  std::optional<std::uint64_t> filteredUpTo_;
  std::uint64_t filterStartCount_ = 0;
  LineList found_;  // the find's lines, ascending
  // A jump waiting for its line to be indexed, and the line to select then.
  std::optional<std::string> pendingJump_;
  std::string pendingLine_;
  std::string shownProblem_;           // the source's Problem last said
  std::unique_ptr<ExportJob> export_;  // the export running, reading source_
  std::string exportPath_;
  QString cancelledExport_;  // the words of an export the last close cancelled
};

}  // namespace server
