#include "common/setting_rules.h"

#include "platform/executable_path.h"
#include "platform/private_profile.h"

namespace settings {

std::string IniPathFor(std::string_view executablePath) {
  std::string path(executablePath);
  path += ".ini";
  return path;
}

void PutWindowPlacement(platform::ProfileWriter& writer, int windowState, bool windowIsNormal, int top, int left,
                        int height, int width) {
  writer.Put("WindowState", windowState);
  if (!windowIsNormal) return;
  writer.Put("Top", top);
  writer.Put("Left", left);
  writer.Put("Height", height);
  writer.Put("Width", width);
}

platform::Error ProgramIniPath(std::string& path) {
  std::string executable;
  if (platform::Error err = platform::ExecutablePath(executable); !err.ok()) return err;
  path = IniPathFor(executable);
  return platform::Error();
}

}  // namespace settings
