// A field of the main window's status bar: it shows its full text where the
// bar gives it room, else its short form, else the short form cut with "…".
// Its size hint is that of the full text (or of the short form, for a modest
// field) whatever it shows, so that choosing a form never makes the bar lay
// itself out anew.
#pragma once

#include <QLabel>
#include <QString>

namespace server {

class StatusField : public QLabel {
  Q_OBJECT

 public:
  explicit StatusField(QWidget* parent = nullptr);

  // The texts to choose from, and the tooltip.
  void SetTexts(const QString& full, const QString& shortForm, const QString& tip);
  const QString& FullText() const { return full_; }
  // A field beside others that matter more asks only for its short form's
  // room (its minimum too), and shows its full text when the bar gives it more.
  void SetModest(bool modest);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void Choose();

  QString full_;
  QString short_;
  bool modest_ = false;
};

}  // namespace server
