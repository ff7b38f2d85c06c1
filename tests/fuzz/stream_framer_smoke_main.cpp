// Runs the stream framer fuzz target without libFuzzer, on inputs made from a
// fixed seed: streams of frames of both kinds, with right and wrong counts,
// digit runs that are no count, all three trailers, sizes about the limit of
// a message, cut anywhere and fed in pieces of any size, one byte included.
// With clang, build with -DVELTRAD_FUZZ=ON to get the real fuzzer.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "seed_files.h"

namespace {

// A message's bytes: mostly text, now and then a byte that frames.
std::string Body(std::mt19937& random) {
  static constexpr std::size_t kSizes[] = {0, 1, 5, 40, 300, 8191, 8192, 8193, 8194, 9000};
  static constexpr char kBytes[] = {'a', 'b', ' ', '1', '9', '0', '\r', '\n', '\0', '<', '>', '\xff'};
  std::string body(kSizes[random() % std::size(kSizes)], 'x');
  for (char& byte : body) {
    if (random() % 8 == 0) byte = kBytes[random() % std::size(kBytes)];
  }
  return body;
}

// One frame: counted (now and then with a count off by a few), ended by a
// trailer, or a digit run that may or may not be a count.
std::string SomeFrame(std::mt19937& random) {
  std::string body = Body(random);
  switch (random() % 4) {
    case 0:
    case 1: {
      const long off = random() % 4 == 0 ? static_cast<long>(random() % 7) - 3 : 0;
      const long count = std::max(1L, static_cast<long>(body.size()) + off);
      return std::to_string(count) + " " + body;
    }
    case 2: {
      static const std::string kTrailers[] = {"\n", "\r\n", std::string(1, '\0')};
      return body + kTrailers[random() % 3];
    }
    default: {
      static const std::string kRuns[] = {"0 ", "012 ", "12ab", "1234567890 ", "999999999 ", "7", "123456789"};
      return kRuns[random() % std::size(kRuns)] + body.substr(0, 20) + "\n";
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const long runs = argc > 1 ? std::atol(argv[1]) : 2000;
  std::mt19937 random(20261216);
  static constexpr std::uint8_t kCodes[] = {0, 1, 2, 7, 31, 200, 201, 232, 255};
  for (long run = 0; run < runs; ++run) {
    std::string input = {static_cast<char>(random()), static_cast<char>(kCodes[random() % std::size(kCodes)]),
                         static_cast<char>(kCodes[random() % std::size(kCodes)])};
    const std::size_t frames = random() % 8;
    for (std::size_t i = 0; i < frames; ++i) input += SomeFrame(random);
    // Often cut short: a connection closed mid-frame.
    if (random() % 2 == 0 && input.size() > 3) input.resize(3 + random() % (input.size() - 3));
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
  }
  // Then the seeds the fuzzer starts from, when their folder is given.
  const long seeds = argc > 2 ? RunSeeds(argv[2]) : 0;
  std::printf("%ld inputs checked, %ld seeds\n", runs, seeds);
  return argc > 2 && seeds == 0 ? 1 : 0;
}
