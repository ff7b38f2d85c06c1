// Runs the ring fuzz target without libFuzzer, on inputs made from a fixed
// seed. Random 32-bit positions would almost never fall inside the ring, so
// this driver picks them from the shapes that matter: near each other (a few
// lines pending), one behind another (a ring that looks full), at the edges of
// the range and far outside it. With clang, build with -DVELTRAD_FUZZ=ON to
// get the real fuzzer.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "common/ring/mmfifo.h"
#include "seed_files.h"

namespace {

// Somewhere outside [0, FIFO_SIZE): at its edges or anywhere at all.
std::int32_t Outside(std::mt19937& random) {
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  static constexpr std::int32_t kEdges[] = {-1, FIFO_SIZE, FIFO_SIZE + 1, -FIFO_SIZE, kMin, kMax};
  return random() % 2 ? kEdges[random() % std::size(kEdges)] : static_cast<std::int32_t>(random());
}

// A reader's place: mostly a little behind WP (up to `behind` bytes pending),
// now and then one ahead of it (the ring looks full) or outside the ring.
std::int32_t Reader(std::mt19937& random, std::int32_t wp, std::int32_t behind) {
  switch (random() % 16) {
    case 0:
    case 1: return Outside(random);
    case 2: return (wp + 1) % FIFO_SIZE;
    default: return (wp - static_cast<std::int32_t>(random() % (behind + 1)) + FIFO_SIZE) % FIFO_SIZE;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const long runs = argc > 1 ? std::atol(argv[1]) : 2000;
  std::mt19937 random(20240305);
  std::vector<std::uint8_t> input;
  for (long run = 0; run < runs; ++run) {
    // Every fourth input near the end of Data, so lines and drains wrap.
    const std::int32_t base = static_cast<std::int32_t>(random() % (run % 4 == 0 ? 3000 : FIFO_SIZE));
    const std::int32_t wp = run % 4 == 0 ? (FIFO_SIZE - 1500 + base) % FIFO_SIZE : base;
    const std::int32_t behind = static_cast<std::int32_t>(random() % 3000);
    const std::int32_t header[3] = {random() % 8 == 0 ? Outside(random) : wp, Reader(random, wp, behind),
                                    Reader(random, wp, behind)};
    input.resize(12 + 2 * (random() % 24));
    std::memcpy(input.data(), header, sizeof header);
    for (std::size_t i = 12; i < input.size(); ++i) input[i] = static_cast<std::uint8_t>(random());
    LLVMFuzzerTestOneInput(input.data(), input.size());
  }
  // Then the seeds the fuzzer starts from, when their folder is given.
  const long seeds = argc > 2 ? RunSeeds(argv[2]) : 0;
  std::printf("%ld inputs checked, %ld seeds\n", runs, seeds);
  return argc > 2 && seeds == 0 ? 1 : 0;
}
