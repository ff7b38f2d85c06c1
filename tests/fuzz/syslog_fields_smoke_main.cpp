// Runs the syslog field parser's fuzz target without libFuzzer, on inputs made
// from a fixed seed: pieces of every form the parser knows (PRIs good and bad,
// versions, time stamps of each kind and cut short, hosts, tags, structured
// data open and closed, the escaped byte order mark) in any order, now and
// then with raw bytes among them, as datagrams and as lines of their own.
// With clang, build with -DVELTRAD_FUZZ=ON to get the real fuzzer.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <random>
#include <string>
#include <string_view>

#include "seed_files.h"

int main(int argc, char** argv) {
  const long runs = argc > 1 ? std::atol(argv[1]) : 20000;
  static constexpr std::string_view kPieces[] = {"<13>",
                                                 "<191>",
                                                 "<0>",
                                                 "<192>",
                                                 "<013",
                                                 "<",
                                                 ">",
                                                 "1 ",
                                                 "0 ",
                                                 "12 ",
                                                 "- ",
                                                 "-",
                                                 "2024-01-01T00:00:00.000Z ",
                                                 "2024-01-01T00:00:00+01:",
                                                 "2024-01-01T",
                                                 "Mar  1 00:00:00 ",
                                                 "Mar 1 2024 00:00:00",
                                                 "Mar  1 00:00:00.123 UTC: ",
                                                 "Dec 31 23:59:5",
                                                 "*",
                                                 ".",
                                                 "123: ",
                                                 "host ",
                                                 "app[12]: ",
                                                 "app: ",
                                                 "app[",
                                                 "]",
                                                 "[id a=\"1\\\"\"]",
                                                 "[x",
                                                 "\"",
                                                 "\\",
                                                 " ",
                                                 ":",
                                                 "(514) ",
                                                 "127.0.0.1",
                                                 "2024-03-05 14:07:09.042 ",
                                                 "<EF><BB><BF>",
                                                 "\xEF\xBB\xBF",
                                                 "\r\n",
                                                 std::string_view("\0", 1),
                                                 "\xff"};
  std::mt19937 random(20240305);
  std::string input;
  for (long run = 0; run < runs; ++run) {
    input.assign(1, static_cast<char>(random() % 4 == 0 ? 1 : 0));
    const std::size_t count = random() % 16;
    for (std::size_t i = 0; i < count; ++i) {
      if (random() % 6 == 0) {
        input.push_back(static_cast<char>(random()));
      } else {
        input.append(kPieces[random() % std::size(kPieces)]);
      }
    }
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
  }
  const long seeds = argc > 2 ? RunSeeds(argv[2]) : 0;
  std::printf("%ld inputs checked, %ld seeds\n", runs, seeds);
  return argc > 2 && seeds == 0 ? 1 : 0;
}
