// Runs the ini fuzz target without libFuzzer, on inputs made from a fixed
// seed: files put together from the lines that matter (sections in other
// letter cases and with blanks, entries, comments, broken headers, a NUL, a
// stray CR) with LF, CR LF or mixed endings and a last line with or without
// one, then names and values the writer takes or refuses. With clang, build
// with -DVELTRAD_FUZZ=ON to get the real fuzzer.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "seed_files.h"

namespace {

using namespace std::string_literals;

const std::vector<std::string> kSections = {"Setup", "setup", " Setup\t", "SETUP", "other", "",
                                            "  ",    "a]b",   "[x",       "x\ny",  "\r",    "s;1"};
const std::vector<std::string> kKeys = {"Key", "key", " KEY ", "Other", "k=v", ";k", "#k",
                                        "[k",  "",    "k\r",   "a b",   "  ",  "]",  "x"};
const std::vector<std::string> kValues = {"42",
                                          " -17 ",
                                          "",
                                          "x y",
                                          "a=b",
                                          "\"q\"",
                                          "99999999999",
                                          "-99999999999",
                                          "+5z",
                                          "v\n",
                                          "\t",
                                          std::string(1100, 'x'),
                                          std::string(1030, '7'),
                                          "  7  "};
const std::vector<std::string> kLines = {
    "[Setup]", "[ setup ]", "[other]", "Key=1", " key = 2 ", "KEY=3",   "Other=x", "; Key=c",
    "# c",     "garbage",   "",        "=v",    "k",         "[broken", "a=b=c",   "\t[Setup] trailing",
    "n\0l=1"s, "x=1\r",     "[]",      "Key"};
const std::vector<std::string> kEndings = {"\r\n", "\n"};

}  // namespace

int main(int argc, char** argv) {
  const long runs = argc > 1 ? std::atol(argv[1]) : 3000;
  std::mt19937 random(20240305);
  for (long run = 0; run < runs; ++run) {
    std::string input = kSections[random() % kSections.size()] + '\0' + kKeys[random() % kKeys.size()] + '\0' +
                        kValues[random() % kValues.size()] + '\0' + kKeys[random() % kKeys.size()] + '\0';
    // One ending for the whole file, or now and then a mix of them.
    const bool mixed = random() % 4 == 0;
    const std::string& ending = kEndings[random() % kEndings.size()];
    const std::size_t lines = random() % 12;
    for (std::size_t i = 0; i < lines; ++i) {
      input += kLines[random() % kLines.size()];
      const bool last = i + 1 == lines;
      if (!last || random() % 3 != 0) input += mixed ? kEndings[random() % kEndings.size()] : ending;
    }
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
  }
  // Then the seeds the fuzzer starts from, when their folder is given.
  const long seeds = argc > 2 ? RunSeeds(argv[2]) : 0;
  std::printf("%ld inputs checked, %ld seeds\n", runs, seeds);
  return argc > 2 && seeds == 0 ? 1 : 0;
}
