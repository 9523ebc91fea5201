#pragma once

#include <exception>
#include <memory>

#include "core/theme/sheets/save_first_orchestrator.h"
#include "core/utils/pending.h"

namespace lk {

// A save-first engine that a test (or the gallery) plays by hand: it reports the
// snapshots it is given and ends its run when told, or at once on keep or
// deleteAnyway. Like the real engine it resumes its caller from the event loop.
class ScriptedSaveFirstOrchestrator final : public SaveFirstOrchestrator {
public:
  // A run still waiting ends with an error: nothing will answer it.
  ~ScriptedSaveFirstOrchestrator() override;
  QCoro::Task<SaveFirstResult> run(DirtyPreflightResult scan, SnapshotCallback onSnapshot) override;
  void keep() override;
  void deleteAnyway() override;
  void tryAgain() override { ++tryAgains_; }

  // Hands a snapshot to the running sheet.
  void report(const SaveFirstSnapshot& snapshot);
  void finish(SaveFirstResult result);
  void fail(std::exception_ptr error);

  bool running() const { return result_ && !result_->done(); }
  int runs() const { return runs_; }
  int keeps() const { return keeps_; }
  int deletes() const { return deletes_; }
  int tryAgains() const { return tryAgains_; }
  const DirtyPreflightResult& scan() const { return scan_; }

private:
  std::shared_ptr<Pending<SaveFirstResult>> result_;
  SnapshotCallback onSnapshot_;
  DirtyPreflightResult scan_;
  int runs_ = 0;
  int keeps_ = 0;
  int deletes_ = 0;
  int tryAgains_ = 0;
};

}  // namespace lk
