#include "common/setting_rules.h"

#include "platform/executable_path.h"

namespace settings {

std::string IniPathFor(std::string_view executablePath) {
  std::string path(executablePath);
  path += ".ini";
  return path;
}

int ProgramIniPath(std::string& path) {
  std::string executable;
  if (int err = platform::ExecutablePath(executable); err != 0) return err;
  path = IniPathFor(executable);
  return 0;
}

}  // namespace settings
