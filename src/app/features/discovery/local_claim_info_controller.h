#pragma once

#include <QObject>
#include <QPointer>
#include <QVariant>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/network/local_claim_info.h"
#include "core/network/nas_device.h"
#include "core/utils/task_scope.h"
#include "core/utils/timer_source.h"

namespace lk {

class LocalNasPortNotifier;
class NasProbes;

// The claim information of the NAS service on this computer, read once: after the
// port store's restore the remembered port first (any answer of the service ends
// the read there, a 429 or 503 as none), else the local probe and one read at the
// port it found and remembered. Every failure is none.
QCoro::Task<std::optional<LocalClaimInfo>> fetchLocalClaimInfoOnce(NasProbes& probes,
                                                                   QPointer<LocalNasPortNotifier> port,
                                                                   LocalNasEndpoint endpoint);

struct LocalClaimInfoControllerDeps {
  std::function<QCoro::Task<std::optional<LocalClaimInfo>>()> fetch;
  // The active connection carries a NAS recovery (its database cannot be opened).
  std::function<bool()> hasRecovery;
  TimerSource* timers = nullptr;
};

// Polls the local service's claim information while it is watched: silence reads as
// "starting" (then "unreachable" from the 15th miss in a row) every 2 s, or as
// "degraded" every 10 s while the connection reports a recovery; "unclaimed" is read
// again every 10 s; any other answer ends the polling.
class LocalClaimInfoController : public QObject {
  Q_OBJECT
  // Null while nothing is known; else a map of the record's fields and `qrPayload`.
  Q_PROPERTY(QVariant info READ infoForQml NOTIFY stateChanged)

public:
  static constexpr int kStartingMisses = 15;
  static constexpr qint64 kSilentPollMs = 2000;
  static constexpr qint64 kSlowPollMs = 10'000;

  explicit LocalClaimInfoController(LocalClaimInfoControllerDeps deps, QObject* parent = nullptr);
  ~LocalClaimInfoController() override;

  const std::optional<LocalClaimInfo>& state() const { return state_; }
  int missCount() const { return misses_; }
  bool hasPendingPoll() const { return pending_ != 0; }
  QVariant infoForQml() const;

signals:
  void stateChanged();

private:
  QCoro::Task<void> load();
  void arm(qint64 delayMs);
  void cancelPending();
  void setState(std::optional<LocalClaimInfo> next);

  LocalClaimInfoControllerDeps deps_;
  std::optional<LocalClaimInfo> state_;
  int misses_ = 0;
  TimerSource::TimerId pending_ = 0;
  TaskScope scope_;
};

}  // namespace lk
