// The History window over the real back end (MakeHistoryBackend) and real
// day files in a folder of their own: the days listed, a range opened and
// indexed, a filter with an exclusion and a find across the range run by
// the search on every core, a jump to a time, today's file followed while it
// grows, and the export in its three forms written to files.
#include "server/history/history_backend.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <QCheckBox>
#include <QClipboard>
#include <QCoreApplication>
#include <QDateTimeEdit>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QScrollBar>
#include <QShortcut>
#include <QTableView>
#include <QToolButton>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include "file_text.h"
#include "gzip_text.h"
#include "history_window_test_support.h"
#include "pump_until.h"
#include "scoped_env.h"
#include "server/forms/history_form.h"
#include "server/history/history_model.h"
#include "temp_dir.h"

using namespace server;

namespace {

std::string Line(const char* time, const char* sender, const char* payload) {
  return std::string(time) + ".000 " + sender + "(514) " + payload + "\r\n";
}

const std::map<std::string, std::vector<std::string>>& Days() {
  static const std::map<std::string, std::vector<std::string>> days = {
      {"2027-01-01",
       {Line("2027-01-01 08:00:00", "192.0.2.1", "<134>Jan  1 08:00:00 router1 kernel: eth0: link up"),
        Line("2027-01-01 09:30:00", "10.0.0.7", "<11>Jan  1 09:30:00 nas smbd[88]: disk error on /dev/sdb"),
        Line("2027-01-01 12:00:00", "192.0.2.2", "<134>Jan  1 12:00:00 switch2 kernel: port 7: link up")}},
      {"2027-01-02",
       {Line("2027-01-02 07:00:00", "192.0.2.2", "<134>Jan  2 07:00:00 switch2 kernel: port 1: link up"),
        Line("2027-01-02 10:00:00", "192.0.2.1", "<38>Jan  2 10:00:00 router1 sshd[311]: Accepted key"),
        Line("2027-01-02 10:00:00", "192.0.2.1", "<38>Jan  2 10:00:00 router1 sshd[311]: M<C3><BC>nchen"),
        Line("2027-01-02 18:00:00", "192.0.2.1", "<134>Jan  2 18:00:00 router1 kernel: eth1: link up")}},
      {"2027-01-03",
       {Line("2027-01-03 06:00:00", "10.0.0.7", "<11>Jan  3 06:00:00 nas smbd[88]: disk error on /dev/sdc"),
        Line("2027-01-03 06:00:01", "192.0.2.1", "<132>Jan  3 06:00:01 router1 kernel: eth0: link up")}},
  };
  return days;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

class HistoryBackendTest : public HistoryWindowTest {
 protected:
  void SetUp() override {
    for (const auto& [day, lines] : Days()) Append(day, lines);
  }
  void Append(const std::string& day, const std::vector<std::string>& lines) {
    std::ofstream out(folder_.file("log-" + day + ".log"), std::ios::binary | std::ios::app);
    for (const std::string& line : lines) out << line;
  }
  HistoryForm& Open() { return OpenOver(MakeHistoryBackend(), folder_.path().string()); }
  bool Busy() { return Searching() || Child<QProgressBar>("IndexProgress")->isVisible(); }

  TempDir folder_;
};

TEST_F(HistoryBackendTest, ARangeOfRealDaysIsFilteredFoundAndJumpedThrough) {
  Open();
  ASSERT_EQ(Child<QTreeWidget>("DaysList")->topLevelItemCount(), 3);
  Choose({0, 1, 2});
  ASSERT_TRUE(PumpUntil([&] { return !Busy() && Rows() == 9; })) << Rows();
  EXPECT_EQ(Shown().front(), Days().at("2027-01-01")[0]);
  EXPECT_EQ(Shown().back(), Days().at("2027-01-03")[1]);

  auto* filter = Child<QLineEdit>("FilterEdit");
  filter->setText(QStringLiteral("\"link up\" -host:switch2"));
  ASSERT_TRUE(PumpUntil([&] { return !Busy() && Rows() == 3; })) << Rows();
  EXPECT_EQ(Shown(), (std::vector<std::string>{Days().at("2027-01-01")[0], Days().at("2027-01-02")[3],
                                               Days().at("2027-01-03")[1]}));
  // UTF-8 as text: the stored escapes are found by their characters.
  filter->setText(QStringLiteral("München"));
  ASSERT_TRUE(PumpUntil([&] { return !Busy() && Rows() == 1; })) << Rows();
  EXPECT_EQ(Shown().front(), Days().at("2027-01-02")[2]);
  filter->clear();
  ASSERT_TRUE(PumpUntil([&] { return !Busy() && Rows() == 9; }));

  auto* find = Child<QLineEdit>("FindEdit");
  find->setText(QStringLiteral("DISK ERROR"));
  ASSERT_TRUE(PumpUntil([&] { return !Busy(); }));
  EXPECT_EQ(Child<QLabel>("FindCount")->text().toStdString(), "2");
  form_->FindNext();
  EXPECT_EQ(CurrentLine(), Days().at("2027-01-01")[1]);
  form_->FindNext();
  EXPECT_EQ(CurrentLine(), Days().at("2027-01-03")[0]);

  auto* jump = Child<QDateTimeEdit>("JumpEdit");
  jump->setDateTime(
      QDateTime::fromString(QStringLiteral("2027-01-02 09:00:00"), QStringLiteral("yyyy-MM-dd HH:mm:ss")));
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QCoreApplication::sendEvent(jump, &enter);
  EXPECT_EQ(CurrentLine(), Days().at("2027-01-02")[1]);
}

TEST_F(HistoryBackendTest, TodaysFileIsFollowedWhileItGrows) {
  Open();
  Choose({0});
  ASSERT_TRUE(PumpUntil([&] { return !Busy() && Rows() == 2; }));
  Child<QCheckBox>("FollowCheck")->setChecked(true);
  std::vector<std::string> added;
  for (int i = 0; i < 300; ++i) {
    added.push_back(Line("2027-01-03 07:00:00", "192.0.2.9", "<14>Jan  3 07:00:00 app: tick"));
  }
  Append("2027-01-03", added);
  ASSERT_TRUE(PumpUntil([&] { return Rows() == 302; })) << Rows();
  QScrollBar& bar = *form_->TableScroll;
  EXPECT_TRUE(PumpUntil([&] { return bar.value() == bar.maximum(); }));
  EXPECT_EQ(std::string(form_->Model()->TextAt(301)), added.back());
}

TEST_F(HistoryBackendTest, TheFilteredLinesAreExportedInEachForm) {
  Open();
  Choose({0, 1, 2});
  Child<QLineEdit>("FilterEdit")->setText(QStringLiteral("app:sshd"));
  ASSERT_TRUE(PumpUntil([&] { return !Busy() && Rows() == 2; })) << Rows();
  const std::string stored = folder_.file("out.log");
  EXPECT_EQ(form_->ExportTo(ExportFormat::StoredLines, stored), "");
  EXPECT_EQ(ReadAll(stored), Days().at("2027-01-02")[1] + Days().at("2027-01-02")[2]);
  const std::string text = folder_.file("out.txt");
  EXPECT_EQ(form_->ExportTo(ExportFormat::Text, text), "");
  EXPECT_NE(ReadAll(text).find("sshd[311]: München\n"), std::string::npos) << ReadAll(text);
  const std::string csv = folder_.file("out.csv");
  EXPECT_EQ(form_->ExportTo(ExportFormat::Csv, csv), "");
  const std::string table = ReadAll(csv);
  EXPECT_EQ(table.rfind("Time,", 0), 0u) << table;
  EXPECT_NE(table.find(",router1,"), std::string::npos) << table;
  EXPECT_NE(table.find("München"), std::string::npos) << table;
  // A target that cannot be written is said, and nothing is left.
  EXPECT_NE(form_->ExportTo(ExportFormat::Csv, folder_.file("missing/out.csv")), "");

  // Ctrl+C copies the selected rows as the view shows their lines.
  form_->Table->selectAll();
  QShortcut* copy = form_->findChild<QShortcut*>(QStringLiteral("HistoryCopy"));
  ASSERT_NE(copy, nullptr);
  emit copy->activated();
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(),
            "2027-01-02 10:00:00.000 192.0.2.1(514) <38>Jan  2 10:00:00 router1 sshd[311]: Accepted key\n"
            "2027-01-02 10:00:00.000 192.0.2.1(514) <38>Jan  2 10:00:00 router1 sshd[311]: München\n");
}

// Tens of thousands of kept lines come in many batches from many pieces of
// the file: all of them show, in the file's order, and a filter changed
// while they stream in shows only its own.
TEST_F(HistoryBackendTest, AFilterKeepingTensOfThousandsOfLinesShowsThemAllInOrder) {
  std::vector<std::string> added;
  std::vector<std::string> ticks, tocks;
  for (int i = 0; i < 60000; ++i) {
    const std::string payload = std::string("<14>Jan  2 20:00:00 app: ") + (i % 3 == 0 ? "tock " : "tick ") +
                                std::to_string(i) + " padding the line out to some length";
    added.push_back(Line("2027-01-02 20:00:00", "192.0.2.9", payload.c_str()));
    (i % 3 == 0 ? tocks : ticks).push_back(added.back());
  }
  Append("2027-01-02", added);
  Open();
  Choose({1});
  ASSERT_TRUE(PumpUntil([&] { return !Busy() && Rows() == 60004; })) << Rows();
  auto* filter = Child<QLineEdit>("FilterEdit");
  filter->setText(QStringLiteral("tick"));
  ASSERT_TRUE(PumpUntil([&] { return !Busy(); }));
  EXPECT_TRUE(Shown() == ticks) << Rows();
  filter->setText(QStringLiteral("tock"));
  ASSERT_TRUE(PumpUntil([&] { return !Busy(); }));
  EXPECT_TRUE(Shown() == tocks) << Rows();
  filter->setText(QStringLiteral("tick"));
  ASSERT_TRUE(PumpUntil([&] { return Rows() > 0; }));
  filter->setText(QStringLiteral("tock"));
  ASSERT_TRUE(PumpUntil([&] { return !Busy(); }));
  EXPECT_TRUE(Shown() == tocks) << Rows();
}

// Compressed days as the window meets them: one only in its .gz, one in its
// .gz with late lines in a plain file beside it, one plain; together one
// sequence, filtered, found and exported as the plain days are. A .gz cut
// short shows what it held and says so.
TEST_F(HistoryBackendTest, CompressedDaysAreOpenedSearchedAndExported) {
  TempDir cache;
  const ScopedEnv cacheHome("XDG_CACHE_HOME", cache.path().string());
  const auto joined = [](const std::vector<std::string>& lines, std::size_t from, std::size_t to) {
    std::string text;
    for (std::size_t i = from; i < to; ++i) text += lines[i];
    return text;
  };
  const std::vector<std::string>& first = Days().at("2027-01-01");
  const std::vector<std::string>& second = Days().at("2027-01-02");
  std::filesystem::remove(folder_.file("log-2027-01-01.log"));
  WriteFile(folder_.file("log-2027-01-01.log.gz"), Gzip(joined(first, 0, first.size())));
  WriteFile(folder_.file("log-2027-01-02.log.gz"), Gzip(joined(second, 0, 2)));
  WriteFile(folder_.file("log-2027-01-02.log"), joined(second, 2, second.size()));
  Open();
  auto* list = Child<QTreeWidget>("DaysList");
  ASSERT_EQ(list->topLevelItemCount(), 3);
  EXPECT_TRUE(list->topLevelItem(1)->text(1).endsWith(QStringLiteral(" gz")));
  EXPECT_FALSE(list->topLevelItem(0)->text(1).endsWith(QStringLiteral(" gz")));
  Choose({0, 1, 2});
  ASSERT_TRUE(PumpUntil([&] { return !Busy() && Rows() == 9; })) << Rows();
  std::vector<std::string> all;
  for (const auto& [day, lines] : Days()) all.insert(all.end(), lines.begin(), lines.end());
  EXPECT_EQ(Shown(), all);
  EXPECT_EQ(Child<QLabel>("HistoryStatus")->text().toStdString(), "");

  Child<QLineEdit>("FilterEdit")->setText(QStringLiteral("\"link up\" -host:switch2"));
  ASSERT_TRUE(PumpUntil([&] { return !Busy() && Rows() == 3; })) << Rows();
  EXPECT_EQ(Shown(), (std::vector<std::string>{first[0], second[3], Days().at("2027-01-03")[1]}));
  Child<QLineEdit>("FindEdit")->setText(QStringLiteral("sshd"));
  ASSERT_TRUE(PumpUntil([&] { return !Busy(); }));
  Child<QLineEdit>("FilterEdit")->clear();
  ASSERT_TRUE(PumpUntil([&] { return !Busy() && Rows() == 9; }));
  EXPECT_EQ(Child<QLabel>("FindCount")->text().toStdString(), "2");
  form_->FindNext();
  EXPECT_EQ(CurrentLine(), second[1]);
  form_->Table->clearSelection();
  const std::string stored = folder_.file("out.log");
  EXPECT_EQ(form_->ExportTo(ExportFormat::StoredLines, stored), "");
  std::string expected;
  for (const std::string& line : all) expected += line;
  EXPECT_EQ(ReadAll(stored), expected);

  const std::string gz = Gzip(joined(first, 0, first.size()));
  WriteFile(folder_.file("log-2027-01-01.log.gz"), gz.substr(0, gz.size() - 4));
  form_->LoadDays();
  Choose({2});
  ASSERT_TRUE(PumpUntil([&] { return !Busy() && Rows() == 3; })) << Rows();
  auto* status = Child<QLabel>("HistoryStatus");
  EXPECT_TRUE(PumpUntil([&] { return status->text().contains(QStringLiteral("ends early")); }))
      << status->text().toStdString();
}

// Day files that are hard to read, as the window meets them: a link in the
// folder is not listed, a line without its end and bytes that are not line
// text are shown and said, and today's file cut short or replaced while it is
// followed is said in the status line and read again.
TEST_F(HistoryBackendTest, HardDayFilesAreSaidAndNeverStopTheWindow) {
  std::filesystem::create_symlink(folder_.file("log-2027-01-01.log"), folder_.file("log-2026-12-31.log"));
  {
    std::ofstream out(folder_.file("log-2027-01-02.log"), std::ios::binary | std::ios::app);
    out << std::string("2027-01-02 19:00:00.000 192.0.2.1(514) bad \x01\xff bytes\r\n") +
               "2027-01-02 20:00:00.000 192.0.2.1(514) no end";
  }
  Open();
  ASSERT_EQ(Child<QTreeWidget>("DaysList")->topLevelItemCount(), 3) << "the link is left out";
  Choose({1});
  ASSERT_TRUE(PumpUntil([&] { return !Busy() && Rows() == 6; })) << Rows();
  EXPECT_EQ(Shown().back(), "2027-01-02 20:00:00.000 192.0.2.1(514) no end");
  auto* status = Child<QLabel>("HistoryStatus");
  EXPECT_TRUE(PumpUntil([&] { return status->text().contains(QStringLiteral("not line text")); }))
      << status->text().toStdString();

  Choose({0});
  ASSERT_TRUE(PumpUntil([&] { return !Busy() && Rows() == 2; }));
  Child<QCheckBox>("FollowCheck")->setChecked(true);
  std::filesystem::resize_file(folder_.file("log-2027-01-03.log"), Days().at("2027-01-03")[0].size());
  EXPECT_TRUE(PumpUntil([&] { return status->text().contains(QStringLiteral("cut short")) && Rows() == 1; }))
      << status->text().toStdString() << " " << Rows();
  const std::string other = folder_.file("other.log");
  {
    std::ofstream out(other, std::ios::binary);
    for (const std::string& line : Days().at("2027-01-01")) out << line;
  }
  std::filesystem::rename(other, folder_.file("log-2027-01-03.log"));
  EXPECT_TRUE(PumpUntil([&] { return status->text().contains(QStringLiteral("replaced")) && Rows() == 3; }))
      << status->text().toStdString() << " " << Rows();
}

}  // namespace

// The lines the ring still holds for today's file follow its stored lines.
// A Refresh takes the file before the ring: a line that the file holds and
// the ring has not freed yet (a flush between its write and its commit)
// shows once, and a line that moved from the ring to the file stays where
// it was. A line of the next date waits for that day's file.
TEST_F(HistoryBackendTest, PendingLinesFollowTodaysStoredLinesEachOnce) {
  const std::string p1 = Line("2027-01-03 07:00:00", "192.0.2.9", "<14>Jan  3 07:00:00 app: pending one");
  const std::string p2 = Line("2027-01-03 07:00:01", "192.0.2.9", "<14>Jan  3 07:00:01 app: pending two");
  const std::string p3 = Line("2027-01-03 07:00:02", "192.0.2.9", "<14>Jan  3 07:00:02 app: pending three");
  const std::string tomorrow = Line("2027-01-04 00:00:00", "192.0.2.9", "<14>Jan  4 00:00:00 app: pending next day");
  std::string ring = p1 + p2 + tomorrow;
  int takes = 0;
  HistoryBackend backend = MakeHistoryBackend();
  backend.pendingLines = [&] {
    ++takes;
    return ring;
  };
  form_ = std::make_unique<HistoryForm>(std::move(backend), folder_.path().string());
  form_->show();
  auto* count = Child<QLabel>("PendingCount");
  ASSERT_TRUE(Child<QCheckBox>("PendingCheck")->isChecked());
  Choose({0});
  const std::vector<std::string>& stored = Days().at("2027-01-03");
  auto expect = [&](std::vector<std::string> pending) {
    std::vector<std::string> all = stored;
    all.insert(all.end(), pending.begin(), pending.end());
    return all;
  };
  ASSERT_TRUE(PumpUntil([&] { return Rows() == 4; })) << Rows();
  EXPECT_EQ(Shown(), expect({p1, p2}));
  EXPECT_EQ(count->text(), QStringLiteral("2 lines not yet written"));

  Child<QCheckBox>("FollowCheck")->setChecked(true);
  // Whole Polls after each change: a take ends a Refresh, the model follows.
  auto refreshed = [&] {
    const int before = takes;
    return PumpUntil([&] { return takes >= before + 2; });
  };
  // Written, not yet freed in the ring.
  Append("2027-01-03", {p1});
  ASSERT_TRUE(refreshed());
  EXPECT_EQ(Shown(), expect({p1, p2}));
  EXPECT_EQ(count->text(), QStringLiteral("1 lines not yet written"));

  // A flush writes p2 and frees p1 and p2 while p3 comes.
  Append("2027-01-03", {p2});
  ring = p3 + tomorrow;
  ASSERT_TRUE(refreshed());
  EXPECT_EQ(Shown(), expect({p1, p2, p3}));
  EXPECT_EQ(count->text(), QStringLiteral("1 lines not yet written"));
  const auto tip = [&](int row) { return form_->Model()->index(row, 0).data(Qt::ToolTipRole).toString(); };
  EXPECT_TRUE(tip(3).isEmpty()) << "a stored line";
  EXPECT_TRUE(tip(4).contains(QStringLiteral("Not yet written"))) << tip(4).toStdString();
  // Show in history finds a pending line as it finds a stored one.
  form_->ShowLine(p3);
  ASSERT_TRUE(PumpUntil([&] { return CurrentLine() == p3; })) << CurrentLine();
  form_->ShowLine(p1);
  ASSERT_TRUE(PumpUntil([&] { return CurrentLine() == p1; })) << CurrentLine();
  Child<QCheckBox>("FollowCheck")->setChecked(true);

  // The filter keeps pending lines as it keeps stored ones.
  Child<QLineEdit>("FilterEdit")->setText(QStringLiteral("pending"));
  ASSERT_TRUE(PumpUntil([&] { return !Busy() && Rows() == 3; })) << Rows();
  EXPECT_EQ(Shown(), (std::vector<std::string>{p1, p2, p3}));
  Child<QLineEdit>("FilterEdit")->clear();

  // Without them only the file's lines show.
  Child<QCheckBox>("PendingCheck")->setChecked(false);
  ASSERT_TRUE(PumpUntil([&] { return !Busy() && Rows() == 4; })) << Rows();
  EXPECT_EQ(Shown(), expect({p1, p2}));
  EXPECT_EQ(count->text(), QString());
}

// Of a day that is not the newest chosen one, no pending line shows; a line
// cut short in the file is completed by the ring's rest, as one line.
TEST_F(HistoryBackendTest, PendingLinesGoOnlyAfterTheNewestDayAndCompleteACutLine) {
  std::ofstream(folder_.file("log-2027-01-03.log"), std::ios::binary | std::ios::app) << "2027-01-03 08:00:00.000 cut";
  std::string ring = " short\r\n" + Line("2027-01-03 08:00:01", "192.0.2.9", "<14>Jan  3 08:00:01 app: after");
  HistoryBackend backend = MakeHistoryBackend();
  backend.pendingLines = [&] { return ring; };
  form_ = std::make_unique<HistoryForm>(std::move(backend), folder_.path().string());
  form_->show();
  Choose({1});  // 2027-01-02 only
  ASSERT_TRUE(PumpUntil([&] { return !Busy() && Rows() == 4; })) << Rows();
  Choose({0});
  ASSERT_TRUE(PumpUntil([&] { return !Busy() && Rows() == 4; })) << Rows();
  std::vector<std::string> all = Days().at("2027-01-03");
  all.push_back("2027-01-03 08:00:00.000 cut short\r\n");
  all.push_back(Line("2027-01-03 08:00:01", "192.0.2.9", "<14>Jan  3 08:00:01 app: after"));
  EXPECT_EQ(Shown(), all);
}

namespace {

// A file per sender: each sender's day is listed with its address beside
// the log folder's own days, and read as any day.
TEST_F(HistoryBackendTest, ASendersOwnDayIsListedWithItsAddressAndRead) {
  std::filesystem::create_directory(folder_.path() / "__1");
  const std::vector<std::string> lines = {Line("2027-01-02 07:00:00", "::1", "<13>Jan  2 07:00:00 here app: one"),
                                          Line("2027-01-02 07:00:01", "::1", "<13>Jan  2 07:00:01 here app: two")};
  {
    std::ofstream out(folder_.path() / "__1" / "log-2027-01-02.log", std::ios::binary);
    for (const std::string& line : lines) out << line;
  }
  Open();
  auto* list = Child<QTreeWidget>("DaysList");
  ASSERT_EQ(list->topLevelItemCount(), 4);
  EXPECT_EQ(list->topLevelItem(1)->text(0), QStringLiteral("2027-01-02"));
  EXPECT_EQ(list->topLevelItem(2)->text(0), QStringLiteral("2027-01-02 ::1"));
  Choose({2});
  ASSERT_TRUE(PumpUntil([&] { return !Busy() && Rows() == 2; })) << Rows();
  EXPECT_EQ(Shown(), lines);
}

}  // namespace
