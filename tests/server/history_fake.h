// An in-memory HistoryBackend for the History window's tests: days of lines
// held in vectors, a source whose indexing and growth the test drives, and a
// single-threaded search that hands its results in small batches through
// the event loop (and can be held after its first batch, to be cancelled).
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <QObject>
#include <QTimer>

#include "server/history/history_model.h"
#include "server/history/history_source.h"

namespace server::testing {

class FakeHistorySource : public HistorySource {
 public:
  std::vector<std::string> lines;
  // The lines indexed so far (of `lines`), and whether indexing goes on.
  std::uint64_t indexed = UINT64_MAX;
  bool indexing = false;
  double progress = 1;
  // What the next Refresh appends, and the words it returns once.
  std::vector<std::string> growth;
  std::string refreshWords;
  std::string problem;

  std::uint64_t LineCount() const override { return std::min<std::uint64_t>(indexed, lines.size()); }
  std::string_view Line(std::uint64_t i) const override { return lines.at(i); }
  bool Indexing() const override { return indexing; }
  double IndexProgress() const override { return progress; }
  std::uint64_t LineAt(std::string_view localTime) const override {
    for (std::uint64_t i = 0; i < LineCount(); ++i) {
      if (LineLocalTime(lines[i]) >= localTime) return i;
    }
    return LineCount();
  }
  std::string Refresh() override {
    lines.insert(lines.end(), growth.begin(), growth.end());
    growth.clear();
    return std::exchange(refreshWords, {});
  }
  std::string Problem() const override { return problem; }
};

class FakeHistorySearch : public HistorySearch {
 public:
  // `holdAfter`: after so many batches (0: never) the search waits until Release.
  FakeHistorySearch(const HistorySource& source, int holdAfter) : source_(source), holdAfter_(holdAfter) {}

  void Start(const LineFilter& filter, bool utf8, std::function<void(std::vector<std::uint64_t>)> found,
             std::function<void()> done) override {
    Cancel();
    filter_ = filter;
    utf8_ = utf8;
    found_ = std::move(found);
    done_ = std::move(done);
    at_ = 0;
    batches_ = 0;
    end_ = source_.LineCount();
    running_ = true;
    ++starts;
    Schedule();
  }
  void Cancel() override {
    if (!running_) return;
    running_ = false;
    context_ = std::make_unique<QObject>();
    QTimer::singleShot(0, context_.get(), done_);
  }
  double Progress() const override { return end_ == 0 ? 1 : static_cast<double>(at_) / static_cast<double>(end_); }
  void Release() {
    holdAfter_ = 0;
    if (running_) Schedule();
  }

  int starts = 0;

 private:
  static constexpr std::uint64_t kBatch = 2;

  void Schedule() {
    QTimer::singleShot(0, context_.get(), [this] {
      if (!running_) return;
      const std::uint64_t to = std::min(at_ + kBatch, end_);
      std::vector<std::uint64_t> kept = KeptLines(source_, filter_, utf8_, at_, to);
      at_ = to;
      if (!kept.empty()) found_(std::move(kept));
      if (at_ >= end_) {
        running_ = false;
        done_();
        return;
      }
      if (holdAfter_ == 0 || ++batches_ < holdAfter_) Schedule();
    });
  }

  const HistorySource& source_;
  int holdAfter_;
  int batches_ = 0;
  LineFilter filter_;
  bool utf8_ = true;
  std::function<void(std::vector<std::uint64_t>)> found_;
  std::function<void()> done_;
  std::uint64_t at_ = 0, end_ = 0;
  bool running_ = false;
  // The timers' owner: a cancelled search's steps end with it.
  std::unique_ptr<QObject> context_ = std::make_unique<QObject>();
};

// The days by date ("2027-01-02"), and what the window asked of them.
// Lines for a held export: kHeldLines of them at once, then none until
// `cancel` or `release` is set, and no more after.
class HeldLines final : public ExportSource {
 public:
  HeldLines(const std::atomic<bool>& release, const std::atomic<bool>& cancel) : release_(release), cancel_(cancel) {}
  std::uint64_t Total() const override { return 2 * kHeld; }
  bool Next(std::string_view& line) override {
    if (next_ == kHeld) {
      while (!release_ && !cancel_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return false;
    }
    ++next_;
    line = "2027-01-01 08:00:00.000 192.0.2.1(514) <134>Jan  1 08:00:00 router1 kernel: a held export's line\r\n";
    return true;
  }
  static constexpr std::uint64_t kHeld = 20000;

 private:
  const std::atomic<bool>& release_;
  const std::atomic<bool>& cancel_;
  std::uint64_t next_ = 0;
};

class FakeHistory {
 public:
  std::map<std::string, std::vector<std::string>> days;
  // How a newly opened source starts: its lines indexed so far, and indexing.
  std::uint64_t indexedAtOpen = UINT64_MAX;
  bool indexingAtOpen = false;
  // A new search waits after so many batches of two lines (0: never).
  int holdSearchesAfter = 0;
  bool canExport = true;
  // The export writes HeldLines for real (ExportLines), waiting after the
  // first of them until it is cancelled or released.
  bool holdExport = false;
  std::atomic<bool> releaseExport{false};
  // What listDays and a newly opened source say is wrong.
  std::string listProblem;
  std::string problemAtOpen;

  FakeHistorySource* source = nullptr;       // the last opened
  std::vector<FakeHistorySearch*> searches;  // of the last opened source
  std::vector<std::string> opened;           // the dates of the last open
  struct Export {
    std::vector<std::uint64_t> lines;
    ExportFormat format;
    std::string path;
  };
  std::vector<Export> exports;

  HistoryBackend Backend() {
    HistoryBackend backend;
    backend.listDays = [this](const std::string& folder, std::string& problem) {
      std::vector<HistoryDay> list;
      problem = listProblem;
      for (const auto& [date, lines] : days) {
        HistoryDay day;
        day.year = std::stoi(date.substr(0, 4));
        day.month = std::stoi(date.substr(5, 2));
        day.day = std::stoi(date.substr(8, 2));
        day.path = folder + "/log-" + date + ".log";
        for (const std::string& line : lines) day.size += line.size();
        list.push_back(day);
      }
      return list;
    };
    backend.open = [this](const std::vector<HistoryDay>& chosen) {
      auto made = std::make_unique<FakeHistorySource>();
      opened.clear();
      for (const HistoryDay& day : chosen) {
        const std::string date = day.path.substr(day.path.size() - 14, 10);
        opened.push_back(date);
        const std::vector<std::string>& lines = days.at(date);
        made->lines.insert(made->lines.end(), lines.begin(), lines.end());
      }
      made->indexed = indexedAtOpen;
      made->indexing = indexingAtOpen;
      made->problem = problemAtOpen;
      source = made.get();
      searches.clear();
      return made;
    };
    backend.search = [this](const HistorySource& of) {
      auto made = std::make_unique<FakeHistorySearch>(of, holdSearchesAfter);
      searches.push_back(made.get());
      return made;
    };
    if (canExport) {
      backend.exportLines = [this](const HistorySource&, const std::vector<std::uint64_t>& lines, ExportFormat format,
                                   const std::string& path, const ExportProgress& progress,
                                   const std::atomic<bool>* cancel) {
        if (holdExport) {
          HeldLines held(releaseExport, *cancel);
          return ExportLines(held, format, path, progress, cancel);
        }
        exports.push_back({lines, format, path});
        ExportResult result;
        result.lines = lines.size();
        return result;
      };
    }
    return backend;
  }
};

}  // namespace server::testing
