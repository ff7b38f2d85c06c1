// The receive path's own cost per datagram: building the line, appending it to
// the ring, and the server's two drains.
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "common/ring/mmfifo.h"
#include "common/syslog/log_line.h"

namespace {

const std::string kLine160 = std::string(158, 'x') + "\r\n";

std::unique_ptr<TMMFIFO> NewRing() {
  auto ring = std::make_unique<TMMFIFO>();
  InitFifoHeader(*ring, 514);
  return ring;
}

void BM_WriteFifo160(benchmark::State& state) {
  auto ring = NewRing();
  std::string sink;
  sink.reserve(FIFO_SIZE);
  for (auto _ : state) {
    if (!WriteFifo(kLine160, *ring)) {
      state.PauseTiming();
      ReadFifoLog(*ring, sink);
      sink.clear();
      state.ResumeTiming();
    }
  }
  state.SetBytesProcessed(state.iterations() * 160);
}
BENCHMARK(BM_WriteFifo160);

// One line in, then both drains out, as the server does per notification.
void BM_WriteAndDrainBoth160(benchmark::State& state) {
  auto ring = NewRing();
  std::string disp, log;
  disp.reserve(4096);
  log.reserve(4096);
  for (auto _ : state) {
    WriteFifo(kLine160, *ring);
    ReadFifoDisp(*ring, disp);
    ReadFifoLog(*ring, log);
    disp.clear();
    log.clear();
  }
  state.SetBytesProcessed(state.iterations() * 160);
}
BENCHMARK(BM_WriteAndDrainBoth160);

void BM_BuildLine159Printable(benchmark::State& state) {
  LogLineBuilder builder;
  const std::vector<unsigned char> datagram(159, 'a');
  for (auto _ : state) {
    benchmark::DoNotOptimize(builder.Build(LocalTimeNow(), 0x7F000001, 514, datagram));
  }
}
BENCHMARK(BM_BuildLine159Printable);

// The same from an IPv6 sender with a zero run to find: 2001:db8::1.
void BM_BuildLine159PrintableIpv6(benchmark::State& state) {
  LogLineBuilder builder;
  const std::vector<unsigned char> datagram(159, 'a');
  const unsigned char bytes[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  const IpAddress sender = IpAddress::FromIpv6(bytes);
  for (auto _ : state) {
    benchmark::DoNotOptimize(builder.Build(LocalTimeNow(), sender, 514, datagram));
  }
}
BENCHMARK(BM_BuildLine159PrintableIpv6);

void BM_BuildLine8192Binary(benchmark::State& state) {
  LogLineBuilder builder;
  std::vector<unsigned char> datagram(8192);
  for (std::size_t i = 0; i < datagram.size(); ++i) datagram[i] = static_cast<unsigned char>(i * 7);
  for (auto _ : state) {
    benchmark::DoNotOptimize(builder.Build(LocalTimeNow(), 0x7F000001, 514, datagram));
  }
}
BENCHMARK(BM_BuildLine8192Binary);

void BM_LocalTimeNow(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(LocalTimeNow());
}
BENCHMARK(BM_LocalTimeNow);

// The whole per-datagram cost inside the two programs, less the kernel's.
void BM_TypicalDatagramEndToEnd(benchmark::State& state) {
  auto ring = NewRing();
  LogLineBuilder builder;
  const std::vector<unsigned char> datagram(159, 'a');
  std::string disp, log;
  disp.reserve(4096);
  log.reserve(4096);
  for (auto _ : state) {
    WriteFifo(builder.Build(LocalTimeNow(), 0x7F000001, 514, datagram), *ring);
    ReadFifoDisp(*ring, disp);
    ReadFifoLog(*ring, log);
    disp.clear();
    log.clear();
  }
}
BENCHMARK(BM_TypicalDatagramEndToEnd);

}  // namespace

BENCHMARK_MAIN();
