// Where the programs' windows go.
#pragma once

namespace platform {

// Without a desktop (neither DISPLAY nor WAYLAND_DISPLAY set) the programs
// still run, on Qt's offscreen platform: they receive, log and answer each
// other, and show nothing. An explicit QT_QPA_PLATFORM is left as it is. Call
// before the QApplication exists; children inherit the choice.
void UseOffscreenWithoutDisplay();

}  // namespace platform
