/*
 * Gives log lines their look in tables and in the text memo, and builds the filter bar that
 * narrows them. A severity number becomes a colour and weight in one function, which the table
 * delegate applies to each cell as it is drawn, after marking cells that hold the find text. Table
 * setup fixes the row height, then hands over to the column layout, which can run again by itself
 * when the columns change. The filter bar is only built here: its owner connects the signals and
 * calls Apply.
 */
#include "server/forms/line_look.h"

#include <algorithm>

#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QTableView>
#include <QWidget>

#include "server/forms/server_fonts.h"
#include "server/view/line_table.h"
#include "server/view/line_view.h"

namespace server {

// Severities 0 and 1 fall through to 2 and share its bold red. 5, 6 and any number outside 0 to 7
// give nullopt, so callers leave the text as it was.
std::optional<SeverityTone> SeverityToneOf(int severity, bool darkBase) {
  switch (severity) {
    case 0:
    case 1:
    case 2: return SeverityTone{QColor(darkBase ? 0xFF6E6E : 0xB00020), true};
    case 3: return SeverityTone{QColor(darkBase ? 0xFF5252 : 0xC62828)};
    case 4: return SeverityTone{QColor(darkBase ? 0xFFB74D : 0x9A5800)};
    case 7: return SeverityTone{QColor(darkBase ? 0xA0A0A0 : 0x707070)};
    default: return std::nullopt;
  }
}

// Lightness runs from 0 to 255, so 128 splits it in half. The palette is read on each call, so a
// changed theme counts at the next drawing.
bool DarkBase(const QWidget& widget) { return widget.palette().color(QPalette::Base).lightness() < 128; }

// The alpha of 150 out of 255 lets what lies beneath show through.
QColor FindMark() { return QColor(255, 210, 0, 150); }

void SeverityDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const {
  QStyledItemDelegate::initStyleOption(option, index);
  // Every string contains the empty one, so without the isEmpty test every cell would be marked
  // when no find is on. Marking comes before the returns below, so lines without a tone get it
  // too.
  if (!find_.isEmpty() && option->text.contains(find_, findCase_)) option->backgroundBrush = FindMark();
  const QVariant severity = index.data(LineTableModel::kSeverityRole);
  // An invalid QVariant converts to 0, which would paint a line without a severity in the bold red
  // of severity 0.
  if (!severity.isValid() || option->widget == nullptr) return;
  const std::optional<SeverityTone> tone = SeverityToneOf(severity.toInt(), DarkBase(*option->widget));
  if (!tone) return;
  option->palette.setColor(QPalette::Text, tone->colour);
  if (tone->bold) option->font.setBold(true);
}

// Set the model first: with no columns in the header, the layout at the end has nothing to size.
// The font comes first here because row height and column widths are measured from it.
void SetUpLineTable(QTableView& table) {
  table.setFont(TableFont());
  table.setSelectionBehavior(QAbstractItemView::SelectRows);
  table.setSelectionMode(QAbstractItemView::ExtendedSelection);
  table.setEditTriggers(QAbstractItemView::NoEditTriggers);
  table.setShowGrid(false);
  table.setWordWrap(false);
  table.setCornerButtonEnabled(false);
  table.setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  // Every row one line high: no row is ever measured.
  QHeaderView* rows = table.verticalHeader();
  rows->hide();
  rows->setMinimumSectionSize(1);
  rows->setSectionResizeMode(QHeaderView::Fixed);
  // A font 16 pixels high gives rows of 20.
  rows->setDefaultSectionSize(QFontMetrics(table.font()).height() + 4);
  QHeaderView* header = table.horizontalHeader();
  header->setSectionsMovable(true);
  header->setStretchLastSection(true);
  header->setHighlightSections(false);
  LayOutLineColumns(table);
}

void LayOutLineColumns(QTableView& table) {
  QHeaderView* header = table.horizontalHeader();
  const QFontMetrics metrics(table.font());
  const auto wide = [&](const char* sample) { return metrics.horizontalAdvance(QString::fromUtf8(sample)) + 12; };
  // Indexed by column number, so the order must follow LineTableModel's columns, and a column
  // added there needs a sample here.
  const int widths[] = {wide("2026-12-15 10:00:00.000"),
                        wide("192.168.100.200"),
                        wide("router-core-1"),
                        wide("authpriv"),
                        wide("warning"),
                        wide("systemd-logind"),
                        wide("123456"),
                        wide("a message of about thirty"),
                        wide("2026-12-15T10:00:00.000000+01:00"),
                        wide("65535"),
                        wide("ID47"),
                        wide("[origin ip=\"10.0.0.1\"]")};
  const int columns = std::min(header->count(), static_cast<int>(LineTableModel::kColumnCount));
  if (header->count() == 1) {
    // One column is the raw line: wide enough for most lines, scrolled
    // sideways as the memo is; a longer one is cut with an ellipsis.
    header->setSectionHidden(0, false);
    header->resizeSection(0, metrics.horizontalAdvance(QLatin1Char('0')) * 320);
    return;
  }
  for (int column = 0; column < columns; ++column) {
    header->resizeSection(column, widths[column]);
    // Sets both states, so a later call also undoes columns the user has shown or hidden.
    header->setSectionHidden(column, LineTableModel::HiddenAtFirst(column));
  }
}

FilterBar MakeFilterBar(QWidget* parent) {
  FilterBar parts;
  parts.bar = new QWidget(parent);
  parts.bar->setObjectName(QStringLiteral("FilterBar"));
  parts.edit = new QLineEdit(parts.bar);
  parts.edit->setObjectName(QStringLiteral("FilterEdit"));
  parts.edit->setPlaceholderText(QStringLiteral("Filter"));
  parts.edit->setToolTip(QString::fromUtf8(
      "Words and \"phrases\" the line contains (all of them); -term hides what the term keeps.\n"
      "Fields: host:name app:name (* ? wildcards), from:10.0.0.0/8, sev:<=warning, fac:local0, msg:text.\n"
      "Without fields, - or quotes the whole text is one search (one regular expression with .*)."));
  parts.edit->setClearButtonEnabled(true);
  parts.regex = new QCheckBox(QStringLiteral(".*"), parts.bar);
  parts.regex->setObjectName(QStringLiteral("FilterRegex"));
  parts.regex->setToolTip(QStringLiteral("Regular expression"));
  parts.severity = new QComboBox(parts.bar);
  parts.severity->setObjectName(QStringLiteral("FilterSeverity"));
  parts.severity->setToolTip(QStringLiteral("Minimum severity; lines without a priority are hidden when one is set"));
  // The first item added becomes the current one, so the bar starts at "any". Its data, -1, lies
  // below every real severity; the others sit one index after their number, 4 at index 5.
  parts.severity->addItem(QStringLiteral("any"), -1);
  for (int severity = 0; severity < 8; ++severity) {
    parts.severity->addItem(QString::fromUtf8(SeverityName(severity)), severity);
  }
  parts.error = new QLabel(parts.bar);
  parts.error->setObjectName(QStringLiteral("FilterError"));
  parts.error->hide();
  parts.row = new QHBoxLayout(parts.bar);
  parts.row->setContentsMargins(2, 2, 2, 2);
  parts.row->addWidget(parts.edit, 1);
  parts.row->addWidget(parts.regex);
  parts.row->addWidget(parts.severity);
  parts.row->addWidget(parts.error);
  return parts;
}

// Only the filter and the error label change; the caller must then run its lines through the
// filter again, as LogView::ApplyFilter does with Rebuild.
void FilterBar::Apply(LineFilter& filter) const {
  const QList<FilterProblem> problems = filter.SetText(edit->text(), regex->isChecked());
  filter.SetMinimumSeverity(severity->currentData().toInt());
  error->setText(FilterProblemsText(problems));
  error->setToolTip(FilterProblemsTip(problems));
  error->setVisible(!problems.isEmpty());
}

}  // namespace server
