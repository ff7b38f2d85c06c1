// Impossible ring headers, as a crashed or confused process or a ring left
// from an earlier run may leave them, given to the real operations. The ring
// lies on the heap here, not in a mapping, so AddressSanitizer sees every
// access outside it.
#include <cstdint>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <tuple>

#include <gtest/gtest.h>

#include "common/ring/mmfifo.h"

namespace {

constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();

bool InRange(std::int32_t p) { return p >= 0 && p < FIFO_SIZE; }

// Two lines the receiver stored and both readers drained, so WP, RP1 and RP2
// all stand at 18 before a header is spoiled; past them the memory is zeros.
constexpr std::string_view kOldLines = "old one\r\nold two\r\n";
constexpr std::int32_t kAt = static_cast<std::int32_t>(kOldLines.size());

std::unique_ptr<TMMFIFO> RingWithOldLines() {
  auto ring = std::make_unique<TMMFIFO>();  // value-initialised: all zeros
  InitFifoHeader(*ring, 514);
  EXPECT_TRUE(WriteFifo(kOldLines, *ring));
  EXPECT_EQ(ReadFifoDisp(*ring), kOldLines);
  EXPECT_EQ(ReadFifoLog(*ring), kOldLines);
  return ring;
}

// Fills all of Data with line text but for one NUL, which a log drain that
// starts just after it meets only in its last block.
void FillWithLinesAndOneNul(TMMFIFO& ring, std::int32_t nulAt) {
  constexpr std::string_view kFiller = "filler line\r\n";
  for (std::int32_t i = 0; i < FIFO_SIZE; ++i) ring.Data[i] = static_cast<unsigned char>(kFiller[i % kFiller.size()]);
  ring.Data[nulAt] = 0;
}

struct HeaderCase {
  const char* name;
  std::int32_t wp, rp1, rp2;
  bool linesWithNul;  // Data full of lines with one NUL at WP - 1 (else zeros past the old lines)
  // What each side reports on first meeting the header.
  FifoFault writer, display, log, takeOver;
};

void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.name; }

constexpr FifoFault kNone = FifoFault::None;
constexpr FifoFault kWP = FifoFault::WPOutOfRange;
constexpr FifoFault kRP1 = FifoFault::RP1OutOfRange;
constexpr FifoFault kRP2 = FifoFault::RP2OutOfRange;
constexpr FifoFault kText = FifoFault::NotLineText;

// The writer cannot see bad content: to it, WP one behind RP2 is a full ring.
const HeaderCase kHeaders[] = {
    {"WPNegative", -1, kAt, kAt, false, kWP, kWP, kWP, kWP},
    {"WPAtSize", FIFO_SIZE, kAt, kAt, false, kWP, kWP, kWP, kWP},
    {"WPMax", kMax, kAt, kAt, false, kWP, kWP, kWP, kWP},
    {"WPMin", kMin, kAt, kAt, false, kWP, kWP, kWP, kWP},
    {"RP1Negative", kAt, -1, kAt, false, kNone, kRP1, kNone, kNone},
    {"RP1AtSize", kAt, FIFO_SIZE, kAt, false, kNone, kRP1, kNone, kNone},
    {"RP1Max", kAt, kMax, kAt, false, kNone, kRP1, kNone, kNone},
    {"RP1Min", kAt, kMin, kAt, false, kNone, kRP1, kNone, kNone},
    {"RP2Negative", kAt, kAt, -1, false, kRP2, kNone, kRP2, kRP2},
    {"RP2AtSize", kAt, kAt, FIFO_SIZE, false, kRP2, kNone, kRP2, kRP2},
    {"RP2Max", kAt, kAt, kMax, false, kRP2, kNone, kRP2, kRP2},
    {"RP2Min", kAt, kAt, kMin, false, kRP2, kNone, kRP2, kRP2},
    {"WPOneBehindRP2OverZeros", kAt - 1, kAt - 1, kAt, false, kNone, kNone, kText, kText},
    {"WPOneBehindRP2AcrossEnd", FIFO_SIZE - 1, 0, 0, false, kNone, kNone, kText, kText},
    {"WPOneBehindRP2NulInLastBlock", 999, 999, 1000, true, kNone, kNone, kText, kText},
    {"AllThreeNegative", -1, -1, -1, false, kWP, kRP1, kRP2, kWP},
    {"AllThreeAtSize", FIFO_SIZE, FIFO_SIZE, FIFO_SIZE, false, kWP, kRP1, kRP2, kWP},
    {"AllThreeMin", kMin, kMin, kMin, false, kWP, kRP1, kRP2, kWP},
};

// The operation that first meets the spoiled header.
enum class Op { Write, DisplayDrain, LogDrain, PeekCommit, TakeOver, LiveTakeOver };

const char* NameOf(Op op) {
  switch (op) {
    case Op::Write: return "Write";
    case Op::DisplayDrain: return "DisplayDrain";
    case Op::LogDrain: return "LogDrain";
    case Op::PeekCommit: return "PeekCommit";
    case Op::TakeOver: return "TakeOver";
    case Op::LiveTakeOver: return "LiveTakeOver";
  }
  return "?";
}

void PrintTo(Op op, std::ostream* os) { *os << NameOf(op); }

class RingHeaderTest : public ::testing::TestWithParam<std::tuple<HeaderCase, Op>> {};

TEST_P(RingHeaderTest, ImpossibleHeaderIsReportedEmptiedAndRepaired) {
  const auto& [header, op] = GetParam();
  const std::unique_ptr<TMMFIFO> ring = RingWithOldLines();
  if (header.linesWithNul) FillWithLinesAndOneNul(*ring, header.wp - 1);
  ring->WP = header.wp;
  ring->RP1 = header.rp1;
  ring->RP2 = header.rp2;
  if (!InRange(header.wp) || !InRange(header.rp1)) {
    EXPECT_EQ(PendingDisp(*ring), 0);
  }
  if (!InRange(header.wp) || !InRange(header.rp2)) {
    EXPECT_EQ(PendingLog(*ring), 0);
  }

  const std::string kBefore = "before\r\n";
  const std::string kAfter = "after\r\n";
  std::string log;  // everything the log drain ever gives
  bool stored = false;
  FifoFault fault = kNone;
  switch (op) {
    case Op::Write:
      stored = WriteFifo(kBefore, *ring, fault);
      EXPECT_EQ(fault, header.writer);
      // It stores whenever RP2 is known; a ring that looks full refuses.
      EXPECT_EQ(stored, InRange(header.rp2) && header.log != kText);
      EXPECT_TRUE(InRange(ring->WP)) << ring->WP;
      break;
    case Op::DisplayDrain: {
      std::string shown;
      ReadFifoDisp(*ring, shown, fault);
      EXPECT_EQ(fault, header.display);
      if (fault != kNone) {
        EXPECT_EQ(shown, "");
      }
      EXPECT_TRUE(InRange(ring->RP1)) << ring->RP1;
      break;
    }
    case Op::LogDrain:
      ReadFifoLog(*ring, log, fault);
      EXPECT_EQ(fault, header.log);
      EXPECT_EQ(log, "");
      EXPECT_TRUE(InRange(ring->RP2)) << ring->RP2;
      break;
    case Op::PeekCommit: {
      const FifoLogBytes peeked = PeekFifoLog(*ring, fault);
      EXPECT_EQ(fault, header.log);
      const auto count = static_cast<std::int32_t>(peeked.size());
      EXPECT_EQ(count, 0);
      // A reader cannot repair WP; everything else the peek has repaired.
      CommitFifoLog(*ring, count, fault);
      EXPECT_EQ(fault, InRange(header.wp) ? kNone : kWP);
      EXPECT_TRUE(InRange(ring->RP2)) << ring->RP2;
      break;
    }
    case Op::TakeOver: {
      const FifoTakeOver result = TakeOverFifoHeader(*ring, 6514);
      EXPECT_EQ(result.fault, header.takeOver);
      EXPECT_EQ(result.kept, 0);
      EXPECT_EQ(result.dropped, 0);
      if (result.reset()) {
        EXPECT_EQ(ring->WP, 0);
        EXPECT_EQ(ring->RP1, 0);
        EXPECT_EQ(ring->RP2, 0);
      } else {
        EXPECT_EQ(ring->RP1, ring->WP);
      }
      EXPECT_EQ(ring->PortNumber, 6514);
      break;
    }
    case Op::LiveTakeOver: {
      // Its writer runs: the header is either kept as it stands or left
      // alone for the server to close the writer and take the ring over.
      const FifoTakeOver result = TakeOverLiveFifoHeader(*ring);
      EXPECT_EQ(result.fault, header.takeOver);
      EXPECT_EQ(result.kept, 0);
      EXPECT_EQ(result.dropped, 0);
      EXPECT_EQ(ring->WP, header.wp);
      EXPECT_EQ(ring->RP2, header.rp2);
      EXPECT_EQ(ring->RP1, result.reset() ? header.rp1 : header.wp);
      EXPECT_EQ(ring->PortNumber, 514);
      if (result.reset()) TakeOverFifoHeader(*ring, 514);
      break;
    }
  }

  // The plain calls of the server and the receiver run on. A round of drains
  // repairs what the writer cannot, and the next line comes through whole.
  ReadFifoLog(*ring, log);
  ReadFifoDisp(*ring);
  ASSERT_TRUE(WriteFifo(kAfter, *ring));
  ReadFifoLog(*ring, log);
  EXPECT_EQ(ReadFifoDisp(*ring), kAfter);
  EXPECT_EQ(log, (stored ? kBefore : "") + kAfter);  // nothing the receiver did not store
  EXPECT_TRUE(InRange(ring->WP));
  EXPECT_EQ(ring->RP1, ring->WP);
  EXPECT_EQ(ring->RP2, ring->WP);
}

INSTANTIATE_TEST_SUITE_P(Headers, RingHeaderTest,
                         ::testing::Combine(::testing::ValuesIn(kHeaders),
                                            ::testing::Values(Op::Write, Op::DisplayDrain, Op::LogDrain, Op::PeekCommit,
                                                              Op::TakeOver, Op::LiveTakeOver)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_" + NameOf(std::get<1>(info.param));
                         });

// A ring left by a server that ended before its last flush, whose receiver
// was killed in the middle of a line.
struct LeftoverCase {
  const char* name;
  std::int32_t start;  // where the leftover lines begin (the log drain's place)
  std::string lines;   // whole lines still pending for the log file
  std::string torn;    // the start of a line the receiver never finished
  std::int32_t rp1;    // where the display stood
};

const LeftoverCase kLeftovers[] = {
    {"Empty", 4000, "", "", 4000},
    {"WholeLines", 4000, "one\r\ntwo\r\n", "", 4000},
    {"LinesAndTornTail", 4000, "one\r\ntwo\r\n", "thr", 4005},
    {"LinesAcrossEndAndTornTail", FIFO_SIZE - 7, "one\r\ntwo\r\n", "three\r", 3},
    {"OnlyTornTail", 4000, "", "torn line", 4000},
    {"DisplayPositionImpossible", 4000, "one\r\n", "t", -5},
};

void PrintTo(const LeftoverCase& c, std::ostream* os) { *os << c.name; }

class RingTakeOverTest : public ::testing::TestWithParam<LeftoverCase> {};

TEST_P(RingTakeOverTest, KeepsWholeLinesDropsTornTail) {
  const LeftoverCase& c = GetParam();
  const auto ring = std::make_unique<TMMFIFO>();
  ring->WP = ring->RP1 = ring->RP2 = c.start;
  ASSERT_TRUE(WriteFifo(c.lines + c.torn, *ring));
  ring->RP1 = c.rp1;

  const FifoTakeOver result = TakeOverFifoHeader(*ring, 6514);
  EXPECT_FALSE(result.reset());
  EXPECT_EQ(result.kept, static_cast<std::int32_t>(c.lines.size()));
  EXPECT_EQ(result.dropped, static_cast<std::int32_t>(c.torn.size()));
  EXPECT_EQ(ring->RP2, c.start);
  EXPECT_EQ(ring->WP, (c.start + result.kept) % FIFO_SIZE);
  EXPECT_EQ(ring->RP1, ring->WP);
  EXPECT_EQ(ring->PortNumber, 6514);

  // The new receiver's first line follows the kept ones and overwrites the tail.
  EXPECT_EQ(ReadFifoDisp(*ring), "");
  ASSERT_TRUE(WriteFifo("new\r\n", *ring));
  EXPECT_EQ(ReadFifoLog(*ring), c.lines + "new\r\n");
  EXPECT_EQ(ReadFifoDisp(*ring), "new\r\n");
}

INSTANTIATE_TEST_SUITE_P(Leftovers, RingTakeOverTest, ::testing::ValuesIn(kLeftovers),
                         [](const auto& info) { return std::string(info.param.name); });

// The ring of a receiver that still runs: everything pending stays, the
// line it may be writing past WP included, and only the display skips ahead.
TEST_P(RingTakeOverTest, LiveRingKeepsEveryPositionButTheDisplays) {
  const LeftoverCase& c = GetParam();
  const auto ring = std::make_unique<TMMFIFO>();
  ring->WP = ring->RP1 = ring->RP2 = c.start;
  ring->PortNumber = 514;
  ASSERT_TRUE(WriteFifo(c.lines, *ring));
  ring->RP1 = c.rp1;
  const std::int32_t wp = ring->WP;
  // The start of a line not yet published lies past WP.
  for (std::size_t i = 0; i < c.torn.size(); ++i) ring->Data[(wp + i) % FIFO_SIZE] = c.torn[i];

  const FifoTakeOver result = TakeOverLiveFifoHeader(*ring);
  EXPECT_FALSE(result.reset());
  EXPECT_EQ(result.kept, static_cast<std::int32_t>(c.lines.size()));
  EXPECT_EQ(result.dropped, 0);
  EXPECT_EQ(ring->RP2, c.start);
  EXPECT_EQ(ring->WP, wp);
  EXPECT_EQ(ring->RP1, wp);
  EXPECT_EQ(ring->PortNumber, 514);

  // The writer goes on where it was.
  EXPECT_EQ(ReadFifoDisp(*ring), "");
  ASSERT_TRUE(WriteFifo("new\r\n", *ring));
  EXPECT_EQ(ReadFifoLog(*ring), c.lines + "new\r\n");
  EXPECT_EQ(ReadFifoDisp(*ring), "new\r\n");
}

TEST(RingTakeOver, NewRingComesOutAsInitialised) {
  const auto ring = std::make_unique<TMMFIFO>();
  const FifoTakeOver result = TakeOverFifoHeader(*ring, 65536 + 7);
  EXPECT_FALSE(result.reset());
  EXPECT_EQ(result.kept, 0);
  EXPECT_EQ(result.dropped, 0);
  EXPECT_EQ(LoadFifoPositions(*ring).WP, 0);
  EXPECT_EQ(LoadFifoPositions(*ring).RP1, 0);
  EXPECT_EQ(LoadFifoPositions(*ring).RP2, 0);
  EXPECT_EQ(ring->PortNumber, 7);
}

TEST(RingTakeOver, BadBytesAmongLeftoversResetTheHeader) {
  const auto ring = std::make_unique<TMMFIFO>();
  ring->WP = ring->RP1 = ring->RP2 = 100;
  ASSERT_TRUE(WriteFifo("one\r\ntw\to\r\n", *ring));
  const FifoTakeOver result = TakeOverFifoHeader(*ring, 514);
  EXPECT_EQ(result.fault, FifoFault::NotLineText);
  EXPECT_TRUE(result.reset());
  EXPECT_EQ(ring->WP, 0);
  EXPECT_EQ(ring->RP1, 0);
  EXPECT_EQ(ring->RP2, 0);
  EXPECT_EQ(ReadFifoLog(*ring), "");
}

}  // namespace
