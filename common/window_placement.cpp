/*
 * Carries a window's placement between an ini section and a struct, and pulls back a position
 * beyond the screen. Reading does not check the geometry, so BringOnScreen is a separate step for
 * the caller, and it looks at the position alone, not the size.
 */
#include "common/window_placement.h"

#include "common/setting_rules.h"
#include "platform/private_profile.h"

namespace shell {

WindowPlacement ReadWindowPlacement(const std::string& iniPath, std::string_view section,
                                    const WindowPlacement& defaults, StoredState rule) {
  auto read = [&](std::string_view key, int defaultValue) {
    return platform::GetPrivateProfileInt(section, key, defaultValue, iniPath);
  };
  WindowPlacement p;
  const int state = read("WindowState", static_cast<int>(defaults.state));
  if (rule == StoredState::LowByte) {
    p.state = static_cast<WindowState>(settings::LowByte(state));
  } else {
    // The whole number is tested before the cast, so 257 reads as normal instead of being cut to
    // 1.
    p.state = (state == 1 || state == 2) ? static_cast<WindowState>(state) : WindowState::Normal;
  }
  p.top = read("Top", defaults.top);
  p.left = read("Left", defaults.left);
  p.height = read("Height", defaults.height);
  p.width = read("Width", defaults.width);
  return p;
}

void PutWindowPlacement(platform::ProfileWriter& writer, const WindowPlacement& placement, bool windowIsNormal) {
  writer.Put("WindowState", static_cast<int>(placement.state));
  if (!windowIsNormal) return;
  writer.Put("Top", placement.top);
  writer.Put("Left", placement.left);
  writer.Put("Height", placement.height);
  writer.Put("Width", placement.width);
}

void BringOnScreen(WindowPlacement& placement, ScreenSize screen) {
  // With a width of 1920, left 1919 stays and 1920 does not; one coordinate out of range resets
  // both.
  if (placement.left >= screen.width || placement.top >= screen.height) {
    placement.top = 16;
    placement.left = 16;
  }
}

}  // namespace shell
