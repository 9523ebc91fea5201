/*
 * Carries one preflight sheet from its warning to a decision. saveFirst() takes a fresh engine
 * from the factory and starts run() in scope_; the engine's snapshots land in lastSnapshot_, and
 * each accepted one emits changed() so that the bound properties are read again. engineKeep(),
 * engineDeleteAnyway() and engineTryAgain() just steer the engine: an ending comes back as the
 * result of run(), which turns it into decided(). Comparing engines tells whether a snapshot or
 * result still counts.
 */
#include "core/theme/sheets/destructive_preflight_controller.h"

#include "core/bugreport/programming_error.h"
#include "core/theme/sheets/unsaved_data_texts.h"

namespace lk {

DestructivePreflightController::DestructivePreflightController(DirtyPreflightResult scan,
                                                               SaveFirstOrchestratorFactory factory, QObject* parent)
    : QObject(parent), scan_(scan), factory_(std::move(factory)) {}

DestructivePreflightController::~DestructivePreflightController() {
  // A run still in progress stops instead of uploading after the sheet has gone.
  if (engine_) engine_->keep();
}

QString DestructivePreflightController::view() const {
  using V = UnsavedDataTexts::PreflightView;
  // failed_ is passed apart from engine_ because a failed engine stays in engine_ until the next
  // saveFirst(), and a factory that makes none leaves engine_ null.
  switch (UnsavedDataTexts::preflightView(failed_, engine_ != nullptr, lastSnapshot_)) {
    case V::error:
      return QStringLiteral("error");
    case V::warning:
      return QStringLiteral("warning");
    case V::giveUp:
      return QStringLiteral("giveUp");
    case V::conflict:
      return QStringLiteral("conflict");
    case V::saving:
      break;
  }
  return QStringLiteral("saving");
}

QString DestructivePreflightController::warningText() const { return UnsavedDataTexts::preflightWarning(scan_); }
QString DestructivePreflightController::bannerText() const {
  return UnsavedDataTexts::savingBanner(lastSnapshot_).text;
}
int DestructivePreflightController::bannerTone() const {
  return static_cast<int>(UnsavedDataTexts::savingBanner(lastSnapshot_).tone);
}
double DestructivePreflightController::progress() const { return UnsavedDataTexts::savingProgress(lastSnapshot_); }
QString DestructivePreflightController::countsText() const { return UnsavedDataTexts::savingCounts(lastSnapshot_); }
QString DestructivePreflightController::timeText() const {
  // No snapshot and a snapshot without an eta both give "estimating…".
  return UnsavedDataTexts::remainingTime(lastSnapshot_ ? lastSnapshot_->eta : std::nullopt);
}

void DestructivePreflightController::keepCopies() { emit decided(QStringLiteral("keep")); }
void DestructivePreflightController::deleteCopies() { emit decided(QStringLiteral("delete")); }

void DestructivePreflightController::saveFirst() {
  // Only from the views without a live engine; the engine that failed is not used again.
  if (engine_ && !failed_) return;
  std::shared_ptr<SaveFirstOrchestrator> engine = factory_ ? factory_() : nullptr;
  ++enginesMade_;
  engine_ = engine;
  // Cleared before changed() goes out, so a retry reads "Starting…" rather than the failed run's
  // last counts.
  lastSnapshot_.reset();
  failed_ = engine == nullptr;
  emit changed();
  if (engine) scope_.start(run(std::move(engine)));
}

void DestructivePreflightController::engineKeep() {
  if (engine_ && !failed_) engine_->keep();
}
void DestructivePreflightController::engineDeleteAnyway() {
  if (engine_ && !failed_) engine_->deleteAnyway();
}
void DestructivePreflightController::engineTryAgain() {
  if (engine_ && !failed_) engine_->tryAgain();
}

void DestructivePreflightController::snapshot(const SaveFirstOrchestrator* from, const SaveFirstSnapshot& s) {
  // Drops reports from a replaced engine, and from the current one once its run has failed, so the
  // error view stays.
  if (from != engine_.get() || failed_) return;
  lastSnapshot_ = s;
  emit changed();
}

QCoro::Task<void> DestructivePreflightController::run(std::shared_ptr<SaveFirstOrchestrator> engine) {
  // The engine stays alive in this frame until its run returns, whatever becomes of us.
  const SaveFirstOrchestrator* raw = engine.get();
  const TaskScope::Life life = scope_.life();
  // The engine may hold this callback longer than the controller lives, so life is captured by
  // value and tested before any member is touched.
  SaveFirstOrchestrator::SnapshotCallback onSnapshot = [this, life, raw](const SaveFirstSnapshot& s) {
    if (life) snapshot(raw, s);
  };
  SaveFirstResult result = SaveFirstResult::keep;
  try {
    result = co_await scope_(engine->run(scan_, std::move(onSnapshot)));
  } catch (const OwnerGone&) {
    // Rethrown ahead of the catch-all, whose code uses members that are no longer there once the
    // owner is gone.
    throw;
  } catch (...) {
    rethrowIfProgrammingError(QStringLiteral("offline"));
    if (raw != engine_.get()) co_return;
    failed_ = true;
    emit changed();
    co_return;
  }
  // This frame's own reference keeps the engine's address from being reused, so comparing pointers
  // tells a replaced run from the current one.
  if (raw != engine_.get()) co_return;
  switch (result) {
    case SaveFirstResult::allClean:
      emit decided(QStringLiteral("allClean"));
      break;
    case SaveFirstResult::deleteAnyway:
      emit decided(QStringLiteral("delete"));
      break;
    case SaveFirstResult::keep:
      emit decided(QStringLiteral("keep"));
      break;
  }
}

}  // namespace lk
