#pragma once

#include <QList>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/network/client_link.h"
#include "core/theme/sheets/save_first_orchestrator.h"
#include "core/utils/task_scope.h"
#include "core/utils/timer_source.h"
#include "features/offline/offline_models.h"

namespace lk {

class OfflineStore;
class OfflineUploadService;
template <typename T>
class Pending;

// The upload rate as an exponentially weighted mean, and the time left from it.
class UploadTimeEstimator {
public:
  static constexpr double kWeight = 0.3;
  static constexpr double kLowFactor = 0.7;
  static constexpr double kHighFactor = 1.5;

  // Ignored unless both are above 0.
  void recordProgress(qint64 bytes, qint64 elapsedMicros);
  // None before a sample, for a rate not above 0, or for no bytes.
  std::optional<UploadEtaRange> estimateRemaining(qint64 bytes) const;
  // The same bounds in whole microseconds.
  struct Micros {
    qint64 low = 0;
    qint64 high = 0;
  };
  std::optional<Micros> remainingMicros(qint64 bytes) const;
  std::optional<double> bytesPerSecond() const { return rate_; }

private:
  std::optional<double> rate_;
};

// The waits between passes and when to stop.
struct SaveFirstConfig {
  QList<qint64> retryDelaysMs{5'000, 10'000, 30'000, 60'000};
  qint64 steadyDelayMs = 300'000;  // every wait after the fourth
  qint64 giveUpAfterMs = 1'800'000;
};

// Uploads the unsaved edits one by one with a counter and a time estimate, waits for
// the link with a fixed back-off, and stops for the user at a conflict or when it gave
// up. The flags the buttons set are read between its steps only.
class OfflineSaveFirstOrchestrator final : public SaveFirstOrchestrator {
public:
  using LinkReader = std::function<QCoro::Task<ClientLink>()>;

  OfflineSaveFirstOrchestrator(LinkReader link, OfflineStore& store, OfflineUploadService& service, TimerSource& timers,
                               SaveFirstConfig config = {});
  ~OfflineSaveFirstOrchestrator() override;

  QCoro::Task<SaveFirstResult> run(DirtyPreflightResult scan, SnapshotCallback onSnapshot) override;
  void keep() override;
  void deleteAnyway() override;
  void tryAgain() override;

  bool sleeping() const { return waker_ != nullptr; }

private:
  QCoro::Task<void> recoverInterrupted();
  QCoro::Task<QList<OfflineEntry>> workList();
  QCoro::Task<std::optional<SaveFirstResult>> nothingUploadable();
  QCoro::Task<bool> online();
  QCoro::Task<void> sleep(std::optional<qint64> delayMs);
  QCoro::Task<void> upload(OfflineEntry row, bool linkOnline, bool* uploaded);
  std::optional<SaveFirstResult> requested() const;
  void emitPhase(SaveFirstPhase phase);
  void wake();

  LinkReader link_;
  OfflineStore& store_;
  OfflineUploadService& service_;
  TimerSource& timers_;
  SaveFirstConfig config_;
  UploadTimeEstimator estimator_;
  UploadProgressCounter counter_;
  SnapshotCallback onSnapshot_;
  bool keepRequested_ = false;
  bool deleteRequested_ = false;
  std::shared_ptr<Pending<void>> waker_;
  TimerSource::TimerId timer_ = 0;
  TaskScope scope_;
};

}  // namespace lk
