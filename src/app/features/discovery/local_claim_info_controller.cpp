#include "features/discovery/local_claim_info_controller.h"

#include <QMetaObject>
#include <QVariantMap>

#include <utility>

#include "core/network/local_nas_port.h"
#include "core/network/nas_probes.h"
#include "features/discovery/claim/claim_qr.h"

namespace lk {

QCoro::Task<std::optional<LocalClaimInfo>> fetchLocalClaimInfoOnce(NasProbes& probes,
                                                                   QPointer<LocalNasPortNotifier> port,
                                                                   LocalNasEndpoint endpoint) {
  // A copy: its requests end as failures when the original probes go.
  NasProbes own(probes);
  if (!port) co_return std::nullopt;
  co_await port->waitRestored();
  // Checked again because the notifier or the probes' owner may have gone during the wait.
  if (!port || own.ownerGone()) co_return std::nullopt;
  const std::optional<int> remembered = port->port();
  if (remembered) {
    const QString base = endpoint.baseUrlFor(remembered);
    const LocalClaimInfoResult first = co_await own.fetchLocalClaimInfo(base);
    // An answer without info still ends the read here, with no probe for another port.
    if (first.answered) co_return first.info;
  }
  const std::optional<NasDevice> found = co_await own.probeAndRememberLocalNas(port.data());
  if (!found) co_return std::nullopt;
  const QString base = endpoint.baseUrlFor(found->port);
  const LocalClaimInfoResult second = co_await own.fetchLocalClaimInfo(base);
  co_return second.info;
}

LocalClaimInfoController::LocalClaimInfoController(LocalClaimInfoControllerDeps deps, QObject* parent)
    : QObject(parent), deps_(std::move(deps)) {
  // The first read runs once the build is over (the watcher is in place by then).
  TaskScope::Life life = scope_.life();
  QMetaObject::invokeMethod(
      this,
      [this, life] {
        if (life) scope_.start(load());
      },
      Qt::QueuedConnection);
}

// The timer source is used here, so it must outlive the controller.
LocalClaimInfoController::~LocalClaimInfoController() { cancelPending(); }

QCoro::Task<void> LocalClaimInfoController::load() {
  auto info = co_await scope_(deps_.fetch());
  cancelPending();
  if (info) {
    misses_ = 0;
    const bool unclaimed = info->isUnclaimed();
    setState(std::move(info));
    // A claimed NAS gets no new timer, so polling stops.
    if (unclaimed) arm(kSlowPollMs);
    co_return;
  }
  // True while no real answer is held. After an "unclaimed" answer, a silent read keeps that state
  // on show, counts no miss and tries again in 10 s.
  const bool silentSoFar = !state_ || state_->isStarting() || state_->isUnreachable() || state_->isDegraded();
  if (!silentSoFar) {
    arm(kSlowPollMs);
    co_return;
  }
  ++misses_;
  if (deps_.hasRecovery && deps_.hasRecovery()) {
    setState(LocalClaimInfo::withStatus(QStringLiteral("degraded")));
    arm(kSlowPollMs);
    co_return;
  }
  // The 14th miss still reads "starting", the 15th "unreachable". At 2 s apart that is at least 28
  // s after the first miss.
  setState(LocalClaimInfo::withStatus(misses_ < kStartingMisses ? QStringLiteral("starting")
                                                                : QStringLiteral("unreachable")));
  arm(kSilentPollMs);
}

void LocalClaimInfoController::arm(qint64 delayMs) {
  cancelPending();
  TaskScope::Life life = scope_.life();
  pending_ = deps_.timers->schedule(delayMs, [this, life] {
    if (!life) return;
    // Cleared before load(), whose cancelPending() would otherwise cancel an id that has already
    // fired.
    pending_ = 0;
    scope_.start(load());
  });
}

void LocalClaimInfoController::cancelPending() {
  if (pending_ == 0) return;
  deps_.timers->cancel(pending_);
  pending_ = 0;
}

void LocalClaimInfoController::setState(std::optional<LocalClaimInfo> next) {
  // Repeated "starting" results therefore emit a single change.
  if (next == state_) return;
  state_ = std::move(next);
  emit stateChanged();
}

QVariant LocalClaimInfoController::infoForQml() const {
  if (!state_) return QVariant::fromValue(nullptr);
  const auto optionalText = [](const std::optional<QString>& text) -> QVariant {
    return text ? QVariant(*text) : QVariant::fromValue(nullptr);
  };
  QVariantMap map;
  map.insert(QStringLiteral("status"), state_->status);
  map.insert(QStringLiteral("name"), state_->name);
  map.insert(QStringLiteral("deviceId"), state_->deviceId);
  map.insert(QStringLiteral("lanIp"), optionalText(state_->lanIp));
  map.insert(QStringLiteral("port"), state_->port ? QVariant(*state_->port) : QVariant::fromValue(nullptr));
  map.insert(QStringLiteral("claimCode"), optionalText(state_->claimCode));
  map.insert(QStringLiteral("claimedBy"), optionalText(state_->claimedBy));
  // The claim panel's QR code: the payload text, or null when there is none.
  const std::optional<QByteArray> payload = claimQrPayload(*state_);
  map.insert(QStringLiteral("qrPayload"),
             payload ? QVariant(QString::fromUtf8(*payload)) : QVariant::fromValue(nullptr));
  return map;
}

}  // namespace lk
