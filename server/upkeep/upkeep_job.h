// The upkeep of the log folder (log_upkeep.h) on a thread of its own, so the
// main thread never waits for a compression: one run at a time, its renames
// and removals handed to the thread that made the job (where the log files
// are written), its report handed there when it ends. Destroying the job
// stops a run between two pieces and waits for it.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "platform/worker_thread.h"
#include "server/upkeep/log_upkeep.h"

namespace server::upkeep {

class UpkeepJob {
 public:
  using Done = std::function<void(const UpkeepReport& report)>;

  UpkeepJob() = default;
  ~UpkeepJob();
  UpkeepJob(const UpkeepJob&) = delete;
  UpkeepJob& operator=(const UpkeepJob&) = delete;

  // Starts a run over `folder` unless one runs (false then); `done` is
  // called on this thread with its report, unless the job is destroyed
  // first. `atStep`: a test's kill.
  bool Start(std::string folder, UpkeepRules rules, std::chrono::year_month_day today, Done done,
             std::function<void(CompressStep)> atStep = {}, bool gentle = true);
  bool Running() const { return thread_ != nullptr && !*finished_; }

 private:
  std::unique_ptr<platform::WorkerThread> thread_;
  std::shared_ptr<bool> finished_ = std::make_shared<bool>(true);  // set on this thread
};

}  // namespace server::upkeep
