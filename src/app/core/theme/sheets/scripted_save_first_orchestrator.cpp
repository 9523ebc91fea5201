/*
 * Parks a run on a Pending that keep(), deleteAnyway(), finish() or fail() later settles, while
 * report() passes snapshots to the callback of the latest run. Before a first run, keep() and
 * deleteAnyway() are counted but answer nothing.
 */
#include "core/theme/sheets/scripted_save_first_orchestrator.h"

#include <stdexcept>

namespace lk {

ScriptedSaveFirstOrchestrator::~ScriptedSaveFirstOrchestrator() {
  if (result_ && !result_->done())
    result_->fail(std::make_exception_ptr(std::runtime_error("the save-first engine went away")));
}

QCoro::Task<SaveFirstResult> ScriptedSaveFirstOrchestrator::run(DirtyPreflightResult scan,
                                                                SnapshotCallback onSnapshot) {
  ++runs_;
  scan_ = scan;
  onSnapshot_ = std::move(onSnapshot);
  auto result = Pending<SaveFirstResult>::create();
  result_ = result;
  // The local result keeps the Pending alive if the engine is destroyed during the wait, and no
  // member is read after resuming.
  const SaveFirstResult outcome = co_await *result;
  co_return outcome;
}

void ScriptedSaveFirstOrchestrator::keep() {
  ++keeps_;
  if (result_) result_->set(SaveFirstResult::keep);
}

void ScriptedSaveFirstOrchestrator::deleteAnyway() {
  ++deletes_;
  if (result_) result_->set(SaveFirstResult::deleteAnyway);
}

void ScriptedSaveFirstOrchestrator::report(const SaveFirstSnapshot& snapshot) {
  if (onSnapshot_ && running()) onSnapshot_(snapshot);
}

void ScriptedSaveFirstOrchestrator::finish(SaveFirstResult result) {
  if (result_) result_->set(result);
}

void ScriptedSaveFirstOrchestrator::fail(std::exception_ptr error) {
  if (result_) result_->fail(std::move(error));
}

}  // namespace lk
