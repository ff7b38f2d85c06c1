// What the History window's tests do with it, over whichever backend a test
// gives: open it, find its parts by objectName, choose days, read its rows.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <QProgressBar>
#include <QTableView>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include "server/forms/history_form.h"
#include "server/history/history_model.h"

class HistoryWindowTest : public ::testing::Test {
 protected:
  // The window goes before what its backend reads: the tests' members.
  void TearDown() override { form_.reset(); }

  server::HistoryForm& OpenOver(server::HistoryBackend backend, const std::string& folder) {
    form_ = std::make_unique<server::HistoryForm>(std::move(backend), folder);
    form_->resize(1100, 650);
    form_->show();
    return *form_;
  }
  template <typename T>
  T* Child(const char* name) {
    T* child = form_->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(child, nullptr) << name;
    return child;
  }
  // Selects the listed days of these rows (0 is the newest).
  void Choose(const std::vector<int>& rows) {
    auto* days = Child<QTreeWidget>("DaysList");
    days->clearSelection();
    for (int row : rows) days->topLevelItem(row)->setSelected(true);
  }
  // The lines shown, all of them: Qt's rows are only those on screen.
  int Rows() { return static_cast<int>(form_->Model()->Size()); }
  std::vector<std::string> Shown() {
    std::vector<std::string> lines;
    for (int p = 0; p < Rows(); ++p) lines.emplace_back(form_->Model()->TextAt(static_cast<std::uint64_t>(p)));
    return lines;
  }
  bool Searching() { return Child<QProgressBar>("SearchProgress")->isVisible(); }
  std::string CurrentLine() {
    const QModelIndex at = form_->Table->currentIndex();
    return at.isValid() ? std::string(form_->Model()->Line(at.row())) : std::string();
  }

  std::unique_ptr<server::HistoryForm> form_;
};
