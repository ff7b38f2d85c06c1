/*
 * Edits a working copy of the alert rules, with a checkable list on one side and one set of fields
 * for the selected rule on the other. Selecting a row stores the fields into the rule at current_,
 * moves current_ and shows the new rule, so rules_ lags behind the fields until StoreFields runs.
 * Setting current_ to -1 suspends that storing while rows are added or removed, and showing_ mutes
 * the list's change handler while the form itself alters items. OK stores, checks and writes the
 * rules to the ini file; Cancel writes nothing.
 */
#include "server/forms/alerts_form.h"

#include <optional>
#include <utility>

#include <QCheckBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>

#include "common/names.h"
#include "platform/widgets/message_box.h"
#include "server/forms/server_fonts.h"
#include "server/settings/server_settings.h"

namespace server {
namespace {

QString Text(const char* s) { return QString::fromUtf8(s); }

template <typename W>
W* Named(W* widget, const char* name) {
  widget->setObjectName(Text(name));
  return widget;
}

}  // namespace

AlertsForm::AlertsForm(std::string iniPath, QWidget* parent) : QDialog(parent), iniPath_(std::move(iniPath)) {
  setObjectName(Text("AlertsForm"));
  setWindowTitle(Text("Alerts"));
  setFont(FormFont());

  RulesList = Named(new QListWidget(this), "RulesList");
  AddButton = Named(new QPushButton(Text("&Add"), this), "AddButton");
  RemoveButton = Named(new QPushButton(Text("&Remove"), this), "RemoveButton");
  NameEdit = Named(new QLineEdit(this), "NameEdit");
  FilterEdit = Named(new QLineEdit(this), "FilterEdit");
  FilterEdit->setPlaceholderText(Text("sev:<=err host:db* -app:cron \"disk full\""));
  FilterEdit->setToolTip(Text("The live view's filter: text, host:, app:, sender:, sev:, fac:, msg:, -term"));
  RegexCheck = Named(new QCheckBox(Text("Te&xt terms are regular expressions"), this), "RegexCheck");
  NotifyCheck = Named(new QCheckBox(Text("Desktop &notification"), this), "NotifyCheck");
  TrayCheck = Named(new QCheckBox(Text("Mark the &tray icon"), this), "TrayCheck");
  SoundCheck = Named(new QCheckBox(Text("&Sound"), this), "SoundCheck");
  SoundEdit = Named(new QLineEdit(this), "SoundEdit");
  SoundEdit->setPlaceholderText(Text("Built-in"));
  SoundEdit->setToolTip(Text("A WAV file, as a full path; empty: the built-in chime"));
  SoundBrowseButton = Named(new QPushButton(Text("Bro&wse..."), this), "SoundBrowseButton");
  SoundTestButton = Named(new QPushButton(Text("T&est"), this), "SoundTestButton");
  soundTimer_ = new QTimer(this);
  // Playback is polled ten times a second, and only while a test sound plays.
  soundTimer_->setInterval(100);
  RunCheck = Named(new QCheckBox(Text("Run a &program"), this), "RunCheck");
  ProgramEdit = Named(new QLineEdit(this), "ProgramEdit");
  ProgramEdit->setPlaceholderText(Text("/full/path/to/program"));
  ArgumentsEdit = Named(new QLineEdit(this), "ArgumentsEdit");
  FileCheck = Named(new QCheckBox(Text("Write the lines to a &file"), this), "FileCheck");
  FileEdit = Named(new QLineEdit(this), "FileEdit");
  FileEdit->setPlaceholderText(Text("/full/path/to/file"));
  RateLimitSpin = Named(new QSpinBox(this), "RateLimitSpin");
  constexpr settings::Range kRateLimits = RangeOf(&ServerSettings::AlertRateLimit);
  // The range comes before the value, since a spin box clamps what it is given to the range it has
  // at that moment.
  RateLimitSpin->setRange(kRateLimits.min, kRateLimits.max);
  RateLimitSpin->setValue(ServerSettings{}.AlertRateLimit);
  // Read back from the box, so that a clamped value does not look like a change by the user in
  // OkClick.
  shownRateLimit_ = RateLimitSpin->value();
  RateLimitSpin->setToolTip(
      Text("A rule's matches beyond these in a minute are counted and told in its next action; "
           "writing the lines to its file is not limited"));
  ProblemLabel = Named(new QLabel(this), "ProblemLabel");
  ProblemLabel->setWordWrap(true);
  ProblemLabel->setStyleSheet(Text("color: #b00000"));
  OkButton = Named(new QPushButton(Text("OK"), this), "OkButton");
  OkButton->setDefault(true);
  CancelButton = Named(new QPushButton(Text("Cancel"), this), "CancelButton");

  auto* listButtons = new QHBoxLayout;
  listButtons->addWidget(AddButton);
  listButtons->addWidget(RemoveButton);
  listButtons->addStretch();
  auto* fields = new QFormLayout;
  fields->addRow(Text("Name:"), NameEdit);
  fields->addRow(Text("Filter:"), FilterEdit);
  fields->addRow(QString(), RegexCheck);
  fields->addRow(QString(), NotifyCheck);
  fields->addRow(QString(), TrayCheck);
  fields->addRow(QString(), SoundCheck);
  auto* sound = new QHBoxLayout;
  sound->addWidget(SoundEdit, 1);
  sound->addWidget(SoundBrowseButton);
  sound->addWidget(SoundTestButton);
  fields->addRow(Text("Sound file:"), sound);
  fields->addRow(QString(), RunCheck);
  fields->addRow(Text("Program:"), ProgramEdit);
  fields->addRow(Text("Arguments:"), ArgumentsEdit);
  fields->addRow(QString(), FileCheck);
  fields->addRow(Text("File:"), FileEdit);
  auto* left = new QVBoxLayout;
  left->addWidget(RulesList);
  left->addLayout(listButtons);
  auto* top = new QHBoxLayout;
  top->addLayout(left, 1);
  top->addLayout(fields, 2);
  auto* rateLimit = new QHBoxLayout;
  auto* rateLimitLabel = new QLabel(Text("At &most"), this);
  rateLimitLabel->setBuddy(RateLimitSpin);
  rateLimit->addWidget(rateLimitLabel);
  rateLimit->addWidget(RateLimitSpin);
  rateLimit->addWidget(new QLabel(Text("actions a minute per rule"), this));
  rateLimit->addStretch();
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(OkButton);
  buttons->addWidget(CancelButton);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addLayout(rateLimit);
  layout->addWidget(ProblemLabel);
  layout->addLayout(buttons);

  connect(AddButton, &QPushButton::clicked, this, &AlertsForm::AddClick);
  connect(RemoveButton, &QPushButton::clicked, this, &AlertsForm::RemoveClick);
  connect(OkButton, &QPushButton::clicked, this, &AlertsForm::OkClick);
  connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
  connect(SoundBrowseButton, &QPushButton::clicked, this, &AlertsForm::SoundBrowseClick);
  connect(SoundTestButton, &QPushButton::clicked, this, &AlertsForm::SoundTestClick);
  // testSound_ is set whenever this fires: SoundTestClick starts the timer only after making the
  // sound, and stops it before dropping the old one.
  connect(soundTimer_, &QTimer::timeout, this, [this] {
    testSound_->Poll();
    if (!testSound_->playing()) soundTimer_->stop();
  });
  // Runs within the call that changes the row, so setCurrentRow, clear and takeItem can all enter
  // Select before they return.
  connect(RulesList, &QListWidget::currentRowChanged, this, &AlertsForm::Select);
  // Fires for a changed text or flag as well as for a click on the check box. The box is the only
  // field written to its rule at once; the others wait for StoreFields.
  connect(RulesList, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
    const int row = RulesList->row(item);
    if (showing_ || row < 0 || row >= static_cast<int>(rules_.size())) return;
    rules_[static_cast<std::size_t>(row)].on = item->checkState() == Qt::Checked;
  });
  // Keeps the list's text in step while the user types; the rule itself gets the name later,
  // trimmed. ShowFields triggers this too, so current_ must already name the row whose name is
  // being shown. With current_ at -1 there is no item and nothing happens.
  connect(NameEdit, &QLineEdit::textChanged, this, [this](const QString& name) {
    if (QListWidgetItem* item = RulesList->item(current_); item != nullptr) {
      showing_ = true;
      item->setText(name);
      showing_ = false;
    }
  });
}

void AlertsForm::SetRules(std::vector<AlertRule> rules) {
  rules_ = std::move(rules);
  // Must precede clear(): a row change it causes would otherwise store the old fields over one of
  // the new rules.
  current_ = -1;
  // Without this, setFlags would report a change while the item has no check state yet; the
  // handler would read that as unchecked and turn the rule off before its own state is shown.
  showing_ = true;
  RulesList->clear();
  for (const AlertRule& rule : rules_) {
    auto* item = new QListWidgetItem(QString::fromStdString(rule.name), RulesList);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(rule.on ? Qt::Checked : Qt::Unchecked);
  }
  showing_ = false;
  ProblemLabel->clear();
  // Selecting row 0 shows the first rule through Select. An empty list stays at row -1, which
  // signals no change, so the fields are emptied and disabled directly below.
  RulesList->setCurrentRow(rules_.empty() ? -1 : 0);
  if (rules_.empty()) ShowFields();
}

void AlertsForm::SetRateLimit(int actionsPerMinute) {
  RateLimitSpin->setValue(actionsPerMinute);
  // The clamped value is the baseline: OkClick writes the limit only if the box then differs from
  // it.
  shownRateLimit_ = RateLimitSpin->value();
}

int AlertsForm::RateLimit() const { return RateLimitSpin->value(); }

// Not const, because edits still in the fields are first stored into the selected rule.
std::vector<AlertRule> AlertsForm::Rules() {
  StoreFields();
  return rules_;
}

// The order matters: the fields still hold the previous rule, so they are stored while current_
// points at it, and only then replaced.
void AlertsForm::Select(int row) {
  StoreFields();
  current_ = row;
  ShowFields();
}

// Does nothing when no rule is selected. It leaves rule.on alone, since the list's check box has
// already written that.
void AlertsForm::StoreFields() {
  if (current_ < 0 || current_ >= static_cast<int>(rules_.size())) return;
  AlertRule& rule = rules_[static_cast<std::size_t>(current_)];
  rule.name = NameEdit->text().trimmed().toStdString();
  rule.filter = FilterEdit->text().trimmed().toStdString();
  rule.regex = RegexCheck->isChecked();
  // The mask is rebuilt from the boxes: with only notification and sound ticked it becomes
  // kAlertNotify | kAlertSound. Program, file and sound texts are stored even when their box is
  // clear, so unticking an action does not lose them.
  rule.actions = (NotifyCheck->isChecked() ? kAlertNotify : 0) | (TrayCheck->isChecked() ? kAlertTrayMark : 0) |
                 (SoundCheck->isChecked() ? kAlertSound : 0) | (RunCheck->isChecked() ? kAlertRunProgram : 0) |
                 (FileCheck->isChecked() ? kAlertWriteFile : 0);
  rule.program = ProgramEdit->text().trimmed().toStdString();
  rule.arguments = ArgumentsEdit->text().trimmed().toStdString();
  rule.file = FileEdit->text().trimmed().toStdString();
  rule.sound = SoundEdit->text().trimmed().toStdString();
}

// With no rule selected the fields take the values of a default AlertRule and are disabled along
// with Remove; Add stays usable.
void AlertsForm::ShowFields() {
  const bool has = current_ >= 0 && current_ < static_cast<int>(rules_.size());
  const AlertRule rule = has ? rules_[static_cast<std::size_t>(current_)] : AlertRule{};
  for (QWidget* w : std::initializer_list<QWidget*>{NameEdit, FilterEdit, RegexCheck, NotifyCheck, TrayCheck,
                                                    SoundCheck, SoundEdit, SoundBrowseButton, SoundTestButton, RunCheck,
                                                    ProgramEdit, ArgumentsEdit, FileCheck, FileEdit, RemoveButton}) {
    w->setEnabled(has);
  }
  NameEdit->setText(QString::fromStdString(rule.name));
  FilterEdit->setText(QString::fromStdString(rule.filter));
  RegexCheck->setChecked(rule.regex);
  NotifyCheck->setChecked((rule.actions & kAlertNotify) != 0);
  TrayCheck->setChecked((rule.actions & kAlertTrayMark) != 0);
  SoundCheck->setChecked((rule.actions & kAlertSound) != 0);
  SoundEdit->setText(QString::fromStdString(rule.sound));
  RunCheck->setChecked((rule.actions & kAlertRunProgram) != 0);
  ProgramEdit->setText(QString::fromStdString(rule.program));
  ArgumentsEdit->setText(QString::fromStdString(rule.arguments));
  FileCheck->setChecked((rule.actions & kAlertWriteFile) != 0);
  FileEdit->setText(QString::fromStdString(rule.file));
}

void AlertsForm::AddClick() {
  // Needed here because current_ is reset below, after which Select no longer stores the edits of
  // the rule being left.
  StoreFields();
  AlertRule rule;
  // Numbered by the count: with two rules in the list the new one is "Rule 3".
  rule.name = "Rule " + std::to_string(rules_.size() + 1);
  rule.filter = "sev:<=err";
  rule.actions = kAlertNotify | kAlertTrayMark;
  rules_.push_back(rule);
  showing_ = true;
  auto* item = new QListWidgetItem(QString::fromStdString(rule.name), RulesList);
  item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
  item->setCheckState(Qt::Checked);
  showing_ = false;
  current_ = -1;  // the new row's fields are shown, nothing stored over them
  // Enters Select, which sets current_ to the new row and fills the fields; the name can be
  // selected for typing only after that.
  RulesList->setCurrentRow(static_cast<int>(rules_.size()) - 1);
  NameEdit->setFocus();
  NameEdit->selectAll();
}

void AlertsForm::RemoveClick() {
  if (current_ < 0 || current_ >= static_cast<int>(rules_.size())) return;
  const int row = current_;
  rules_.erase(rules_.begin() + row);
  // The rule has gone from rules_ and its followers have moved up one. Were current_ still set,
  // the row change inside takeItem would store the removed rule's fields over its successor: after
  // removing row 1 of 3, over the former row 2.
  current_ = -1;
  // takeItem hands the item's ownership to the caller, hence the delete.
  delete RulesList->takeItem(row);
  // Select may have been given a row number from before the removal, so the row is read again and
  // the fields are refilled from the shifted rules.
  current_ = RulesList->currentRow();
  ShowFields();
}

void AlertsForm::SoundBrowseClick() {
  const QString chosen = QFileDialog::getOpenFileName(this, Text("Sound file"), QFileInfo(SoundEdit->text()).path(),
                                                      Text("WAV files (*.wav *.WAV);;All files (*)"));
  // A cancelled dialog returns an empty name and leaves the field as it was.
  if (!chosen.isEmpty()) SoundEdit->setText(chosen);
}

void AlertsForm::SoundTestClick() {
  // A sound of an earlier Test that still plays is cut short by its end.
  soundTimer_->stop();
  testSound_.reset();
  ProblemLabel->clear();
  // Plays what the field says now, stored or not, and shows any trouble in the form's own label.
  testSound_ = std::make_unique<SoundAction>(SoundEdit->text().trimmed().toStdString(), [this](const Trouble& trouble) {
    ProblemLabel->setText(QString::fromStdString(trouble.text));
  });
  AlertEvent event;
  event.rule = NameEdit->text().trimmed().toStdString();
  testSound_->Play(event);
  // A sound that did not start needs no polling.
  if (testSound_->playing()) soundTimer_->start();
}

void AlertsForm::OkClick() {
  StoreFields();
  // Only the first problem is shown. Its row is selected so that the fields show the rule at
  // fault, and nothing is written.
  if (const AlertRulesProblem problem = FirstAlertRulesProblem(rules_); problem.index >= 0) {
    RulesList->setCurrentRow(problem.index);
    ProblemLabel->setText(QString::fromStdString(rules_[static_cast<std::size_t>(problem.index)].name) + Text(": ") +
                          QString::fromStdString(problem.reason));
    return;
  }
  ProblemLabel->clear();
  // An unchanged rate limit is not written: a file that never had the key
  // stays without it.
  const std::optional<int> rateLimit = RateLimit() != shownRateLimit_ ? std::optional<int>(RateLimit()) : std::nullopt;
  // On a failed write the form stays open with its edits, so OK can be tried again.
  if (const platform::Error error = WriteAlertRules(rules_, iniPath_, rateLimit); !error.ok()) {
    platform::ShowMessageBox({.caption = names::kServerCaption,
                              .text = "The alert rules could not be saved: " + error.Describe(),
                              .icon = platform::MessageBoxIcon::Warning,
                              .toStderr = true});
    return;
  }
  // The written limit becomes the new baseline, so a later OK on the same form does not write it
  // again unless it changes.
  shownRateLimit_ = RateLimit();
  emit saved();
  accept();
}

}  // namespace server
