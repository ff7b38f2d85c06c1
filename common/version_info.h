// A program's version information, read at run time from the version
// resource compiled into it.
//
// The resource is a text block of "\path\Name=value" lines (';' begins a
// comment line), built like a Windows version resource:
//   \VarFileInfo\Translation=0411 03A4       language and code page pairs,
//                                            four hexadecimal digits each;
//   \StringFileInfo\041103A4\FileVersion=... one string table per pair,
//                                            named after the pair;
//   \FixedFileInfo\FileVersion=...           the fixed version numbers.
// A value is everything after the first '=' up to the end of its line, as it
// stands: the reader, not the resource, trims it. Each program compiles its
// own block in with veltrad_add_version_resource (common/CMakeLists.txt); the
// blocks of the three programs are in common/version/.
#pragma once

#include <string>
#include <string_view>

// The version resource of the running program, empty when it has none.
std::string ReadOwnVersionResource();

// The value of the entry `path` (for example "\VarFileInfo\Translation") in
// `resource`. Returns false when there is no such entry.
bool QueryVersionValue(std::string_view resource, std::string_view path, std::string_view& value);

// One string of `resource`: the first translation entry picks the string
// table ("\StringFileInfo\" + language and code page as four upper-case
// hexadecimal digits each + "\" + name), and the string is returned without
// the characters of code 32 or less around it. Empty when the resource has no
// translation table or the table has no string of that name.
std::string GetVersionInfoFrom(std::string_view resource, std::string_view name);

// GetVersionInfoFrom the running program's own version resource.
std::string GetVersionInfo(std::string_view name);
