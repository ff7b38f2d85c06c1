// The read-only viewer of another veltrad's log folder (FolderViewer), over
// real day files and a real status file: it follows the newest day and a
// new day's file as lines are appended, counts them for its statistics,
// shows the status file as it changes, goes stale and goes away, checks them
// against the alert rules of the user's ini file, and writes
// nothing into the folder (made 0555 with 0444 files), whatever is done in
// it; a link or FIFO named like a day file is never opened.
#include "server/forms/folder_viewer.h"

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QTreeWidget>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "file_text.h"
#include "gzip_text.h"
#include "pump_until.h"
#include "scoped_env.h"
#include "server/alerts/alert_rules.h"
#include "server/forms/history_form.h"
#include "server/forms/status_field.h"
#include "server/history/history_model.h"
#include "server/view/status_file.h"
#include "temp_dir.h"

using namespace server;
namespace fs = std::filesystem;

namespace {

std::string Line(const char* day, int n) {
  return std::string(day) + " 10:00:" + (n < 10 ? "0" : "") + std::to_string(n) + ".000 192.0.2.1(514) <13>line " +
         std::to_string(n) + "\r\n";
}

// What the folder holds, as the viewer must leave it: each entry's kind,
// mode, size and time, and the folder's own time.
using Listing = std::map<std::string, std::tuple<int, unsigned, std::uintmax_t, std::int64_t>>;

Listing Snapshot(const fs::path& folder) {
  Listing listing;
  auto stamp = [](const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(lstat(p.c_str(), &st), 0) << p;
    return std::make_tuple(static_cast<int>(st.st_mode & S_IFMT), static_cast<unsigned>(st.st_mode & 07777),
                           static_cast<std::uintmax_t>(st.st_size),
                           static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec);
  };
  listing["."] = stamp(folder);
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    listing[entry.path().filename().string()] = stamp(entry.path());
  }
  return listing;
}

class FolderViewerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile(folder_.file("log-2027-01-01.log"), Line("2027-01-01", 1));
    WriteFile(folder_.file("log-2027-01-02.log"), Line("2027-01-02", 1) + Line("2027-01-02", 2));
    for (const char* day : {"log-2027-01-01.log", "log-2027-01-02.log"}) {
      ASSERT_EQ(chmod(folder_.file(day).c_str(), 0444), 0);
    }
    ASSERT_EQ(chmod(folder_.path().c_str(), 0555), 0);
  }
  void TearDown() override {
    viewer_.reset();
    chmod(folder_.path().c_str(), 0755);
  }

  FolderViewer& Open() {
    viewer_ = std::make_unique<FolderViewer>(folder_.path().string(), status_);
    viewer_->resize(1100, 650);
    viewer_->show();
    return *viewer_;
  }
  // Appends as the service does, which may write where the viewer may not.
  void Append(const std::string& name, const std::string& text) {
    const std::string path = folder_.file(name);
    chmod(folder_.path().c_str(), 0755);
    chmod(path.c_str(), 0644);
    std::ofstream(path, std::ios::binary | std::ios::app) << text;
    chmod(path.c_str(), 0444);
    chmod(folder_.path().c_str(), 0555);
  }
  std::uint64_t Rows() const { return viewer_->History->Model()->Size(); }
  std::string Row(std::uint64_t p) const { return std::string(viewer_->History->Model()->TextAt(p)); }
  QString Service() const { return viewer_->StatusService->text(); }

  TempDir folder_;
  TempDir elsewhere_;
  TempDir cache_;
  ScopedEnv cacheHome_{"XDG_CACHE_HOME", cache_.path().string()};
  std::string status_ = elsewhere_.file("status");
  std::unique_ptr<FolderViewer> viewer_;
};

TEST_F(FolderViewerTest, TheNewestDayAndANewDayAreFollowedAndTheirNewLinesCounted) {
  Open();
  EXPECT_TRUE(viewer_->History->FollowCheck->isChecked());
  ASSERT_TRUE(PumpUntil([&] { return Rows() == 2; })) << Rows();
  EXPECT_EQ(Row(1), Line("2027-01-02", 2));
  // The lines there before the viewer came are not counted as arriving.
  EXPECT_EQ(viewer_->Tally().Stats().Lines(), 0u);

  Append("log-2027-01-02.log", Line("2027-01-02", 3) + Line("2027-01-02", 4));
  ASSERT_TRUE(PumpUntil([&] { return Rows() == 4; })) << Rows();
  EXPECT_EQ(Row(3), Line("2027-01-02", 4));
  ASSERT_TRUE(PumpUntil([&] { return viewer_->Tally().Stats().Lines() == 2; }));

  // Midnight: the service starts the next day's file, which is followed
  // from its first line.
  Append("log-2027-01-03.log", Line("2027-01-03", 1));
  auto* days = viewer_->History->findChild<QTreeWidget*>(QStringLiteral("DaysList"));
  ASSERT_TRUE(PumpUntil([&] { return days->topLevelItemCount() == 3 && Rows() == 1; })) << Rows();
  EXPECT_EQ(Row(0), Line("2027-01-03", 1));
  EXPECT_TRUE(days->topLevelItem(0)->isSelected());
  Append("log-2027-01-03.log", Line("2027-01-03", 2));
  ASSERT_TRUE(PumpUntil([&] { return Rows() == 2; })) << Rows();
  ASSERT_TRUE(PumpUntil([&] { return viewer_->Tally().Stats().Lines() == 4; })) << viewer_->Tally().Stats().Lines();
  EXPECT_TRUE(Service().startsWith(QStringLiteral("no status"))) << Service().toStdString();
}

TEST_F(FolderViewerTest, TheAlertRulesCheckOnlyTheLinesThatArrive) {
  const std::string ini = elsewhere_.file("veltrad.ini");
  const std::string matches = elsewhere_.file("matches.log");
  const AlertRule rule{.name = "disk", .filter = "\"disk error\"", .actions = kAlertWriteFile, .file = matches};
  ASSERT_TRUE(WriteAlertRules({rule}, ini).ok());
  const std::string before = "2027-01-02 09:00:00.000 192.0.2.1(514) <11>disk error on sda\r\n";
  const std::string after = "2027-01-02 11:00:00.000 192.0.2.1(514) <11>disk error on sdb\r\n";
  Append("log-2027-01-02.log", before);
  viewer_ = std::make_unique<FolderViewer>(folder_.path().string(), status_, ini);
  viewer_->show();
  ASSERT_TRUE(viewer_->Alerts().Active());
  ASSERT_TRUE(PumpUntil([&] { return Rows() == 3; })) << Rows();

  Append("log-2027-01-02.log", Line("2027-01-02", 5) + after);
  ASSERT_TRUE(PumpUntil([&] { return fs::exists(matches) && ReadFile(matches).find("sdb") != std::string::npos; }));
  EXPECT_EQ(ReadFile(matches).find("sda"), std::string::npos) << ReadFile(matches);
  EXPECT_EQ(ReadFile(matches).find("line 5"), std::string::npos) << ReadFile(matches);
  // Without an ini file, no rule: the same lines alert nothing.
  viewer_ = std::make_unique<FolderViewer>(folder_.path().string(), status_);
  EXPECT_FALSE(viewer_->Alerts().Active());
}

TEST_F(FolderViewerTest, TheStatusBarShowsTheStatusFileAsItChangesGoesStaleAndGoes) {
  ServerStatus status;
  status.receiver = ReceiverState::Running;
  status.counters.port = 514;
  status.counters.received = 7;
  ASSERT_TRUE(WriteStatusFile(status_, status).ok());
  Open();
  EXPECT_EQ(viewer_->StatusReceiving->FullText().toStdString(), "Listening on UDP port 514");
  EXPECT_TRUE(viewer_->StatusService->isHidden()) << Service().toStdString();

  status.counters.port = 5514;
  ASSERT_TRUE(WriteStatusFile(status_, status).ok());
  ASSERT_TRUE(PumpUntil([&] { return viewer_->StatusReceiving->FullText().contains(QStringLiteral("5514")); }))
      << viewer_->StatusReceiving->FullText().toStdString();

  // The picture of a viewer with the service's status, for the docs.
  fs::create_directories(SCREENSHOT_DIR);
  const QPixmap picture = viewer_->grab();
  EXPECT_TRUE(picture.save(QString::fromUtf8(SCREENSHOT_DIR "/veltrad_folder_viewer.png")));

  // Not written for a minute: the service may have ended.
  fs::last_write_time(status_, fs::file_time_type::clock::now() - std::chrono::seconds(60));
  ASSERT_TRUE(PumpUntil([&] { return Service().contains(QStringLiteral("the service is not running?")); }))
      << Service().toStdString();
  EXPECT_TRUE(viewer_->StatusReceiving->FullText().contains(QStringLiteral("5514")));

  WriteFile(status_, "not a status\n");
  ASSERT_TRUE(PumpUntil([&] { return Service().startsWith(QStringLiteral("cannot read the status")); }))
      << Service().toStdString();

  fs::remove(status_);
  ASSERT_TRUE(PumpUntil([&] { return Service().startsWith(QStringLiteral("no status")); })) << Service().toStdString();
  EXPECT_TRUE(viewer_->StatusReceiving->isHidden());
}

TEST_F(FolderViewerTest, NothingIsWrittenIntoTheFolderByAFilterACompressedDayOrAnExport) {
  chmod(folder_.path().c_str(), 0755);
  WriteFile(folder_.file("log-2026-12-31.log.gz"), Gzip(Line("2026-12-31", 1) + Line("2026-12-31", 2)));
  chmod(folder_.file("log-2026-12-31.log.gz").c_str(), 0444);
  chmod(folder_.path().c_str(), 0555);
  const Listing before = Snapshot(folder_.path());

  Open();
  auto* days = viewer_->History->findChild<QTreeWidget*>(QStringLiteral("DaysList"));
  ASSERT_EQ(days->topLevelItemCount(), 3);
  days->clearSelection();
  for (int row = 0; row < 3; ++row) days->topLevelItem(row)->setSelected(true);
  ASSERT_TRUE(PumpUntil([&] { return Rows() == 5; })) << Rows();
  EXPECT_EQ(Row(0), Line("2026-12-31", 1));
  // The compressed day was inflated in the cache folder.
  EXPECT_TRUE(fs::is_directory(cache_.path() / "veltrad"));

  viewer_->History->FilterEdit->setText(QStringLiteral("\"line 2\""));
  ASSERT_TRUE(PumpUntil([&] { return Rows() == 2; })) << Rows();

  // Into the folder, by its own name or another way to it: refused.
  for (const fs::path& target : {folder_.path() / "export.log", folder_.path() / "." / "log-2027-01-02.log"}) {
    const std::string problem = viewer_->History->ExportTo(ExportFormat::StoredLines, target.string());
    EXPECT_NE(problem.find("is only read here"), std::string::npos) << problem;
  }
  const std::string out = elsewhere_.file("export.log");
  EXPECT_EQ(viewer_->History->ExportTo(ExportFormat::StoredLines, out), "");
  EXPECT_EQ(ReadFile(out), Line("2026-12-31", 2) + Line("2027-01-02", 2));
  viewer_->Tick();
  viewer_.reset();
  EXPECT_EQ(Snapshot(folder_.path()), before);
}

TEST_F(FolderViewerTest, ALinkOrFifoNamedLikeADayIsNeverOpened) {
  chmod(folder_.path().c_str(), 0755);
  WriteFile(elsewhere_.file("secret"), Line("2027-01-04", 9));
  ASSERT_EQ(symlink(elsewhere_.file("secret").c_str(), folder_.file("log-2027-01-04.log").c_str()), 0);
  ASSERT_EQ(mkfifo(folder_.file("log-2027-01-03.log").c_str(), 0644), 0);
  chmod(folder_.path().c_str(), 0555);

  Open();
  auto* days = viewer_->History->findChild<QTreeWidget*>(QStringLiteral("DaysList"));
  ASSERT_TRUE(PumpUntil([&] { return Rows() == 2; })) << Rows();
  EXPECT_EQ(days->topLevelItemCount(), 2);
  EXPECT_EQ(days->topLevelItem(0)->text(0).toStdString(), "2027-01-02");
  // The link's target grows: none of it is counted or shown.
  std::ofstream(elsewhere_.file("secret"), std::ios::app) << Line("2027-01-04", 10);
  Append("log-2027-01-02.log", Line("2027-01-02", 3));
  ASSERT_TRUE(PumpUntil([&] { return viewer_->Tally().Stats().Lines() == 1 && Rows() == 3; }));
  viewer_->Tick();
  EXPECT_EQ(viewer_->Tally().Stats().Lines(), 1u);
  for (std::uint64_t p = 0; p < Rows(); ++p) EXPECT_EQ(Row(p).find("2027-01-04"), std::string::npos) << Row(p);
  // Nobody holds the FIFO open for reading: a writer that does not wait finds no reader.
  const int writer = open(folder_.file("log-2027-01-03.log").c_str(), O_WRONLY | O_NONBLOCK);
  EXPECT_EQ(writer, -1);
  EXPECT_EQ(errno, ENXIO);
  if (writer >= 0) close(writer);
}

}  // namespace
