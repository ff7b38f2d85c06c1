#include "common/setting_rules.h"

#include "platform/executable_path.h"

namespace settings {

std::string IniPathFor(std::string_view executablePath) {
  std::string path(executablePath);
  path += ".ini";
  return path;
}

platform::Error ProgramIniPath(std::string& path) {
  std::string executable;
  if (platform::Error err = platform::ExecutablePath(executable); !err.ok()) return err;
  path = IniPathFor(executable);
  return platform::Error();
}

}  // namespace settings
