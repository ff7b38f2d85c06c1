// The main window with a session bus of the test's own and a stand-in
// notification service on it: a rule's bubble for a received line, and the
// user's click on it. In a program of its own, because a process makes its
// session bus once, at its first use, and the other window tests have none.
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <QLabel>
#include <QList>
#include <QModelIndex>
#include <QTableView>
#include <QTreeWidgetItem>
#include <gtest/gtest.h>

#include "common/names.h"
#include "common/ring/fifo_mapping.h"
#include "common/ring/mmfifo.h"
#include "error_check.h"
#include "form_surroundings.h"
#include "notification_bus.h"
#include "pump_until.h"
#include "server/forms/history_form.h"
#include "server/forms/main_form.h"
#include "temp_dir.h"

using namespace server;

namespace {

// A line of the day of the server's log file, as the receiver stores it.
std::string LineOfTheDay(Tveltrad_form& form, const std::string& time, int pri, const std::string& message) {
  const std::string& file = form.Engine().Log().LogFileName();  // log-YYYY-MM-DD.log
  return file.substr(4, 10) + " " + time + ".000 127.0.0.1(514) <" + std::to_string(pri) + ">Jan  1 " + time +
         " fw1 sshd[7]: " + message + "\r\n";
}

// Clicking a rule's bubble (its default action) brings the window, hidden
// in the tray, forward and opens the History at the line the bubble told:
// over the real log folder, where the line still waits in the ring and its
// day has no file yet, as in the first minute of a day, with the History
// open already.
TEST(MainFormNotificationTest, ClickingARulesBubbleOpensTheWindowAndTheHistoryAtItsLine) {
  PrivateBus bus;
  ASSERT_FALSE(bus.Address().isEmpty()) << "dbus-daemon did not start";
  QDBusConnection serviceBus = bus.Connect(QStringLiteral("service"));
  ASSERT_TRUE(serviceBus.isConnected());
  StandInService service;
  ASSERT_TRUE(service.Register(serviceBus));

  TempDir tmp;
  std::vector<std::string> boxes;
  FormSurroundings surroundings(tmp.path(), boxes);
  server::NotificationBus() = [&bus] { return bus.Connect(QStringLiteral("veltrad")); };
  const std::string ini = tmp.file("veltrad.ini");
  std::ofstream(ini, std::ios::binary)
      << "[Setup]\r\nStayInTrayAtRun=1\r\nAlertCount=1\r\nAlert1Name=Links\r\nAlert1Filter=down\r\n"
         "Alert1Actions=1\r\n";
  auto form = std::make_unique<Tveltrad_form>(ini, tmp.path().string());
  form->CreateOtherForms();
  ASSERT_TRUE(form->RingReady());
  ASSERT_FALSE(form->isVisible());
  const std::string earlier = LineOfTheDay(*form, "00:00:01", 14, "eth1 up");
  const std::string down = LineOfTheDay(*form, "00:00:02", 11, "eth1 down");
  const std::string later = LineOfTheDay(*form, "00:00:03", 14, "eth1 up");

  // The lines as the receiver stores them.
  platform::FileMapping mapping;
  platform::MappedView view;
  ASSERT_TRUE(Succeeded(OpenFifoMapping(mapping)));
  ASSERT_TRUE(Succeeded(MapFifoView(mapping, view)));
  ASSERT_TRUE(WriteFifo(earlier + down + later, *FifoOf(view)));
  form->Engine().OnLinesWaiting(FIFO_MARKER1, FIFO_MARKER2);
  // The rule's bubble; the server's own troubles (no receiver here) have
  // one of their own.
  auto rules = [&] {
    std::vector<std::size_t> found;
    for (std::size_t i = 0; i < service.calls.size(); ++i) {
      if (service.calls[i].summary == "Links") found.push_back(i);
    }
    return found;
  };
  ASSERT_TRUE(PumpUntil([&] { return rules().size() == 1; }));
  const std::size_t bubble = rules().front();
  EXPECT_EQ(service.calls[bubble].body, "fw1 sshd: eth1 down");
  EXPECT_TRUE(service.calls[bubble].actions.contains(QStringLiteral("default")));
  EXPECT_FALSE(form->isVisible());

  // The History open already, over a folder without the day.
  form->History1Click();
  ASSERT_NE(form->HistoryForm1, nullptr);
  ASSERT_TRUE(form->HistoryForm1->DaysList->findItems(QString::fromStdString(down.substr(0, 10)), Qt::MatchExactly, 0)
                  .isEmpty());

  ASSERT_TRUE(InvokeAction(serviceBus, service.calls[bubble].id, QStringLiteral("default")));
  ASSERT_TRUE(PumpUntil([&] { return form->isVisible(); }));
  EXPECT_TRUE(form->HistoryForm1->isVisible());
  const QList<QTreeWidgetItem*> days = form->HistoryForm1->DaysList->selectedItems();
  ASSERT_EQ(days.size(), 1) << form->HistoryForm1->StatusLine->text().toStdString();
  EXPECT_EQ(days.front()->text(0).toStdString(), down.substr(0, 10));
  // On the line itself, once the day and the pending lines are there.
  ASSERT_TRUE(PumpUntil([&] {
    const QModelIndex current = form->HistoryForm1->Table->currentIndex();
    return current.isValid() && std::string(form->HistoryForm1->Model()->Line(current.row())) == down;
  }));
  form.reset();
}

}  // namespace
