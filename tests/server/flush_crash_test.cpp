// The real veltrad ended at each step of a log flush (through its seam,
// VELTRAD_KILL_IN_FLUSH, as a kill there would end it) while it writes a
// ring of numbered lines of two days into their two day files; the next
// veltrad takes the ring over. Every line must then be in the file of its
// day once, whole and in order: nothing written twice, nothing missing, no
// line cut.
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include <QProcess>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/ring/fifo_mapping.h"
#include "common/spool/spool_files.h"
#include "error_check.h"
#include "scoped_env.h"
#include "server/logfiles/log_files.h"
#include "server_program_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace server_program;

// Lines 0 to kLines - 1, the first half on one day and the rest on the
// next; lines of different lengths, so that half a piece ends inside a
// line. More than the megabyte that makes a tick flush at once, each day's
// less than a piece (one write each).
constexpr int kLines = 6000;

std::string DayLine(int n) {
  char head[64];
  const bool first = n < kLines / 2;
  std::snprintf(head, sizeof head, "%s %02d:%02d:%02d.000 127.0.0.1(514) n=%06d ", first ? "2026-12-30" : "2026-12-31",
                23 * (first ? 1 : 0), n / 60 % 60, n % 60, n);
  return head + std::string(100 + static_cast<std::size_t>(n % 97), static_cast<char>('a' + n % 26)) + "\r\n";
}

std::string DayText(int from, int to) {
  std::string text;
  for (int n = from; n < to; ++n) text += DayLine(n);
  return text;
}

struct KillCase {
  const char* name;
  const char* step;  // VELTRAD_KILL_IN_FLUSH
  bool skips;        // the next server finds bytes of the piece in the files
};

void PrintTo(const KillCase& kill, std::ostream* out) { *out << kill.name; }

class FlushKillTest : public ServerProgramTest, public ::testing::WithParamInterface<KillCase> {};

TEST_P(FlushKillTest, ServerEndedInAFlushLeavesEveryLineOnceInItsDaysFile) {
  {
    // What an earlier server left: the lines wait behind RP2.
    platform::FileMapping old;
    platform::MappedView view;
    ASSERT_TRUE(Succeeded(CreateFifoMapping(old)));
    ASSERT_TRUE(Succeeded(MapFifoView(old, view)));
    InitFifoHeader(*FifoOf(view), port_);
    for (int n = 0; n < kLines; ++n) ASSERT_TRUE(WriteFifo(DayLine(n), *FifoOf(view)));
  }
  WriteIni("");
  {
    const ScopedEnv kill(server::kFlushKillVariable, GetParam().step);
    Start(server_process_);
  }
  ASSERT_TRUE(PumpUntil([&] { return server_process_.state() == QProcess::NotRunning; })) << Stderr();
  ASSERT_EQ(server_process_.exitCode(), server::kFlushKillExit) << Stderr();

  // The next server takes over the receiver the killed one left, or starts
  // its own when the kill came before it ran.
  const std::vector<int> oldReceiver = ProcessesOf(receiver_);
  QProcess next;
  Start(next);
  ASSERT_TRUE(PumpUntil([&] {
    const std::vector<int> now = ProcessesOf(receiver_);
    const bool taken = Stderr().find("took over the veltrad_rp") != std::string::npos;
    return now.size() == 1 && (now != oldReceiver || taken) && UdpPortBound(port_);
  })) << Stderr();
  EXPECT_EQ(Terminate(next), 0);

  EXPECT_EQ(ReadFile((logs_ / "log-2026-12-30.log").string()), DayText(0, kLines / 2));
  EXPECT_EQ(ReadFile((logs_ / "log-2026-12-31.log").string()), DayText(kLines / 2, kLines));
  EXPECT_EQ(LogLines().size(), static_cast<std::size_t>(kLines)) << "lines in other files";
  EXPECT_EQ(Stderr().find(" bytes of lines that the log files held already") != std::string::npos, GetParam().skips)
      << Stderr();
  EXPECT_EQ(Stderr().find("written again"), Stderr().rfind("written again")) << "said more than once";
  EXPECT_FALSE(fs::exists(RuntimeDir() + "/flush-journal.ring"));
}

INSTANTIATE_TEST_SUITE_P(Step, FlushKillTest,
                         ::testing::Values(KillCase{"AfterTheJournal", "journalled", false},
                                           KillCase{"InTheFirstFilesWrite", "half-written", true},
                                           KillCase{"AfterTheFirstFilesWrite", "written", true},
                                           KillCase{"AfterTheFirstCommit", "committed", false},
                                           KillCase{"AfterTheSecondJournal", "journalled:2", false},
                                           KillCase{"InTheSecondFilesWrite", "half-written:2", true},
                                           KillCase{"AfterAllWrites", "all-written", true},
                                           KillCase{"AfterTheLastCommit", "committed:2", false}),
                         [](const ::testing::TestParamInfo<KillCase>& info) { return info.param.name; });

// The same for a piece of the overflow spool that the killed server was
// writing: its record stays until the piece is removed, so the next server
// goes on in the piece from what the files hold (whatever the ring).
class SpoolPieceKillTest : public FlushKillTest {};

TEST_P(SpoolPieceKillTest, ServerEndedInASpoolPieceLeavesEveryLineOnceInItsDaysFile) {
  const std::string spoolFolder = (bin_ / "spool").string();
  ASSERT_TRUE(Succeeded(spool::PrepareFolder(spoolFolder)));
  const std::string piece = spoolFolder + "/" + spool::PieceName(1);
  WriteFile(piece, DayText(0, kLines));
  ASSERT_EQ(chmod(piece.c_str(), 0600), 0);
  WriteIni("");
  {
    const ScopedEnv kill(server::kFlushKillVariable, GetParam().step);
    Start(server_process_);
  }
  ASSERT_TRUE(PumpUntil([&] { return server_process_.state() == QProcess::NotRunning; })) << Stderr();
  ASSERT_EQ(server_process_.exitCode(), server::kFlushKillExit) << Stderr();

  QProcess next;
  Start(next);
  ASSERT_TRUE(PumpUntil([&] { return !fs::exists(piece) && LogLines().size() >= static_cast<std::size_t>(kLines); }))
      << Stderr();
  EXPECT_EQ(Terminate(next), 0);

  EXPECT_EQ(ReadFile((logs_ / "log-2026-12-30.log").string()), DayText(0, kLines / 2));
  EXPECT_EQ(ReadFile((logs_ / "log-2026-12-31.log").string()), DayText(kLines / 2, kLines));
  EXPECT_EQ(LogLines().size(), static_cast<std::size_t>(kLines)) << "lines in other files";
  EXPECT_EQ(Stderr().find("of the overflow spool's lines that the log files held already") != std::string::npos,
            GetParam().skips)
      << Stderr();
  EXPECT_FALSE(fs::exists(RuntimeDir() + "/flush-journal.ring"));
}

// A spool piece's record is not done at its commit (only its removal ends
// it), so from the first write's end on the files hold bytes of it.
INSTANTIATE_TEST_SUITE_P(Step, SpoolPieceKillTest,
                         ::testing::Values(KillCase{"AfterTheJournal", "journalled", false},
                                           KillCase{"InTheFirstFilesWrite", "half-written", true},
                                           KillCase{"AfterTheFirstFilesWrite", "written", true},
                                           KillCase{"AfterTheFirstCommit", "committed", true},
                                           KillCase{"AfterTheSecondJournal", "journalled:2", false},
                                           KillCase{"InTheSecondFilesWrite", "half-written:2", true},
                                           KillCase{"AfterAllWrites", "all-written", true},
                                           KillCase{"AfterTheLastCommit", "committed:2", true}),
                         [](const ::testing::TestParamInfo<KillCase>& info) { return info.param.name; });

}  // namespace
