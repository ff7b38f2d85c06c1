/*
 * Runs a SpoolWriter against real files in a temporary folder and plays the server's part itself,
 * by listing, reading and removing pieces. Appended lines gather in an open piece, which is
 * published as a closed one when its size, its age, CloseSoon or the writer's end asks for it, or
 * is handed back through TakeBack. The writer works beside the test, so results on disk are polled
 * with WaitUntil rather than expected right after a call. Closed pieces count towards the bound
 * until they are removed.
 */
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/spool/spool_files.h"
#include "common/spool/spool_writer.h"
#include "tests/support/file_text.h"
#include "tests/support/planted.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

namespace {

using spool::PieceFile;
using spool::SpoolWriter;

// With a one-digit number the line is 48 bytes long, with two digits 49; the size and bound checks
// below rest on this.
std::string Line(int n) { return "2027-01-02 10:00:00.000 127.0.0.1 (514) line " + std::to_string(n) + "\r\n"; }

std::vector<PieceFile> Pieces(const std::string& folder, std::string_view suffix = spool::kPieceSuffix) {
  std::vector<PieceFile> pieces;
  const platform::Error err = spool::ListPieces(folder, pieces, suffix);
  EXPECT_TRUE(err.ok() || err.code() == ENOENT) << err.Describe();  // made by the first write
  return pieces;
}

// Every closed piece's bytes, in the order of their numbers.
std::string ClosedText(const std::string& folder) {
  std::string all;
  for (const PieceFile& piece : Pieces(folder)) {
    std::string content;
    EXPECT_TRUE(spool::ReadPiece(folder, piece.number, content).ok());
    all += content;
  }
  return all;
}

class SpoolTest : public ::testing::Test {
 protected:
  // A piece of 300 bytes has room for six lines of 49 bytes (294), and the short age closes a
  // smaller one without a long wait.
  SpoolWriter::Options Options(std::uint64_t bound = 1 << 20) {
    return {.folder = folder_,
            .bound = bound,
            .pieceBytes = 300,
            .pieceAge = std::chrono::milliseconds(30),
            .scanInterval = std::chrono::milliseconds(5)};
  }
  TempDir dir_;
  const std::string folder_ = dir_.file("state/spool");
};

TEST_F(SpoolTest, ClosedPiecesHoldEveryLineInOrderAndTheOpenPieceIsPublishedAtTheEnd) {
  std::string sent;
  {
    SpoolWriter writer(Options());
    ASSERT_TRUE(writer.Open().ok());
    EXPECT_FALSE(writer.Waiting());
    // Unused, the spool leaves no trace: its folder comes with the first line.
    EXPECT_FALSE(std::filesystem::exists(folder_));
    for (int i = 0; i < 40; ++i) {
      ASSERT_TRUE(writer.Append(Line(i)));
      sent += Line(i);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));  // lines that come over a while
    }
    // Pieces close at their size and at their age.
    ASSERT_TRUE(WaitUntil([&] { return ClosedText(folder_) == sent; }));
    // Forty lines are 10 * 48 + 30 * 49 = 1950 bytes, more than six times the size set for a
    // piece.
    EXPECT_GT(Pieces(folder_).size(), 1u);
    EXPECT_TRUE(Pieces(folder_, spool::kOpenSuffix).empty());
    EXPECT_EQ(writer.BytesInUse(), sent.size());
    for (int i = 40; i < 42; ++i) {
      ASSERT_TRUE(writer.Append(Line(i)));
      sent += Line(i);
    }
  }
  // The writer's end closes what it held.
  EXPECT_EQ(ClosedText(folder_), sent);
  struct stat st {};
  ASSERT_EQ(stat(folder_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  const std::string first = folder_ + "/" + spool::PieceName(Pieces(folder_).front().number);
  ASSERT_EQ(stat(first.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(SpoolTest, OpenPiecesLeftBehindAreAdoptedWithTheirWholeLinesOnly) {
  std::filesystem::create_directories(folder_);
  // Set to 0700 outright, because the umask may leave group bits, and Open refuses a folder that
  // the group can read.
  std::filesystem::permissions(folder_, std::filesystem::perms::owner_all);
  WriteFile(folder_ + "/" + spool::PieceName(5), Line(1));
  // The cut tail has no line end, so only the first 96 bytes are kept, under the same number 7.
  WriteFile(folder_ + "/" + spool::PieceName(7, spool::kOpenSuffix), Line(2) + Line(3) + "2027-01-02 10:00:00.000 cut");
  WriteFile(folder_ + "/" + spool::PieceName(9, spool::kOpenSuffix), "2027-01-02 only a cut line");
  WriteFile(folder_ + "/notes.txt", "not a piece\n");
  SpoolWriter writer(Options());
  ASSERT_TRUE(writer.Open().ok());
  EXPECT_TRUE(writer.Waiting());
  EXPECT_EQ(Pieces(folder_), (std::vector<PieceFile>{{5, Line(1).size()}, {7, (Line(2) + Line(3)).size()}}));
  EXPECT_TRUE(Pieces(folder_, spool::kOpenSuffix).empty());
  // New lines come after every number found, also the removed one's.
  ASSERT_TRUE(writer.Append(Line(4)));
  ASSERT_TRUE(WaitUntil([&] { return Pieces(folder_).size() == 3; }));
  EXPECT_EQ(Pieces(folder_).back().number, 10u);
  EXPECT_EQ(ClosedText(folder_), Line(1) + Line(2) + Line(3) + Line(4));
  EXPECT_TRUE(std::filesystem::exists(folder_ + "/notes.txt"));
}

TEST_F(SpoolTest, AFolderThatIsALinkOpenOrAnothersIsRefused) {
  // The link leads to a folder that would pass by itself, so ELOOP can only come from the link.
  std::filesystem::create_directories(dir_.file("real"));
  std::filesystem::permissions(dir_.file("real"), std::filesystem::perms::owner_all);
  std::filesystem::create_symlink(dir_.file("real"), dir_.file("link"));
  WriteFile(dir_.file("file"), "x");
  std::filesystem::create_directories(dir_.file("open"));
  std::filesystem::permissions(dir_.file("open"), std::filesystem::perms::owner_all |
                                                      std::filesystem::perms::group_read |
                                                      std::filesystem::perms::group_exec);
  struct Case {
    std::string name;
    int error;
  };
  std::vector<Case> cases = {{"link", ELOOP}, {"file", ENOTDIR}, {"open", EPERM}};
  // Giving a folder away takes privileges, so this case is added only where OtherUser names a
  // user. The mode is 0700, which leaves the owner as the reason for EPERM.
  if (const std::optional<uid_t> nobody = OtherUser()) {
    std::filesystem::create_directories(dir_.file("theirs"));
    std::filesystem::permissions(dir_.file("theirs"), std::filesystem::perms::owner_all);
    ASSERT_EQ(chown(dir_.file("theirs").c_str(), *nobody, static_cast<gid_t>(-1)), 0);
    cases.push_back({"theirs", EPERM});
  }
  for (const Case& c : cases) {
    SpoolWriter writer({.folder = dir_.file(c.name), .bound = 1 << 20});
    EXPECT_EQ(writer.Open().code(), c.error) << c.name;
    EXPECT_EQ(writer.Error(), c.error) << c.name;
    EXPECT_FALSE(writer.Append(Line(1))) << c.name;
  }
  // Reached by its own path the same folder is accepted, and it is empty because the refused
  // writer put nothing through the link.
  EXPECT_TRUE(spool::PrepareFolder(dir_.file("real")).ok());
  EXPECT_TRUE(std::filesystem::is_empty(dir_.file("real")));
}

TEST_F(SpoolTest, TheBoundRefusesLinesUntilTheServerRemovesPieces) {
  const std::uint64_t bound = 5 * Line(0).size();
  SpoolWriter writer(Options(bound));
  ASSERT_TRUE(writer.Open().ok());
  int taken = 0;
  while (writer.Append(Line(taken))) ++taken;
  EXPECT_EQ(taken, 5);
  EXPECT_EQ(writer.BytesInUse(), bound);
  ASSERT_TRUE(WaitUntil([&] { return ClosedText(folder_).size() == bound; }));
  EXPECT_FALSE(writer.Append(Line(99)));
  // Closing the pieces freed no room; only their removal does, and the writer notices that in its
  // own time, hence the wait that follows.
  for (const PieceFile& piece : Pieces(folder_)) ASSERT_TRUE(spool::RemovePiece(folder_, piece.number).ok());
  ASSERT_TRUE(WaitUntil([&] { return writer.BytesInUse() == 0; }));
  EXPECT_TRUE(writer.Append(Line(5)));
}

TEST_F(SpoolTest, TakeBackWaitsForTheClosedPiecesAndThenHandsOverTheOpenOne) {
  // Neither size nor age closes a piece here, so the first closes through CloseSoon alone and the
  // second stays open until TakeBack.
  SpoolWriter writer({.folder = folder_,
                      .bound = 1 << 20,
                      .pieceBytes = 1 << 20,
                      .pieceAge = std::chrono::hours(1),
                      .scanInterval = std::chrono::milliseconds(5)});
  ASSERT_TRUE(writer.Open().ok());
  ASSERT_TRUE(writer.Append(Line(1)));
  writer.CloseSoon();
  ASSERT_TRUE(WaitUntil([&] { return Pieces(folder_).size() == 1; }));
  ASSERT_TRUE(writer.Append(Line(2)));
  ASSERT_TRUE(WaitUntil([&] { return Pieces(folder_, spool::kOpenSuffix).size() == 1; }));
  std::string taken;
  const auto toRing = [&](std::string_view bytes) { taken += bytes; };
  EXPECT_FALSE(writer.TakeBack(1 << 20, toRing));  // piece 1 still waits
  ASSERT_TRUE(spool::RemovePiece(folder_, Pieces(folder_).front().number).ok());
  ASSERT_TRUE(WaitUntil([&] { return writer.BytesInUse() == Line(2).size(); }));
  // Room for 47 bytes against a piece of 48: it is handed over whole or not at all.
  EXPECT_FALSE(writer.TakeBack(Line(2).size() - 1, toRing));  // no room for the open piece
  EXPECT_TRUE(taken.empty());
  EXPECT_TRUE(writer.TakeBack(Line(2).size(), toRing));
  EXPECT_EQ(taken, Line(2));
  EXPECT_FALSE(writer.Waiting());
  EXPECT_TRUE(Pieces(folder_, spool::kOpenSuffix).empty());
  EXPECT_TRUE(writer.TakeBack(0, toRing));  // nothing left: the ring goes on
  EXPECT_EQ(taken, Line(2));
}

TEST_F(SpoolTest, APieceTheRingCouldTakeStaysOpenWhileLinesComeAndClosesWhenTheyStop) {
  SpoolWriter writer(Options());  // pieces of 300 bytes, 30 ms old
  ASSERT_TRUE(writer.Open().ok());
  std::string sent;
  // Past a piece's age several times over and past its size ten times, however
  // slowly this machine runs the loop.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(150);
  for (int i = 0; std::chrono::steady_clock::now() < until || sent.size() <= 3000; ++i) {
    ASSERT_TRUE(writer.Append(Line(i), 1 << 20));
    sent += Line(i);
    // The pause must stay well below the 30 ms age, as a longer gap counts as lines having stopped
    // and closes the piece.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Far past a piece's size and age, but the ring could take it all: still open.
  EXPECT_TRUE(Pieces(folder_).empty());
  std::string taken;
  EXPECT_TRUE(writer.TakeBack(1 << 20, [&](std::string_view bytes) { taken += bytes; }));
  EXPECT_EQ(taken, sent);
  // Lines that stop are closed after a piece's age, ring or not.
  ASSERT_TRUE(writer.Append(Line(1), 1 << 20));
  ASSERT_TRUE(WaitUntil([&] { return ClosedText(folder_) == Line(1); }));
}

TEST(SpoolNames, PieceNamesSortByNumber) {
  // Twenty digits hold the largest 64-bit number, and the leading zeros make the order of names
  // that of the numbers.
  EXPECT_EQ(spool::PieceName(42), "00000000000000000042.piece");
  EXPECT_EQ(spool::PieceNumber("00000000000000000042.piece"), 42u);
  EXPECT_EQ(spool::PieceNumber("18446744073709551615.open", spool::kOpenSuffix), UINT64_MAX);
  // In turn: one digit too few, the wrong suffix, a letter among the digits, a number above
  // UINT64_MAX, and text after the suffix.
  for (const char* name : {"0000000000000000042.piece", "00000000000000000042.open", "0000000000000000004x.piece",
                           "99999999999999999999.piece", "00000000000000000042.piece.tmp"}) {
    EXPECT_FALSE(spool::PieceNumber(name)) << name;
  }
}

}  // namespace
