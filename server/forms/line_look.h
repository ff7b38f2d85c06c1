// How lines look, the same in the live view and the History window: the
// colours of a line by its severity (the memo's highlighter and the tables'
// delegate use them), and the table of a line's fields.
#pragma once

#include <optional>

#include <QColor>
#include <QString>
#include <QStyledItemDelegate>

class QCheckBox;
class QComboBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QTableView;
class QWidget;

namespace server {

class LineFilter;

// The look of a line of `severity` on a light or dark base: emergency to
// error in reds (the worst three bold), warning in amber, debug in grey;
// notice and info (and anything else) none, as they keep the palette's own
// text colour. The shades depend on the base, so that they read on both.
struct SeverityTone {
  QColor colour;
  bool bold = false;
};
std::optional<SeverityTone> SeverityToneOf(int severity, bool darkBase);

bool DarkBase(const QWidget& widget);

// The background of a found text, in the memo and in the tables.
QColor FindMark();

// Draws a table row in its severity's colour (SeverityToneOf, from the
// model's LineTableModel::kSeverityRole); a selected row keeps the
// selection's own colours. While a find has a text, the cells that hold it
// are marked as the memo marks its matches.
class SeverityDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  void SetFind(const QString& text, Qt::CaseSensitivity cs) {
    find_ = text;
    findCase_ = cs;
  }

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;

 private:
  QString find_;
  Qt::CaseSensitivity findCase_ = Qt::CaseInsensitive;
};

// Sets up `table` (its model holds LineTableModel's columns, or one column of
// raw lines) as the live table is: the table font, fixed rows one line high,
// rows selected as a whole, no grid, and with the columns the first widths
// and those hidden at first (LineTableModel::HiddenAtFirst) hidden.
void SetUpLineTable(QTableView& table);
// The columns' first widths and hidden columns again, after the model's
// columns changed.
void LayOutLineColumns(QTableView& table);

// The filter bar, the same in the live view and the History window: the
// text with the terms in its tooltip ("FilterEdit"), the regular-expression
// box ("FilterRegex"), the least severity ("FilterSeverity": any, or one of
// the eight) and the words for terms not applied ("FilterError", hidden while
// there are none), in one row that the owner may add to and wires up itself.
struct FilterBar {
  QWidget* bar = nullptr;  // "FilterBar"
  QLineEdit* edit = nullptr;
  QCheckBox* regex = nullptr;
  QComboBox* severity = nullptr;
  QLabel* error = nullptr;
  QHBoxLayout* row = nullptr;

  // Sets `filter` to what the bar says, and shows what of its text is not
  // applied, and why, in `error`.
  void Apply(LineFilter& filter) const;
};
FilterBar MakeFilterBar(QWidget* parent);

}  // namespace server
