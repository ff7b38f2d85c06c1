// The log files' drain of the overflow spool's closed pieces: after the ring,
// by number, each line once, also when a write stops inside a piece.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/spool/spool_files.h"
#include "log_fixture.h"

namespace {

class LogSpoolTest : public LogFilesTest {
 protected:
  void SetUp() override {
    LogFilesTest::SetUp();
    std::filesystem::create_directories(spool_);
    std::filesystem::permissions(spool_, std::filesystem::perms::owner_all);
    log_.AttachSpool(spool_);
    log_.SetPieceListener([this](std::string_view lines) { shown_.emplace_back(lines); });
  }
  // Lines [first, first + count) as closed piece `number`.
  std::string Piece(std::uint64_t number, unsigned first, unsigned count) {
    std::string text;
    for (unsigned k = first; k < first + count; ++k) text += NumberedLine(k);
    WriteFile(spool_ + "/" + spool::PieceName(number), text);
    return text;
  }
  std::vector<spool::PieceFile> Pieces() const {
    std::vector<spool::PieceFile> pieces;
    EXPECT_TRUE(spool::ListPieces(spool_, pieces).ok());
    return pieces;
  }

  const std::string spool_ = logDir_.file("state/spool");
  std::vector<std::string> shown_;
};

TEST_F(LogSpoolTest, PiecesFollowTheRingAndAWriteThatStopsInsideOneGoesOnWhereItStopped) {
  StartAt(At(2026, 12, 15, 10, 0, 0));
  const std::string ring = Receive(0, 3);
  const std::string first = Piece(7, 3, 3);
  const std::string second = Piece(12, 6, 3);
  // The disk takes the ring's lines and half a line of the first piece.
  sink_.room = ring.size() + 10;
  TickUntil(At(2026, 12, 15, 10, 0, 0, 200));  // pieces wait: no minute is waited for
  const std::string file = log_.LogFileName();
  EXPECT_TRUE(log_.WriteStatus().failing);
  EXPECT_EQ(LogText(file), ring + first.substr(0, 10));
  EXPECT_EQ(Pieces().size(), 2u);

  sink_.room.reset();
  TickUntil(At(2026, 12, 15, 10, 0, 0, 400));
  EXPECT_FALSE(log_.WriteStatus().failing);
  EXPECT_EQ(LogText(file), ring + first + second);
  EXPECT_TRUE(Pieces().empty());
  EXPECT_FALSE(log_.SpoolWaiting());
  // Each piece was counted and shown once, though its write took two flushes.
  EXPECT_EQ(shown_, (std::vector<std::string>{first, second}));
}

TEST_F(LogSpoolTest, WithoutTheFolderNothingWaitsAndTheRingIsWrittenAsBefore) {
  std::filesystem::remove(spool_);
  StartAt(At(2026, 12, 15, 10, 0, 0));
  const std::string ring = Receive(0, 3);
  TickUntil(At(2026, 12, 15, 10, 1, 0));
  EXPECT_FALSE(log_.SpoolWaiting());
  EXPECT_EQ(LogText(log_.LogFileName()), ring);
  EXPECT_FALSE(std::filesystem::exists(spool_));
  EXPECT_TRUE(shown_.empty());
}

}  // namespace
