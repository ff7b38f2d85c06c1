// What the ini functions cost: every write rewrites the whole file and waits
// for the disk (fsync of file and folder). The server writes its 16 keys at
// start and again at close, all in one ProfileWriter commit.
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "platform/private_profile.h"
#include "temp_dir.h"

namespace {

const std::vector<std::string> kServerKeys = {
    "WindowState",
    "Top",
    "Left",
    "Height",
    "Width",
    "DebugLogMode",
    "DebugLogDispThread",
    "DebugLogMsgRecv",
    "DebugLogWriteFile",
    "DebugLogInit",
    "DebugLogFinish",
    "DebugLogCloseQuery",
    "DebugLog1minTimer",
    "LogDisplayLinesMax",
    "DebugDisplayLinesMax",
    "PortNumber",
};

// False when the file could not be written: the benchmark would measure something else.
bool FillServerFile(const std::string& ini) {
  for (const std::string& key : kServerKeys) {
    if (!platform::WritePrivateProfileString("Setup", key, "100", ini).ok()) return false;
  }
  return platform::WritePrivateProfileString("Setup", "LogSaveFolder", std::string(200, 'f'), ini).ok();
}

void BM_ReadLastIntKey(benchmark::State& state) {
  TempDir tmp;
  const std::string ini = tmp.file("veltrad.ini");
  if (!FillServerFile(ini)) {
    state.SkipWithError("cannot fill the settings file");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(platform::GetPrivateProfileInt("Setup", "PortNumber", 514, ini));
}
BENCHMARK(BM_ReadLastIntKey);

void BM_WriteOneKey(benchmark::State& state) {
  TempDir tmp;
  const std::string ini = tmp.file("veltrad.ini");
  if (!FillServerFile(ini)) {
    state.SkipWithError("cannot fill the settings file");
    return;
  }
  int value = 0;
  for (auto _ : state) {
    if (!platform::WritePrivateProfileString("Setup", "PortNumber", std::to_string(value++), ini).ok()) {
      state.SkipWithError("write failed");
    }
  }
}
BENCHMARK(BM_WriteOneKey)->Unit(benchmark::kMicrosecond);

// The server's start: read every key, then write every key back.
void BM_ServerStartSettings(benchmark::State& state) {
  TempDir tmp;
  const std::string ini = tmp.file("veltrad.ini");
  if (!FillServerFile(ini)) {
    state.SkipWithError("cannot fill the settings file");
    return;
  }
  for (auto _ : state) {
    for (const std::string& key : kServerKeys)
      benchmark::DoNotOptimize(platform::GetPrivateProfileInt("Setup", key, 0, ini));
    platform::ProfileWriter writer("Setup", ini);
    for (const std::string& key : kServerKeys) writer.Put(key, "100");
    if (!writer.Commit().ok()) state.SkipWithError("write failed");
  }
}
BENCHMARK(BM_ServerStartSettings)->Unit(benchmark::kMillisecond);

}  // namespace
