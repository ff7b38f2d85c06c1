// What every form of the programs shares in its looks.
#pragma once

#include <QFont>

class QWidget;

// "ＭＳ Ｐゴシック" at 12 pixels, or on Linux desktops without it Debian's
// IPA P Gothic (fonts-ipafont-gothic), then IPA Gothic.
QFont FormFont();

// The stored "WindowState" of a main window and Qt's window state: 0 normal,
// 1 minimized, 2 maximized; any other stored number opens the window normal.
Qt::WindowStates WindowStateFromSetting(int setting);
int WindowStateSetting(Qt::WindowStates state);

// Moves a top-level window to the middle of the primary screen.
void CentreOnScreen(QWidget* window);
