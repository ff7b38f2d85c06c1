#include <cerrno>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "error_check.h"
#include "ring_fixture.h"

namespace {

// Almost the whole ring pending for the log drain must be line text, as the
// receiver leaves it: the zeros of a new mapping would be taken for the sign
// of a broken header.
void FillWithText(TMMFIFO& ring) { std::memset(ring.Data, 'x', FIFO_SIZE); }

TEST_F(RingTest, EmptyDrainReturnsNothingAndKeepsPositions) {
  Place(1234, 1234, 1234);
  EXPECT_EQ(ReadFifoDisp(*ring_), "");
  EXPECT_EQ(ReadFifoLog(*ring_), "");
  EXPECT_EQ(ring_->RP1, 1234);
  EXPECT_EQ(ring_->RP2, 1234);
}

TEST_F(RingTest, BothReadersGetEveryLineIndependently) {
  ASSERT_TRUE(WriteFifo("one\r\n", *ring_));
  EXPECT_EQ(ReadFifoDisp(*ring_), "one\r\n");
  ASSERT_TRUE(WriteFifo("two\r\n", *ring_));
  EXPECT_EQ(ReadFifoDisp(*ring_), "two\r\n");
  EXPECT_EQ(ReadFifoLog(*ring_), "one\r\ntwo\r\n");
  EXPECT_EQ(ring_->WP, 10);
  EXPECT_EQ(ring_->RP1, 10);
  EXPECT_EQ(ring_->RP2, 10);
}

TEST_F(RingTest, DrainWrapsAroundTheEnd) {
  Place(5, 5, FIFO_SIZE - 10);
  const std::string tail = "0123456789";
  const std::string head = "abcde";
  tail.copy(reinterpret_cast<char*>(ring_->Data + FIFO_SIZE - 10), 10);
  head.copy(reinterpret_cast<char*>(ring_->Data), 5);
  EXPECT_EQ(ReadFifoLog(*ring_), tail + head);
  EXPECT_EQ(ring_->RP2, 5);
}

TEST_F(RingTest, LineWrittenAcrossTheEndComesBackWhole) {
  Place(FIFO_SIZE - 3, FIFO_SIZE - 3, FIFO_SIZE - 3);
  ASSERT_TRUE(WriteFifo("across\r\n", *ring_));
  EXPECT_EQ(ring_->WP, 5);
  EXPECT_EQ(ReadFifoDisp(*ring_), "across\r\n");
  EXPECT_EQ(ReadFifoLog(*ring_), "across\r\n");
}

TEST_F(RingTest, FullRingRefusesWholeLineAndTakesItAfterDrain) {
  // Ten free places: (RP2 - WP - 1 + FIFO_SIZE) mod FIFO_SIZE.
  FillWithText(*ring_);
  Place(89, 89, 100);
  EXPECT_FALSE(WriteFifo("eleven ch\r\n", *ring_));
  EXPECT_EQ(ring_->WP, 89);
  ASSERT_TRUE(WriteFifo("ten chars\n", *ring_));
  EXPECT_EQ(ring_->WP, 99);  // one place always stays free
  EXPECT_FALSE(WriteFifo("x", *ring_));

  std::string drained = ReadFifoLog(*ring_);
  EXPECT_EQ(drained.size(), FIFO_SIZE - 1u);  // everything from RP2 round to WP
  EXPECT_EQ(drained.substr(drained.size() - 10), "ten chars\n");
  EXPECT_TRUE(WriteFifo("eleven ch\r\n", *ring_));
  EXPECT_EQ(ReadFifoLog(*ring_), "eleven ch\r\n");
}

TEST_F(RingTest, EmptyLineIsAcceptedEvenWhenFull) {
  Place(99, 99, 100);
  EXPECT_TRUE(WriteFifo("", *ring_));
  EXPECT_EQ(ring_->WP, 99);
}

TEST_F(RingTest, FullTestLooksAtLogReaderOnly) {
  // The display drain has fallen behind; the writer laps it.
  Place(10, 20, 10);
  ASSERT_TRUE(WriteFifo(std::string(15, 'a'), *ring_));
  EXPECT_EQ(ring_->WP, 25);
  EXPECT_EQ(ReadFifoDisp(*ring_), "aaaaa");  // only the newest bytes past RP1
  Place(20, 20, 10);
  EXPECT_EQ(ReadFifoDisp(*ring_), "");  // WP exactly on RP1
}

// A view that keeps only its newest lines gets only those, with the line
// break before them when older bytes were skipped; RP1 passes everything.
struct NarrowViewCase {
  const char* name;
  std::int32_t start;  // where the pending lines begin
  int linesMax;
  std::string expected;
};

void PrintTo(const NarrowViewCase& c, std::ostream* os) { *os << c.name; }

class NarrowViewTest : public RingTest, public ::testing::WithParamInterface<NarrowViewCase> {};

TEST_P(NarrowViewTest, DisplayDrainCopiesOnlyTheNewestLines) {
  const NarrowViewCase& c = GetParam();
  Place(c.start, c.start, c.start);
  for (const char* line : {"one\r\n", "two\r\n", "three\r\n", "four\r\n"}) ASSERT_TRUE(WriteFifo(line, *ring_));
  std::string shown = "kept:";
  FifoFault fault = FifoFault::RP1OutOfRange;
  ReadFifoDisp(*ring_, shown, c.linesMax, fault);
  EXPECT_EQ(fault, FifoFault::None);
  EXPECT_EQ(shown, "kept:" + c.expected);
  EXPECT_EQ(ring_->RP1, ring_->WP);
  EXPECT_EQ(PendingLog(*ring_), 23);  // the log drain's bytes are all still there
}

INSTANTIATE_TEST_SUITE_P(
    Views, NarrowViewTest,
    ::testing::Values(NarrowViewCase{"TwoOfFour", 100, 2, "\nthree\r\nfour\r\n"},
                      NarrowViewCase{"OneOfFour", 100, 1, "\nfour\r\n"},
                      NarrowViewCase{"AsManyAsPending", 100, 4, "one\r\ntwo\r\nthree\r\nfour\r\n"},
                      NarrowViewCase{"MoreThanPending", 100, 100, "one\r\ntwo\r\nthree\r\nfour\r\n"},
                      NarrowViewCase{"Every", 100, kAllDisplayLines, "one\r\ntwo\r\nthree\r\nfour\r\n"},
                      NarrowViewCase{"None", 100, 0, ""},
                      // "two\r\n" ends at the end of Data: the break kept is its LF.
                      NarrowViewCase{"BreakAtTheEndOfData", FIFO_SIZE - 10, 2, "\nthree\r\nfour\r\n"},
                      NarrowViewCase{"LinesAcrossTheEnd", FIFO_SIZE - 12, 2, "\nthree\r\nfour\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RingTest, NarrowViewOfLongLinesLooksFurtherBackUntilItHasThem) {
  // Lines far longer than the drain first looks back for, across the end.
  Place(FIFO_SIZE - 20'000, FIFO_SIZE - 20'000, FIFO_SIZE - 20'000);
  std::string newest;
  for (int k = 0; k < 50; ++k) {
    const std::string line = std::to_string(k) + std::string(1000 + k, static_cast<char>('a' + k % 26)) + "\r\n";
    ASSERT_TRUE(WriteFifo(line, *ring_));
    if (k >= 40) newest += line;
  }
  std::string shown;
  FifoFault fault = FifoFault::None;
  ReadFifoDisp(*ring_, shown, 10, fault);
  EXPECT_EQ(shown, "\n" + newest);
  EXPECT_EQ(ring_->RP1, ring_->WP);
}

TEST_F(RingTest, PeekedBytesStayTakenUntilCommitted) {
  // Ten free places; the log reader peeks the pending bytes but has not
  // written them yet, so they must keep their places.
  FillWithText(*ring_);
  Place(89, 89, 100);
  ASSERT_TRUE(WriteFifo("ten chars\n", *ring_));
  const std::string peeked = TextOf(PeekFifoLog(*ring_));
  EXPECT_EQ(peeked.size(), FIFO_SIZE - 1u);
  EXPECT_EQ(peeked.substr(peeked.size() - 10), "ten chars\n");
  EXPECT_EQ(ring_->RP2, 100);
  EXPECT_FALSE(WriteFifo("x", *ring_));  // still full

  // A commit of part of them frees exactly that part, and the next peek
  // starts with the first byte not committed.
  CommitFifoLog(*ring_, FIFO_SIZE - 6);
  EXPECT_EQ(ring_->RP2, 94);
  EXPECT_EQ(TextOf(PeekFifoLog(*ring_)), "hars\n");
  EXPECT_TRUE(WriteFifo("x", *ring_));
}

TEST_F(RingTest, PeekWrapsAroundAndCommitNeverPassesWriter) {
  Place(5, 5, FIFO_SIZE - 10);
  const std::string tail = "0123456789";
  const std::string head = "abcde";
  tail.copy(reinterpret_cast<char*>(ring_->Data + FIFO_SIZE - 10), 10);
  head.copy(reinterpret_cast<char*>(ring_->Data), 5);
  // In place: up to the end of Data, then from its start.
  const FifoLogBytes peeked = PeekFifoLog(*ring_);
  EXPECT_EQ(peeked.first, tail);
  EXPECT_EQ(peeked.second, head);
  EXPECT_EQ(static_cast<const void*>(peeked.second.data()), static_cast<const void*>(ring_->Data));
  CommitFifoLog(*ring_, 12);
  EXPECT_EQ(ring_->RP2, 2);
  CommitFifoLog(*ring_, 1000);  // more than is pending stops at WP
  EXPECT_EQ(ring_->RP2, 5);
  CommitFifoLog(*ring_, -3);
  EXPECT_EQ(ring_->RP2, 5);
  EXPECT_EQ(PeekFifoLog(*ring_).size(), 0u);
}

// A reader of its own walks only the bytes RP2 still holds (from RP2 to WP,
// here across the end of Data), never moves a position of the header, and
// starts again at WP from any place outside them.
TEST_F(RingTest, PrivateReaderPeeksOnlyWhatTheLogDrainHolds) {
  Place(5, 5, FIFO_SIZE - 10);
  const std::string tail = "0123456789";
  const std::string head = "abcde";
  tail.copy(reinterpret_cast<char*>(ring_->Data + FIFO_SIZE - 10), 10);
  head.copy(reinterpret_cast<char*>(ring_->Data), 5);
  struct Case {
    std::int32_t position;
    std::string first;
    std::string second;
    std::int32_t after;  // the position afterwards
  };
  const Case cases[] = {
      {FIFO_SIZE - 10, tail, head, FIFO_SIZE - 10},  // at RP2: all of it
      {FIFO_SIZE - 3, "789", head, FIFO_SIZE - 3},   // between, before the end
      {2, "cde", "", 2},                             // between, after the end
      {5, "", "", 5},                                // at WP: nothing new
      {6, "", "", 5},                                // beyond WP: not the receiver's bytes yet
      {FIFO_SIZE - 11, "", "", 5},                   // behind RP2: passed, perhaps overwritten
      {-1, "", "", 5},
      {FIFO_SIZE, "", "", 5},
  };
  for (const Case& c : cases) {
    std::int32_t position = c.position;
    FifoFault fault = FifoFault::WPOutOfRange;
    const FifoLogBytes bytes = PeekFifoFrom(*ring_, position, fault);
    EXPECT_EQ(bytes.first, c.first) << c.position;
    EXPECT_EQ(bytes.second, c.second) << c.position;
    EXPECT_EQ(position, c.after) << c.position;
    EXPECT_EQ(fault, FifoFault::None) << c.position;
  }
  const FifoPositions positions = LoadFifoPositions(*ring_);
  EXPECT_EQ(positions.WP, 5);
  EXPECT_EQ(positions.RP1, 5);
  EXPECT_EQ(positions.RP2, FIFO_SIZE - 10);
  EXPECT_EQ(NextFifoPosition(FIFO_SIZE - 3, 8), 5);

  // An impossible header gives nothing and leaves the reader's place.
  std::int32_t position = 2;
  FifoFault fault = FifoFault::None;
  ring_->WP = FIFO_SIZE;
  EXPECT_EQ(PeekFifoFrom(*ring_, position, fault).size(), 0u);
  EXPECT_EQ(fault, FifoFault::WPOutOfRange);
  ring_->WP = 5;
  ring_->RP2 = -7;
  EXPECT_EQ(PeekFifoFrom(*ring_, position, fault).size(), 0u);
  EXPECT_EQ(fault, FifoFault::RP2OutOfRange);
  EXPECT_EQ(position, 2);
  // Bytes that are not line text: nothing, and the reader goes on at WP.
  ring_->RP2 = FIFO_SIZE - 10;
  ring_->Data[3] = 0;
  EXPECT_EQ(PeekFifoFrom(*ring_, position, fault).size(), 0u);
  EXPECT_EQ(fault, FifoFault::NotLineText);
  EXPECT_EQ(position, 5);
}

TEST_F(RingTest, PositionsAreLoadedAsTheyStand) {
  Place(30, 20, 10);
  const FifoPositions p = LoadFifoPositions(*ring_);
  EXPECT_EQ(p.WP, 30);
  EXPECT_EQ(p.RP1, 20);
  EXPECT_EQ(p.RP2, 10);
}

TEST_F(RingTest, PortNumberKeepsLowSixteenBits) {
  InitFifoHeader(*ring_, 65536 + 7);
  EXPECT_EQ(ring_->PortNumber, 7);
  InitFifoHeader(*ring_, 514);
  EXPECT_EQ(ring_->PortNumber, 514);
}

TEST_F(RingTest, ReceiverSeesServerBytesAndChangesNothing) {
  InitFifoHeader(*ring_, 6514);
  ASSERT_TRUE(WriteFifo("before\r\n", *ring_));

  platform::FileMapping receiverMapping;
  platform::MappedView receiverView;
  ASSERT_TRUE(Succeeded(OpenFifoMapping(receiverMapping)));
  ASSERT_TRUE(Succeeded(MapFifoView(receiverMapping, receiverView)));
  TMMFIFO* receiverRing = FifoOf(receiverView);
  ASSERT_NE(receiverRing, ring_);  // a second view of the same memory
  EXPECT_EQ(receiverRing->PortNumber, 6514);
  EXPECT_EQ(receiverRing->WP, 8);

  ASSERT_TRUE(WriteFifo("after\r\n", *receiverRing));
  EXPECT_EQ(ReadFifoLog(*ring_), "before\r\nafter\r\n");
}

TEST_F(RingTest, NewServerReusesLeftoverMappingAndResetsIt) {
  Place(77, 55, 33);
  platform::FileMapping second;
  platform::MappedView secondView;
  ASSERT_TRUE(Succeeded(CreateFifoMapping(second)));
  ASSERT_TRUE(Succeeded(MapFifoView(second, secondView)));
  EXPECT_EQ(FifoOf(secondView)->WP, 77);  // the same memory
  InitFifoHeader(*FifoOf(secondView), 514);
  EXPECT_EQ(ring_->WP, 0);
  EXPECT_EQ(ring_->RP1, 0);
  EXPECT_EQ(ring_->RP2, 0);
}

TEST_F(RingTest, OpenFailsOnceNameIsRemoved) {
  ASSERT_TRUE(Succeeded(RemoveFifoMapping()));
  platform::FileMapping receiverMapping;
  EXPECT_EQ(OpenFifoMapping(receiverMapping).code(), ENOENT);
  // The server's own view lives on until it is unmapped.
  EXPECT_TRUE(WriteFifo("still mapped\r\n", *ring_));
  EXPECT_EQ(RemoveFifoMapping().code(), ENOENT);
}

TEST_F(RingTest, TooSmallMappingIsRefused) {
  platform::FileMapping small;
  ASSERT_TRUE(Succeeded(small.Create("NotARing", 100)));
  platform::MappedView view;
  EXPECT_EQ(MapFifoView(small, view).code(), EINVAL);
  EXPECT_EQ(FifoOf(view), nullptr);
  EXPECT_TRUE(Succeeded(platform::UnlinkFileMapping("NotARing")));
}

}  // namespace
