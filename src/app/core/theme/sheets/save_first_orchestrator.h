#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/theme/sheets/unsaved_data.h"

namespace lk {

// The offline files' save-first engine as the destructive preflight sheet drives it:
// it uploads the unsaved edits in rounds and reports its progress through snapshots.
// The offline files implement it (made from their link reader, offline store and
// upload service); the sheet only creates, runs and steers it.

enum class SaveFirstPhase { draining, waitingConnection, retrying, giveUp, blockedByConflict };

struct UploadProgressCounter {
  int filesTotal = 0;
  qint64 bytesTotal = 0;
  int filesDone = 0;
  qint64 bytesRemaining = 0;
};

// How long the rest will take, between two bounds.
struct UploadEtaRange {
  std::chrono::milliseconds low{0};
  std::chrono::milliseconds high{0};
};

struct SaveFirstSnapshot {
  SaveFirstPhase phase = SaveFirstPhase::draining;
  UploadProgressCounter progress;
  std::optional<UploadEtaRange> eta;  // none until an upload rate is known
};

enum class SaveFirstResult { allClean, keep, deleteAnyway };

class SaveFirstOrchestrator {
public:
  using SnapshotCallback = std::function<void(const SaveFirstSnapshot&)>;

  virtual ~SaveFirstOrchestrator() = default;

  // Uploads until nothing is left (allClean) or the user's choice ends it; emits a
  // snapshot per round and per saved file. Errors of the run propagate.
  virtual QCoro::Task<SaveFirstResult> run(DirtyPreflightResult scan, SnapshotCallback onSnapshot) = 0;
  // The user's choice; each wakes a waiting run (keep and deleteAnyway end it, at
  // once when waiting, after the current file otherwise).
  virtual void keep() = 0;
  virtual void deleteAnyway() = 0;
  virtual void tryAgain() = 0;
};

// Makes a fresh engine from the caller's link reader, offline store and upload
// service. Shared: a run keeps its engine alive until it returns.
using SaveFirstOrchestratorFactory = std::function<std::shared_ptr<SaveFirstOrchestrator>()>;

}  // namespace lk
