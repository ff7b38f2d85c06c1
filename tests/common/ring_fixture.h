// A real "MemoryMappedFIFO" in a private runtime folder, created and mapped as
// the server does, and removed again at the end.
#pragma once

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "common/names.h"
#include "common/ring/fifo_mapping.h"
#include "error_check.h"
#include "temp_dir.h"

// The folder the ring is in (or would be made in), as the start traces name it.
inline std::string RingFolder() {
  std::string file;
  EXPECT_TRUE(Succeeded(platform::FileMappingPath(names::kFifoMapping, file)));
  return file.substr(0, file.rfind('/'));
}

// What a peek of the log drain gives, as one text.
inline std::string TextOf(const FifoLogBytes& bytes) { return std::string(bytes.first) + std::string(bytes.second); }

class RingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1);
    ASSERT_TRUE(Succeeded(CreateFifoMapping(mapping_)));
    ASSERT_TRUE(Succeeded(MapFifoView(mapping_, view_)));
    ring_ = FifoOf(view_);
    InitFifoHeader(*ring_, 514);
  }
  void TearDown() override {
    // A test that removes the name itself leaves nothing to remove here (ENOENT).
    [[maybe_unused]] const platform::Error ignored = RemoveFifoMapping();
  }

  // Places the positions directly, as if earlier traffic had moved them.
  void Place(int wp, int rp1, int rp2) {
    ring_->WP = wp;
    ring_->RP1 = rp1;
    ring_->RP2 = rp2;
  }

  TempDir runtime_;
  platform::FileMapping mapping_;
  platform::MappedView view_;
  TMMFIFO* ring_ = nullptr;
};
