/*
 * Moves the receiver's settings between a ReceiverSettings struct and the Setup section of an ini
 * file, one integer per key. Loading falls back key by key to the struct's own initial values;
 * saving returns 0 or an error code. ForthRun can also be read and written back alone, without
 * loading the rest.
 */
#include "receiver/receiver_settings.h"

#include <string>

#include "common/setting_rules.h"
#include "platform/private_profile.h"

namespace {

constexpr char kSection[] = "Setup";

int Read(const char* key, int defaultValue, const std::string& file) {
  return platform::GetPrivateProfileInt(kSection, key, defaultValue, file);
}

// Keeps the first failure: results 0, 13, 5 leave 13 in firstError, which must start at 0. Later
// keys are still tried.
void Write(const char* key, int value, const std::string& file, int& firstError) {
  const int err = platform::WritePrivateProfileString(kSection, key, std::to_string(value), file);
  if (firstError == 0) firstError = err;
}

}  // namespace

ReceiverSettings LoadReceiverSettings(const std::string& iniFile) {
  const ReceiverSettings defaults;
  ReceiverSettings s;
  s.WindowState = Read("WindowState", defaults.WindowState, iniFile);
  s.Top = Read("Top", defaults.Top, iniFile);
  s.Left = Read("Left", defaults.Left, iniFile);
  s.Height = Read("Height", defaults.Height, iniFile);
  s.Width = Read("Width", defaults.Width, iniFile);
  s.DebugLogMode = Read("DebugLogMode", defaults.DebugLogMode, iniFile);
  s.DebugDisplayLinesMax = Read("DebugDisplayLinesMax", defaults.DebugDisplayLinesMax, iniFile);
  // The next save writes these two as reduced here, not as the file held them.
  s.FormHide = settings::LowByte(Read("FormHide", defaults.FormHide, iniFile));
  s.ForthRun = settings::LowByte(Read("ForthRun", defaults.ForthRun, iniFile));
  return s;
}

int SaveReceiverSettings(const ReceiverSettings& s, const std::string& iniFile) {
  int firstError = 0;
  Write("WindowState", s.WindowState, iniFile, firstError);
  // In state 1 (minimized) or 2 (maximized) the file keeps the rectangle last saved in state 0.
  if (s.WindowState == 0) {
    Write("Top", s.Top, iniFile, firstError);
    Write("Left", s.Left, iniFile, firstError);
    Write("Height", s.Height, iniFile, firstError);
    Write("Width", s.Width, iniFile, firstError);
  }
  Write("DebugLogMode", s.DebugLogMode, iniFile, firstError);
  Write("DebugDisplayLinesMax", s.DebugDisplayLinesMax, iniFile, firstError);
  Write("FormHide", s.FormHide, iniFile, firstError);
  Write("ForthRun", s.ForthRun, iniFile, firstError);
  return firstError;
}

// A missing key reads as 0 and is written out as 0. The value read is returned even if the write
// fails.
std::uint8_t RewriteForthRun(const std::string& iniFile) {
  const std::uint8_t forthRun = settings::LowByte(Read("ForthRun", 0, iniFile));
  int ignored = 0;  // start-up goes on whether or not the file could be written
  Write("ForthRun", forthRun, iniFile, ignored);
  return forthRun;
}
