// Runs a fuzz target without libFuzzer, on inputs made from a fixed seed plus
// the shapes that matter most, so every build checks the target's invariants.
// With clang, build with -DVELTRAD_FUZZ=ON to get the real fuzzer.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "seed_files.h"

int main(int argc, char** argv) {
  const long runs = argc > 1 ? std::atol(argv[1]) : 20000;
  std::mt19937 random(20240305);
  std::vector<std::uint8_t> input;
  const std::uint8_t pieces[] = {'\r', '\n', 0x00, 0x1F, 0x20, 0x7E, 0x7F, 0x80, 0xFF, 'a', '<', '>'};
  for (long run = 0; run < runs; ++run) {
    // Mostly short datagrams, now and then ones near and past the 8192-byte limit.
    const std::size_t sizes[] = {random() % 64, random() % 2100, 8190 + random() % 12, random() % 9000};
    // The head that chooses the sender: 7 bytes for IPv4, 20 for IPv6 (odd first byte).
    const auto flags = static_cast<std::uint8_t>(random());
    input.resize(((flags & 1) != 0 ? 20 : 7) + sizes[run % 4]);
    for (auto& byte : input) {
      byte = (random() % 3 == 0) ? pieces[random() % sizeof pieces] : static_cast<std::uint8_t>(random());
    }
    input[0] = flags;
    if (run % 5 == 0 && input.size() >= 8) {
      input[input.size() - 2] = '\r';
      input.back() = '\n';
    }
    LLVMFuzzerTestOneInput(input.data(), input.size());
  }
  // Then the seeds the fuzzer starts from, when their folder is given.
  const long seeds = argc > 2 ? RunSeeds(argv[2]) : 0;
  std::printf("%ld inputs checked, %ld seeds\n", runs, seeds);
  return argc > 2 && seeds == 0 ? 1 : 0;
}
