// What every form of the programs shares in its looks.
#pragma once

#include <QFont>

class QWidget;

// "ＭＳ Ｐゴシック" at 12 pixels, or on Linux desktops without it Debian's
// IPA P Gothic (fonts-ipafont-gothic), then IPA Gothic.
QFont FormFont();

// Moves a top-level window to the middle of the primary screen.
void CentreOnScreen(QWidget* window);
