/*
 * Wires the recovery screen to the live connection and runs its state. recoveryRouteInputs() packs
 * the route's objects into callbacks, and RecoveryScreenFlow calls them without knowing the
 * connection or the router. A timer starts a poll whose answer replaces the recovery or leaves the
 * screen, while taps start a retry or open the release page. Retry and poll share the retry flags:
 * a retry sets them and the next answered poll clears all but the refusal.
 */
#include "features/discovery/recovery_screen_flow.h"

#include <QPointer>
#include <QUrl>

#include "core/bugreport/programming_error.h"
#include "core/network/connection_manager.h"
#include "core/network/recovery_acknowledgement.h"
#include "features/discovery/recovery_copy.h"

namespace lk {

namespace {

// Gives the plain lambdas below a finished task to return. They are not coroutines themselves, so
// no suspended frame depends on their captures.
QCoro::Task<RetryOutcome> failedRetry() { co_return RetryOutcome::failed; }

QCoro::Task<std::optional<NasRecovery>> noRecovery() { co_return std::nullopt; }

// Both parameters are taken by value, so the coroutine's frame owns them while the open is
// awaited.
QCoro::Task<void> openIgnoringFailure(UrlOpener open, QUrl url) {
  if (!open) co_return;
  try {
    const bool opened = co_await open(url);
    Q_UNUSED(opened);
  } catch (...) {
    // Has to be called inside the handler, while the exception is still the current one; if it
    // returns, the failure ends here.
    rethrowIfProgrammingError(QStringLiteral("discovery"));
  }
}

}  // namespace

RecoveryScreenInputs recoveryRouteInputs(const RecoveryRouteDeps& deps) {
  // A QPointer turns null once its object is destroyed, so the callbacks test it at each call. The
  // probes are held by a plain pointer and must outlive these inputs.
  QPointer<ConnectionManager> connection = deps.connection;
  QPointer<RecoveryAcknowledgement> acknowledgement = deps.acknowledgement;
  NasProbes* probes = deps.probes;
  RecoveryScreenInputs inputs;
  inputs.timers = deps.timers;
  const std::optional<NasRecovery> current = connection ? connection->state().recovery : std::nullopt;
  inputs.recovery = current ? *current : fallbackRecovery();
  inputs.retry = [connection, probes]() -> QCoro::Task<RetryOutcome> {
    if (!connection || !probes) return failedRetry();
    return probes->retryNasRecovery(connection->activeUrl());
  };
  inputs.checkForUpdates = [open = deps.openUrl, url = QUrl(deps.releasePageUrl)]() {
    return openIgnoringFailure(open, url);
  };
  inputs.seeMyDevices = [acknowledgement, go = deps.routerGo] {
    if (acknowledgement) acknowledgement->acknowledge();
    if (go) go(QStringLiteral("/"));
  };
  // The poll keeps the address and the device of the screen's first build.
  const QString baseUrl = connection ? connection->activeUrl() : QString();
  // Without a connection or without a profile the device id is empty.
  const QString deviceId = connection && connection->profile() ? connection->profile()->deviceId : QString();
  inputs.probe = [probes, baseUrl, deviceId]() -> QCoro::Task<std::optional<NasRecovery>> {
    if (!probes) return noRecovery();
    return probes->fetchNasRecovery(baseUrl, deviceId);
  };
  inputs.recoveryEnded = [go = deps.routerGo] {
    if (go) go(QStringLiteral("/"));
  };
  return inputs;
}

// recovery_ is read from inputs_, not from the moved-from parameter, which relies on inputs_ being
// declared first.
RecoveryScreenFlow::RecoveryScreenFlow(RecoveryScreenInputs inputs, QObject* parent)
    : QObject(parent), inputs_(std::move(inputs)), recovery_(inputs_.recovery) {
  // Without a timer source or a probe there is no polling, and the first recovery stays on show.
  if (inputs_.timers && inputs_.probe) {
    poll_.emplace(*inputs_.timers);
    poll_->startPeriodic(inputs_.pollIntervalMs, [this] { scope_.start(poll()); });
  }
}

RecoveryScreenFlow::~RecoveryScreenFlow() = default;

QVariantMap RecoveryScreenFlow::copy() const { return recoveryCopyFor(recovery_).toVariantMap(); }

void RecoveryScreenFlow::retry() {
  // retryFailed_ is left out on purpose of the guard: after a failure the user may try again at
  // once, while a rate-limited retry waits for a poll and a refused one stays blocked.
  if (retrying_ || alreadyRetrying_ || retryForbidden_ || !inputs_.retry) return;
  scope_.start(runRetry());
}

void RecoveryScreenFlow::checkForUpdates() {
  if (inputs_.checkForUpdates) scope_.start(openReleasePage());
}

void RecoveryScreenFlow::seeMyDevices() { leaveWith(inputs_.seeMyDevices); }

void RecoveryScreenFlow::leaveWith(const std::function<void()>& action) {
  // On the next turn, and only while the screen still stands: the navigation takes the
  // screen (and this flow) down.
  if (action) QMetaObject::invokeMethod(this, action, Qt::QueuedConnection);
}

QCoro::Task<void> RecoveryScreenFlow::runRetry() {
  // Set before the request is made, so that a second tap during the wait is turned away by
  // retry().
  retrying_ = true;
  alreadyRetrying_ = false;
  retryFailed_ = false;
  emit changed();
  auto task = inputs_.retry();
  const RetryOutcome outcome = co_await scope_(std::move(task));
  switch (outcome) {
    case RetryOutcome::accepted:
      // "Retrying…" stays until the next poll's answer.
      co_return;
    case RetryOutcome::forbidden:
      retrying_ = false;
      retryForbidden_ = true;
      break;
    case RetryOutcome::rateLimited:
      retrying_ = false;
      alreadyRetrying_ = true;
      break;
    case RetryOutcome::failed:
      retrying_ = false;
      retryFailed_ = true;
      break;
  }
  emit changed();
}

QCoro::Task<void> RecoveryScreenFlow::poll() {
  auto task = inputs_.probe();
  const std::optional<NasRecovery> answer = co_await scope_(std::move(task));
  if (!answer) {
    // The recovery and the flags stay untouched, so the screen keeps its last text until the
    // navigation happens.
    leaveWith(inputs_.recoveryEnded);
    co_return;
  }
  recovery_ = *answer;
  // A refusal of local-only retries holds for the screen's life.
  retrying_ = false;
  alreadyRetrying_ = false;
  retryFailed_ = false;
  // Emitted even if the answer equals the last one; this one signal notifies all the properties.
  emit changed();
}

QCoro::Task<void> RecoveryScreenFlow::openReleasePage() {
  auto task = inputs_.checkForUpdates();
  co_await scope_(std::move(task));
}

}  // namespace lk
