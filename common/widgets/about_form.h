// The About dialog of veltrad and pondrel: the program's name with its file
// version, its release date, and its legal text, which opens the project's
// home page when clicked. The texts come from the program's own version
// resource (common/version_info.h) each time the dialog is filled.
//
// Make one at start-up and keep it until the program ends. The server shows
// it modally:
//   about.Fill(about::kServerProgram, about::kServerReleaseDate);
//   about.exec();
// the sender modelessly with ShowModeless(), which a second call refills and
// brings to the front.
#pragma once

#include <functional>
#include <utility>

#include <QDialog>
#include <QString>
#include <QUrl>

class QLabel;
class QPushButton;

namespace about {

// The project's home page, opened by a click on the legal text.
inline constexpr char kAboutPageAddress[] = "https://veltrad.example.org/";

inline constexpr char kServerProgram[] = "veltrad";
inline constexpr char kServerReleaseDate[] = "2007-Nov-26(Mon)";
inline constexpr char kSenderProgram[] = "pondrel";
inline constexpr char kSenderReleaseDate[] = "2006-Jun-10(Sat)";

}  // namespace about

class TAboutForm : public QDialog {
 public:
  // Opens a web address; the default hands it to the desktop's browser.
  using UrlOpener = std::function<void(const QUrl&)>;

  explicit TAboutForm(QWidget* parent = nullptr);

  // Label3 := program + two spaces + "FileVersion"; Label1 := "(C) " +
  // "LegalCopyright"; Label4 := releaseDate.
  void Fill(const QString& program, const QString& releaseDate);

  // Fill, then show without blocking the other windows, in front.
  void ShowModeless(const QString& program, const QString& releaseDate);

  // Opens AboutPageAddress; the dialog stays open and the result is not looked at.
  void Label1Click();
  void Button1Click() { close(); }

  // Tests replace the browser.
  void setUrlOpener(UrlOpener opener) { openUrl_ = std::move(opener); }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QLabel* Image1;
  QLabel* Label3;
  QLabel* Label4;
  QLabel* Label1;
  QPushButton* Button1;
  UrlOpener openUrl_;
  bool centred_ = false;
};
