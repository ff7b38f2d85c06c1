/*
 * Picks Qt's platform through the environment, where setenv's final 0 spares an existing value.
 */
#include "platform/display.h"

#include <cstdlib>

namespace platform {

void UseOffscreenWithoutDisplay() {
  if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
  }
}

}  // namespace platform
