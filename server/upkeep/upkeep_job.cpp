/*
 * Runs the log folder's upkeep one run at a time on a worker thread, which hands commits and the
 * final report back through Synchronize.
 */
#include "server/upkeep/upkeep_job.h"

#include <utility>

namespace server::upkeep {

// finished_, declared last, is destroyed before thread_; the worker's own shared_ptr copy keeps
// the flag alive until its thread ends.
UpkeepJob::~UpkeepJob() = default;

bool UpkeepJob::Start(std::string folder, UpkeepRules rules, std::chrono::year_month_day today, Done done,
                      std::function<void(CompressStep)> atStep, bool gentle) {
  if (Running()) return false;
  thread_.reset();  // the last run's thread has ended
  *finished_ = false;
  thread_ = std::make_unique<platform::WorkerThread>([folder = std::move(folder), rules, today, done = std::move(done),
                                                      atStep = std::move(atStep), gentle,
                                                      finished = finished_](platform::WorkerThread& self) {
    UpkeepHooks hooks;
    hooks.stopRequested = [&self] { return self.StopRequested(); };
    hooks.commit = [&self](const std::function<void()>& step) { return self.Synchronize(step); };
    hooks.atStep = atStep;
    hooks.gentle = gentle;
    const UpkeepReport report = RunUpkeep(folder, rules, today, hooks);
    // The flag is a plain bool without a lock, so it is set on the thread that calls Running.
    self.Synchronize([&] {
      *finished = true;
      // Running is already false when `done` is called.
      if (done) done(report);
    });
  });
  return true;
}

}  // namespace server::upkeep
