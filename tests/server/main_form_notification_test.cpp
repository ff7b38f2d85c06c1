// The main window with a session bus of the test's own and a stand-in
// notification service on it: a rule's bubble for a received line, and the
// user's click on it. In a program of its own, because a process makes its
// session bus once, at its first use, and the other window tests have none.
#include <fstream>
#include <memory>
#include <string>
#include <vector>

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
#include "history_fake.h"
#include "notification_bus.h"
#include "pump_until.h"
#include "scoped_env.h"
#include "server/forms/history_form.h"
#include "server/forms/main_form.h"
#include "temp_dir.h"

using namespace server;

namespace {

const std::string kEarlier = "2026-12-15 09:00:00.000 127.0.0.1(514) <14>Dec 15 09:00:00 fw1 sshd[7]: up\r\n";
const std::string kDown = "2026-12-15 10:00:00.000 127.0.0.1(514) <11>Dec 15 10:00:00 fw1 sshd[7]: eth1 down\r\n";
const std::string kLater = "2026-12-15 11:00:00.000 127.0.0.1(514) <14>Dec 15 11:00:00 fw1 sshd[7]: eth1 up\r\n";

// Clicking a rule's bubble (its default action) brings the window, hidden
// in the tray, forward and opens the History at the line the bubble told.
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
  ScopedEnv session("DBUS_SESSION_BUS_ADDRESS", bus.Address().toStdString());
  const std::string ini = tmp.file("veltrad.ini");
  std::ofstream(ini, std::ios::binary)
      << "[Setup]\r\nStayInTrayAtRun=1\r\nAlertCount=1\r\nAlert1Name=Links\r\nAlert1Filter=down\r\n"
         "Alert1Actions=1\r\n";
  auto form = std::make_unique<Tveltrad_form>(ini, tmp.path().string());
  form->CreateOtherForms();
  ASSERT_TRUE(form->RingReady());
  ASSERT_FALSE(form->isVisible());
  server::testing::FakeHistory history;
  history.days["2026-12-15"] = {kEarlier, kDown, kLater};
  form->SetHistoryBackend(history.Backend());

  // The line as the receiver stores it.
  platform::FileMapping mapping;
  platform::MappedView view;
  ASSERT_TRUE(Succeeded(OpenFifoMapping(mapping)));
  ASSERT_TRUE(Succeeded(MapFifoView(mapping, view)));
  ASSERT_TRUE(WriteFifo(kEarlier + kDown, *FifoOf(view)));
  form->Engine().OnLinesWaiting(FIFO_MARKER1, FIFO_MARKER2);
  ASSERT_TRUE(PumpUntil([&] { return service.calls.size() == 1; }));
  EXPECT_EQ(service.calls[0].summary, "Links");
  EXPECT_EQ(service.calls[0].body, "fw1 sshd: eth1 down");
  EXPECT_TRUE(service.calls[0].actions.contains(QStringLiteral("default")));
  EXPECT_FALSE(form->isVisible());

  ASSERT_TRUE(InvokeAction(serviceBus, 1, QStringLiteral("default")));
  ASSERT_TRUE(PumpUntil([&] { return form->HistoryForm1 != nullptr && form->HistoryForm1->isVisible(); }));
  EXPECT_TRUE(form->isVisible());
  EXPECT_EQ(history.opened, (std::vector<std::string>{"2026-12-15"}));
  const QList<QTreeWidgetItem*> days = form->HistoryForm1->DaysList->selectedItems();
  ASSERT_EQ(days.size(), 1);
  EXPECT_EQ(days.front()->text(0).toStdString(), "2026-12-15");
  // On the line itself, once the day's lines are there.
  ASSERT_TRUE(PumpUntil([&] {
    const QModelIndex current = form->HistoryForm1->Table->currentIndex();
    return current.isValid() && std::string(form->HistoryForm1->Model()->Line(current.row())) == kDown;
  }));
  form.reset();
}

}  // namespace
