// Runs the window wire fuzz target without libFuzzer, on inputs made from a
// fixed seed: streams of frames, now and then one of a kind the protocol does
// not have, cut anywhere and sent in pieces of any size, one byte included.
// With clang, build with -DVELTRAD_FUZZ=ON to get the real fuzzer.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "platform/window_wire.h"
#include "seed_files.h"

namespace {

using platform::wire::Request;

std::uint64_t Random64(std::mt19937& random) { return (std::uint64_t{random()} << 32) | random(); }

// A Request of a known kind, or now and then of a kind next to them or of
// any value at all.
Request SomeRequest(std::mt19937& random) {
  static constexpr std::uint32_t kKinds[] = {1, 2, 1, 2, 1, 2, 0, 3};
  const std::uint32_t kind =
      random() % 16 == 0 ? static_cast<std::uint32_t>(random()) : kKinds[random() % std::size(kKinds)];
  const auto msg = static_cast<std::uint32_t>(random());
  const std::uint64_t wparam = Random64(random);
  return Request{kind, msg, wparam, static_cast<std::int64_t>(Random64(random))};
}

}  // namespace

int main(int argc, char** argv) {
  const long runs = argc > 1 ? std::atol(argv[1]) : 5000;
  std::mt19937 random(20240305);
  std::vector<std::uint8_t> input;
  for (long run = 0; run < runs; ++run) {
    const bool replies = run % 3 == 2;
    static constexpr std::uint8_t kPieces[] = {0, 1, 2, 7, 8, 23, 24, 25, 48, 100, 255};
    input = {static_cast<std::uint8_t>(replies ? 1 : 0), kPieces[random() % std::size(kPieces)],
             kPieces[random() % std::size(kPieces)]};
    const std::size_t frames = random() % 40;
    for (std::size_t i = 0; i < frames; ++i) {
      if (replies) {
        const std::uint64_t result = Random64(random);
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(&result);
        input.insert(input.end(), bytes, bytes + sizeof result);
      } else {
        const Request request = SomeRequest(random);
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(&request);
        input.insert(input.end(), bytes, bytes + sizeof request);
      }
    }
    // Mostly a partial frame at the end: what a reader finds mid-stream.
    if (random() % 4 != 0) input.resize(input.size() - random() % std::min<std::size_t>(input.size() - 3 + 1, 24));
    LLVMFuzzerTestOneInput(input.data(), input.size());
  }
  // Then the seeds the fuzzer starts from, when their folder is given.
  const long seeds = argc > 2 ? RunSeeds(argv[2]) : 0;
  std::printf("%ld inputs checked, %ld seeds\n", runs, seeds);
  return argc > 2 && seeds == 0 ? 1 : 0;
}
