// Setup > Alerts: the alert rules' dialog. A list of the rules (each one's
// check box switches it on or off), Add and Remove, and the fields of the
// rule selected: its name, its filter in the live view's syntax, and its
// actions, the sound's file among them (empty: the built-in sound), with
// Browse... and Test, which plays it and tells in the dialog why it cannot;
// below them the rate limit that every rule has (AlertRateLimit).
// OK refuses a rule that cannot be used (AlertRuleProblem), selects it and
// says why; else it writes the rules to the ini file, the rate limit only
// when it was changed, and tells `saved`. The form only wires the fields to
// the rules.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <QDialog>

#include "server/alerts/alert_rules.h"
#include "server/alerts/sound_action.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;
class QTimer;

namespace server {

class AlertsForm : public QDialog {
  Q_OBJECT

 public:
  AlertsForm(std::string iniPath, QWidget* parent = nullptr);

  // The rules shown, and the rules as edited.
  void SetRules(std::vector<AlertRule> rules);
  std::vector<AlertRule> Rules();
  // The rate limit shown (the settings' AlertRateLimit), and as edited.
  void SetRateLimit(int actionsPerMinute);
  int RateLimit() const;

  void AddClick();
  void RemoveClick();
  void OkClick();
  void SoundBrowseClick();
  void SoundTestClick();

  QListWidget* RulesList;
  QPushButton* AddButton;
  QPushButton* RemoveButton;
  QLineEdit* NameEdit;
  QLineEdit* FilterEdit;
  QCheckBox* RegexCheck;
  QCheckBox* NotifyCheck;
  QCheckBox* TrayCheck;
  QCheckBox* SoundCheck;
  QLineEdit* SoundEdit;
  QPushButton* SoundBrowseButton;
  QPushButton* SoundTestButton;
  QCheckBox* RunCheck;
  QLineEdit* ProgramEdit;
  QLineEdit* ArgumentsEdit;
  QCheckBox* FileCheck;
  QLineEdit* FileEdit;
  QSpinBox* RateLimitSpin;  // "At most N actions a minute per rule"
  QLabel* ProblemLabel;
  QPushButton* OkButton;
  QPushButton* CancelButton;

 signals:
  // The rules were written; Rules() gives them.
  void saved();

 private:
  void Select(int row);
  void StoreFields();  // the fields into the selected rule
  void ShowFields();   // the selected rule into the fields

  const std::string iniPath_;
  std::vector<AlertRule> rules_;
  int shownRateLimit_ = 0;  // as SetRateLimit gave it (or the default): written only when changed
  int current_ = -1;
  bool showing_ = false;
  // The sound Test plays, and the timer that sees its end while it plays.
  std::unique_ptr<SoundAction> testSound_;
  QTimer* soundTimer_;
};

}  // namespace server
