// The statistics' cost per line on the server's main thread: the model alone
// (the field parser and the lookups) for a few senders and for thousands,
// and the walk of the ring that feeds it.
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "common/ring/mmfifo.h"
#include "server/view/line_tally.h"
#include "server/view/statistics.h"

using namespace server;

namespace {

// A line of about 150 bytes from sender k % senders, with its own host.
std::string Line(unsigned k, unsigned senders) {
  const unsigned s = k % senders;
  char text[256];
  std::snprintf(text, sizeof text,
                "2027-01-02 17:00:00.%03u 10.%u.%u.%u(514) <%u>Jan  2 17:00:00 host-%u app[%u]: "
                "message number %u of the statistics benchmark, some text\r\n",
                k % 1000, s >> 16 & 255, s >> 8 & 255, s & 255, 8 + k % 8, s, k % 100, k);
  return text;
}

void BM_StatisticsAdd(benchmark::State& state) {
  const auto senders = static_cast<unsigned>(state.range(0));
  std::vector<std::string> lines;
  for (unsigned k = 0; k < 4096; ++k) lines.push_back(Line(k, senders));
  Statistics stats;
  StatisticsMoment at{std::chrono::steady_clock::now(), LocalTime{2027, 1, 2, 17, 0, 0, 0}};
  std::size_t i = 0;
  for (auto _ : state) {
    stats.Add(lines[i++ & 4095], at);
    if ((i & 4095) == 0) at.steady += std::chrono::milliseconds(10);
  }
  benchmark::DoNotOptimize(stats.Lines());
  state.SetItemsProcessed(state.iterations());
}
// One sender (a flood), a few, and more than the bound.
BENCHMARK(BM_StatisticsAdd)->Arg(1)->Arg(3)->Arg(1000)->Arg(10000);

// A walk over 10,000 stored lines, as one notification in a flood finds them.
void BM_LineTallyWalk(benchmark::State& state) {
  auto ring = std::make_unique<TMMFIFO>();
  InitFifoHeader(*ring, 514);
  std::string batch;
  for (unsigned k = 0; k < 10'000; ++k) batch += Line(k, 3);
  LineTally tally([] { return LocalTime{2027, 1, 2, 17, 0, 0, 0}; }, std::chrono::steady_clock::now);
  tally.AttachRing(ring.get());
  for (auto _ : state) {
    state.PauseTiming();
    if (!WriteFifo(batch, *ring)) state.SkipWithError("the ring is full");
    state.ResumeTiming();
    tally.Walk();
    state.PauseTiming();
    CommitFifoLog(*ring, PendingLog(*ring));
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * 10'000);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(batch.size()));
}
BENCHMARK(BM_LineTallyWalk);

}  // namespace

BENCHMARK_MAIN();
