/*
 * Builds the About dialog once with fixed positions and no layout, and fills its texts separately.
 * The constructor leaves each label showing its own name, so Fill has to run before the dialog is
 * shown; ShowModeless does both. A click on Label1 travels through ClickLabel's callback to
 * Label1Click and on to openUrl_. The child widgets are owned by the dialog through their Qt
 * parent.
 */
#include "common/widgets/about_form.h"

#include <utility>

#include <QApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>

#include "common/version_info.h"
#include "common/widgets/form_style.h"

namespace {

// A label that reports a left click.
class ClickLabel : public QLabel {
 public:
  ClickLabel(std::function<void()> onClick, QWidget* parent) : QLabel(parent), onClick_(std::move(onClick)) {}

 protected:
  // The rectangle test drops a release that happens after the pointer was dragged off the label,
  // as a button would.
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) onClick_();
    QLabel::mouseReleaseEvent(event);
  }

 private:
  std::function<void()> onClick_;
};

// The name doubles as placeholder text. Without a layout, a label must be resized by hand after
// each text change, or longer text is cut off.
QLabel* MakeLabel(QLabel* label, const char* name, int left, int top) {
  label->setObjectName(QString::fromLatin1(name));
  label->setText(QString::fromLatin1(name));
  label->move(left, top);
  label->adjustSize();
  return label;
}

}  // namespace

TAboutForm::TAboutForm(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                          Qt::WindowSystemMenuHint),
      openUrl_([](const QUrl& url) { QDesktopServices::openUrl(url); }) {
  setObjectName(QStringLiteral("AboutForm"));
  setWindowTitle(QStringLiteral("About"));
  setFont(FormFont());
  setFixedSize(208, 124);

  Image1 = new QLabel(this);
  Image1->setObjectName(QStringLiteral("Image1"));
  Image1->setGeometry(12, 12, 33, 33);
  Label3 = MakeLabel(new QLabel(this), "Label3", 64, 16);
  Label4 = MakeLabel(new QLabel(this), "Label4", 64, 36);
  Label1 = MakeLabel(new ClickLabel([this] { Label1Click(); }, this), "Label1", 64, 60);
  Label1->setCursor(Qt::PointingHandCursor);
  Button1 = new QPushButton(QStringLiteral("OK"), this);
  Button1->setObjectName(QStringLiteral("Button1"));
  Button1->setGeometry(124, 92, 75, 25);
  Button1->setDefault(true);
  connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
}

void TAboutForm::Fill(const QString& program, const QString& releaseDate) {
  Label3->setText(program + QStringLiteral("  ") + QString::fromStdString(GetVersionInfo("FileVersion")));
  Label3->adjustSize();
  Label1->setText(QStringLiteral("(C) ") + QString::fromStdString(GetVersionInfo("LegalCopyright")));
  Label1->adjustSize();
  Label4->setText(releaseDate);
  Label4->adjustSize();
  // The program's own icon, as its windows carry it.
  Image1->setPixmap(QApplication::windowIcon().pixmap(32, 32));
}

void TAboutForm::ShowModeless(const QString& program, const QString& releaseDate) {
  Fill(program, releaseDate);
  setModal(false);
  // On a dialog that is already visible show() changes nothing, so the next two calls are what
  // bring it forward.
  show();
  raise();
  activateWindow();
}

void TAboutForm::Label1Click() { openUrl_(QUrl(QString::fromLatin1(about::kAboutPageAddress))); }

void TAboutForm::showEvent(QShowEvent* event) {
  // Centring happens on the first show only, so a dialog the user has dragged reopens where it was
  // left. The move precedes the base call because QDialog::showEvent picks a position itself for a
  // dialog not yet moved.
  if (!centred_) {
    centred_ = true;
    CentreOnScreen(this);
  }
  QDialog::showEvent(event);
}
