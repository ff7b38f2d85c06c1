/*
 * Asks places::ProgramPlaces afresh on each call where the running program's files go and hands
 * back the one path asked for. Folders for the ini file and the logs are made on the way, except
 * in a portable place.
 */
#include "common/setting_rules.h"

#include <filesystem>

#include "common/file_places.h"

namespace settings {

std::string IniPathFor(std::string_view executablePath) {
  std::string path(executablePath);
  path += ".ini";
  return path;
}

platform::Error ProgramIniPath(std::string& path) {
  path.clear();
  places::Places p;
  if (platform::Error err = places::ProgramPlaces(p); !err.ok()) return err;
  if (!p.portable) {
    // Makes the folder that will hold the ini file, not the file itself. The path is filled in
    // only afterwards, so a failure here leaves it empty.
    const std::string folder = std::filesystem::path(p.iniFile).parent_path().string();
    if (platform::Error err = places::MakePrivateFolders(folder); !err.ok()) return err;
  }
  path = p.iniFile;
  return platform::Error();
}

platform::Error ProgramLogFolder(std::string& folder) {
  places::Places p;
  if (platform::Error err = places::ProgramPlaces(p); !err.ok()) return err;
  folder = p.logFolder;
  if (p.portable) return platform::Error();
  return places::MakePrivateFolders(folder);
}

platform::Error ProgramStateFolder(std::string& folder) {
  places::Places p;
  if (platform::Error err = places::ProgramPlaces(p); !err.ok()) return err;
  folder = p.stateFolder;
  return platform::Error();
}

}  // namespace settings
