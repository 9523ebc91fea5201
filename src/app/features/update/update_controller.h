#pragma once

#include <QJsonObject>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/api/realtime_targets.h"
#include "core/utils/task_scope.h"
#include "core/utils/timer_source.h"
#include "features/update/update_ui_state.h"

namespace lk {

class UpdateDismissStore;
class UpdateRepository;

struct UpdateControllerDeps {
  TimerSource* timers = nullptr;  // required; outlives the controller
  // Asked afresh for each call, so every call goes to the NAS active at that moment.
  std::function<std::shared_ptr<UpdateRepository>()> repository;
  std::function<std::shared_ptr<UpdateDismissStore>()> dismissStore;
  std::function<QCoro::Task<QString>()> appVersion;
  // The active NAS's device id, and a watch of its changes (a route change of the
  // same NAS or a sign-in may be reported too: another id resets the state, the same
  // one only reads a status not known yet).
  std::function<std::optional<QString>()> activeDeviceId;
  std::function<void(QObject* context, std::function<void()> changed)> watchActiveNas;
};

// The active NAS's software update: its status (loaded at start, followed through the
// realtime "update:" events, re-read every 10 s while an update runs) and the user's
// check, apply, retry and "Later". When the active NAS becomes another one its status
// is dropped and read again, and answers of calls begun for the old one are dropped.
class UpdateController : public QObject, public RealtimeUpdateSink {
  Q_OBJECT
  Q_PROPERTY(lk::UpdateUiState state READ state NOTIFY stateChanged)

public:
  static constexpr qint64 kRepollMs = 10'000;

  using Deps = UpdateControllerDeps;
  explicit UpdateController(Deps deps, QObject* parent = nullptr);
  ~UpdateController() override;

  const UpdateUiState& state() const { return state_; }
  bool repolling() const { return repoll_.isActive(); }

  // One realtime event of the active NAS. A `data` that is not an object or a
  // `version` that is not text throws JsonFormatError.
  void ingest(const QJsonObject& event) override;

  QCoro::Task<void> load();
  QCoro::Task<void> checkNow();
  QCoro::Task<void> applyNow();
  QCoro::Task<void> retryNetwork();
  QCoro::Task<void> dismissPopup();

  // For the screens, which do not wait.
  Q_INVOKABLE void startCheckNow();
  Q_INVOKABLE void startApplyNow();
  Q_INVOKABLE void startRetryNetwork();
  Q_INVOKABLE void startDismissPopup();

signals:
  void stateChanged();

private:
  QCoro::Task<void> init();
  void setState(UpdateUiState next);
  void activeNasMaybeChanged();
  std::shared_ptr<UpdateRepository> repository() const;

  Deps deps_;
  UpdateUiState state_;
  Timer repoll_;
  std::optional<QString> nas_;  // the NAS the state belongs to
  int nasEpoch_ = 0;            // moved by every change of the active NAS
  TaskScope scope_;             // last
};

}  // namespace lk
