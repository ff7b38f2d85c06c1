// Exporting stored lines into a file, in each of the three forms: the kit's
// 159-byte datagrams, and real forms with escaped UTF-8 and structured data.
// The lines are built once, outside the timing; each iteration exports
// 200,000 of them into a file in /dev/shm (memory, so that the disk's speed
// does not hide the export's own), or in the folder EXPORT_BENCH_DIR names,
// the temporary file, its sync and the rename included.
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>
#include <unistd.h>

#include "common/syslog/log_line.h"
#include "server/history/export.h"

namespace {

constexpr int kLines = 200000;

std::string Stored(const std::string& datagram) {
  static LogLineBuilder builder;
  const LocalTime time{2024, 1, 1, 0, 0, 0, 0};
  const std::vector<unsigned char> bytes(datagram.begin(), datagram.end());
  return std::string(builder.Build(time, 0x7F000001, 514, bytes));
}

// The kit's sender: BSD syslog with host and tag, a counter, letters up to 159 bytes.
std::vector<std::string> KitLines() {
  std::vector<std::string> lines;
  for (int i = 0; i < kLines; ++i) {
    char counter[16];
    std::snprintf(counter, sizeof counter, "%010d ", i);
    std::string datagram = std::string("<134>Dec 15 21:27:04 benchhost blast[b01234]: seq=") + counter;
    while (datagram.size() < 159) datagram.push_back(static_cast<char>('a' + datagram.size() % 26));
    lines.push_back(Stored(datagram));
  }
  return lines;
}

// Real forms in turn: RFC 5424 with structured data, Japanese UTF-8, a CSV
// cell to quote, no PRI.
std::vector<std::string> MixedLines() {
  const std::vector<std::string> forms = {
      "<165>1 2024-03-05T14:07:10.000Z web01 app 1234 ID47 [exampleSDID@32473 iut=\"3\"] An application event",
      "<14>Mar  5 14:07:12 nas backup: \xE3\x83\xAD\xE3\x82\xB0\xE3\x82\x92\xE4\xBF\x9D\xE5\xAD\x98 done",
      "<11>Mar  5 14:07:13 nas backup: disk 1, disk 2 \"sda\" failed",
      "plain text without priority from an old printer",
  };
  std::vector<std::string> lines;
  for (int i = 0; i < kLines; ++i) lines.push_back(Stored(forms[static_cast<std::size_t>(i) % forms.size()]));
  return lines;
}

void Export(benchmark::State& state, const std::vector<std::string>& lines) {
  const auto format = static_cast<server::ExportFormat>(state.range(0));
  const char* folder = std::getenv("EXPORT_BENCH_DIR");
  const std::string path =
      std::string(folder != nullptr ? folder : "/dev/shm") + "/veltrad-export-bench." + std::to_string(getpid());
  std::size_t bytes = 0;
  for (auto _ : state) {
    server::LineListSource source(lines);
    const server::ExportResult result = server::ExportLines(source, format, path);
    if (!result.written()) {
      state.SkipWithError(result.text.c_str());
      break;
    }
    bytes = std::filesystem::file_size(path);
  }
  std::filesystem::remove(path);
  state.SetItemsProcessed(state.iterations() * kLines);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
}

void BM_ExportKitLines(benchmark::State& state) {
  static const std::vector<std::string> lines = KitLines();
  Export(state, lines);
}
void BM_ExportMixedLines(benchmark::State& state) {
  static const std::vector<std::string> lines = MixedLines();
  Export(state, lines);
}

// 0 StoredLines, 1 Text, 2 Csv.
BENCHMARK(BM_ExportKitLines)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExportMixedLines)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
