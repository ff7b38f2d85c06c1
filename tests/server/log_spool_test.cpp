// The log files' drain of the overflow spool's closed pieces: after the ring,
// by number, each line once, also when a write stops inside a piece.
#include <charconv>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/spool/spool_files.h"
#include "common/spool/spool_writer.h"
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

// The numbers of the lines NumberedLine made, in the order of `text`.
std::vector<unsigned> LineNumbers(std::string_view text) {
  std::vector<unsigned> numbers;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find("\r\n", at);
    if (end == std::string_view::npos) break;
    unsigned k = 0;
    if (text.size() > at + 9) (void)std::from_chars(text.data() + at + 1, text.data() + at + 9, k);
    numbers.push_back(k);
    at = end + 2;
  }
  return numbers;
}

// The receiver goes on while a flush writes: the commits give the ring room,
// it takes new lines until it is full again, and the lines after those go to
// the spool, whose piece is closed before the flush looks at the folder. The
// ring's new lines are older than the piece's and reach the file before them.
TEST_F(LogSpoolTest, LinesTheRingTookDuringAFlushGoBeforeThePieceAfterThem) {
  StartAt(At(2026, 12, 15, 10, 0, 0));
  Receive(0, 3);
  unsigned next = 3;
  unsigned spooled = 0;
  log_.SetPeekListener([&] {
    if (spooled != 0) return;
    while (WriteFifo(NumberedLine(next), *ring_)) ++next;  // until the ring is full
    spool::SpoolWriter writer({.folder = spool_, .bound = std::uint64_t{1} << 30});
    ASSERT_TRUE(writer.Open().ok());
    for (; spooled < 1000; ++spooled, ++next) ASSERT_TRUE(writer.Append(NumberedLine(next)));
    // Its end closes the piece, as the writer's thread does at the piece's age.
  });
  // Ticks until the ring and the spool are empty, however many flushes that takes.
  for (int tick = 0; tick < 1000 && (spooled == 0 || PendingLog(*ring_) != 0 || !Pieces().empty()); ++tick) {
    TickUntil(clock_.Now() + kTick);
  }
  ASSERT_EQ(spooled, 1000u);
  EXPECT_EQ(PendingLog(*ring_), 0);
  EXPECT_TRUE(Pieces().empty());
  const std::vector<unsigned> numbers = LineNumbers(LogText(log_.LogFileName()));
  ASSERT_EQ(numbers.size(), next);
  for (unsigned k = 0; k < next; ++k) ASSERT_EQ(numbers[k], k) << "line " << k << " of the file";
  ASSERT_EQ(shown_.size(), 1u);
  EXPECT_EQ(LineNumbers(shown_[0]).front(), next - 1000);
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
