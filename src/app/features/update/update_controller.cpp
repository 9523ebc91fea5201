/*
 * Keeps one UI state for the active NAS's software update and moves it from three sources: answers
 * to calls, realtime events and a periodic re-read. Every change goes through setState, which
 * emits the signal and runs the re-poll just while the status is in progress. Calls to the NAS
 * remember nasEpoch_ before they wait and compare it afterwards, because a switch to another NAS
 * moves it and makes their answer stale. init reads the version and the dismissed tag before the
 * first load.
 */
#include "features/update/update_controller.h"

#include "core/api/api_exception.h"
#include "core/bugreport/log_entry.h"
#include "core/bugreport/programming_error.h"
#include "core/utils/json/json_read.h"
#include "features/update/update_dismiss_store.h"
#include "features/update/update_repository.h"

namespace lk {
namespace {

const QString kComponent = QStringLiteral("update");

UpdateStatus orDefault(const std::optional<UpdateStatus>& status) { return status.value_or(UpdateStatus()); }

}  // namespace

UpdateController::UpdateController(Deps deps, QObject* parent)
    : QObject(parent), deps_(std::move(deps)), repoll_(*deps_.timers) {
  if (deps_.activeDeviceId) nas_ = deps_.activeDeviceId();
  if (deps_.watchActiveNas) deps_.watchActiveNas(this, [this] { activeNasMaybeChanged(); });
  scope_.start(init());
}

// Members are destroyed in reverse order, so scope_ goes before repoll_; the timer must be stopped
// first, as its callback starts work on scope_.
UpdateController::~UpdateController() { repoll_.stop(); }

// Throws instead of returning null, so callers treat having no NAS like a failed call; they call
// it inside their try blocks.
std::shared_ptr<UpdateRepository> UpdateController::repository() const {
  std::shared_ptr<UpdateRepository> repository = deps_.repository ? deps_.repository() : nullptr;
  if (!repository)
    throw ApiException(QString::fromLatin1(api_codes::kNotConnected),
                       QString::fromLatin1(api_codes::kNotConnectedMessage));
  return repository;
}

void UpdateController::setState(UpdateUiState next) {
  const bool wasInProgress = state_.status && state_.status->inProgress();
  const bool inProgress = next.status && next.status->inProgress();
  // An update that ends clears busy whichever way the news came, even through a plain status read.
  if (wasInProgress && !inProgress) next.busy = false;
  const bool changed = !(next == state_);
  state_ = std::move(next);
  if (changed) emit stateChanged();
  if (inProgress) {
    // A running timer is left alone; restarting it on each state would keep pushing the next read
    // back.
    if (!repoll_.isActive()) repoll_.startPeriodic(kRepollMs, [this] { scope_.start(load()); });
  } else {
    repoll_.stop();
  }
}

void UpdateController::activeNasMaybeChanged() {
  const std::optional<QString> now = deps_.activeDeviceId ? deps_.activeDeviceId() : std::nullopt;
  if (now == nas_) {
    // The same NAS (a sign-in, a new route): a status it could not give yet is read now.
    if (!state_.status) scope_.start(load());
    return;
  }
  nas_ = now;
  // Has to move before load() below, which takes the new number as its own.
  ++nasEpoch_;
  // The old NAS's release must not show on the card or the pop-up of this one.
  UpdateUiState next = state_;
  next.status = std::nullopt;
  next.busy = false;
  next.error = std::nullopt;
  // With no status left, this also stops the old NAS's re-poll.
  setState(std::move(next));
  scope_.start(load());
}

QCoro::Task<void> UpdateController::init() {
  QString version;
  if (deps_.appVersion) {
    auto v = co_await scope_(deps_.appVersion());
    version = std::move(v);
  }
  std::optional<QString> dismissed;
  if (std::shared_ptr<UpdateDismissStore> store = deps_.dismissStore ? deps_.dismissStore() : nullptr) {
    auto tag = co_await scope_(store->dismissedTag());
    dismissed = std::move(tag);
  }
  UpdateUiChanges changes;
  changes.appVersion = version;
  changes.dismissedTag = dismissed;
  changes.error = state_.error;  // the start changes no error
  // The dismissed tag is in the state before the load below brings a status, so a pop-up put off
  // earlier doesn't flash up.
  setState(state_.copyWith(changes));
  co_await load();
}

QCoro::Task<void> UpdateController::load() {
  const int epoch = nasEpoch_;
  try {
    std::shared_ptr<UpdateRepository> repo = repository();
    auto status = co_await scope_(repo->status());
    if (epoch != nasEpoch_) co_return;
    UpdateUiChanges changes;
    changes.status = std::move(status);
    setState(state_.copyWith(changes));
  } catch (...) {
    // Apart from programming errors, a failed read ends here and keeps the last known state.
    rethrowIfProgrammingError(kComponent);
  }
}

void UpdateController::ingest(const QJsonObject& event) {
  const std::optional<QString> type = json_read::asText(event.value(QStringLiteral("type")));
  if (!type || !type->startsWith(QLatin1String("update:"))) return;
  const QJsonObject data = json_read::object(event, QStringLiteral("data")).value_or(QJsonObject());
  const QString version = json_read::text(data, QStringLiteral("version")).value_or(QString());
  // Events carry only part of a status, so they are laid over the known one, or over an empty one.
  const UpdateStatus base = orDefault(state_.status);
  UpdateUiChanges changes;
  bool thenLoad = false;
  if (*type == QLatin1String("update:available")) {
    changes.status = base.copyWith(QString::fromLatin1(UpdateStatus::kAvailable), std::nullopt, version);
  } else if (*type == QLatin1String("update:installing")) {
    changes.status = base.copyWith(QString::fromLatin1(UpdateStatus::kInstalling), std::nullopt, version);
    changes.busy = true;
  } else if (*type == QLatin1String("update:waiting")) {
    changes.status = base.copyWith(QString::fromLatin1(UpdateStatus::kWaitingNetwork));
    changes.busy = true;
    thenLoad = true;
  } else if (*type == QLatin1String("update:complete")) {
    // The installed version becomes the current one, and the empty text clears an old error.
    changes.status = base.copyWith(QString::fromLatin1(UpdateStatus::kIdle), version, std::nullopt, QString());
    changes.busy = false;
  } else if (*type == QLatin1String("update:failed")) {
    // The failure text comes with the status read afterwards.
    changes.status = base.copyWith(QString::fromLatin1(UpdateStatus::kFailed), std::nullopt, std::nullopt, QString());
    changes.busy = false;
    thenLoad = true;
  } else {
    return;
  }
  setState(state_.copyWith(changes));
  if (thenLoad) scope_.start(load());
}

QCoro::Task<void> UpdateController::checkNow() {
  const int epoch = nasEpoch_;
  UpdateUiChanges busy;
  busy.busy = true;
  setState(state_.copyWith(busy));
  UpdateUiChanges done;
  done.busy = false;
  try {
    std::shared_ptr<UpdateRepository> repo = repository();
    auto status = co_await scope_(repo->check());
    done.status = std::move(status);
  } catch (...) {
    // A failed check sets no error; done then only lowers busy.
    rethrowIfProgrammingError(kComponent);
  }
  // A check begun for another NAS still ends the busy mark it set.
  if (epoch != nasEpoch_) done.status = std::nullopt;
  setState(state_.copyWith(done));
}

QCoro::Task<void> UpdateController::applyNow() {
  const int epoch = nasEpoch_;
  // Kept to restore after a refusal, since installing is shown before the NAS has answered.
  const std::optional<UpdateStatus> previous = state_.status;
  UpdateUiChanges installing;
  installing.busy = true;
  installing.status = orDefault(previous).copyWith(QString::fromLatin1(UpdateStatus::kInstalling));
  // An in-progress status also starts the re-poll, which later finds out how the update went.
  setState(state_.copyWith(installing));
  try {
    std::shared_ptr<UpdateRepository> repo = repository();
    co_await scope_(repo->apply());
  } catch (const ApiException& e) {
    // No answer: the NAS may be restarting into the update; the re-poll tells.
    if (epoch != nasEpoch_ || e.code() == QLatin1String(api_codes::kRuntimeNetwork)) co_return;
    UpdateUiChanges back;
    back.busy = false;
    back.status = orDefault(previous);
    back.error = e.message();
    setState(state_.copyWith(back));
  } catch (...) {
    rethrowIfProgrammingError(kComponent);
  }
}

QCoro::Task<void> UpdateController::retryNetwork() {
  const int epoch = nasEpoch_;
  QString message;
  try {
    std::shared_ptr<UpdateRepository> repo = repository();
    auto status = co_await scope_(repo->networkRetry());
    if (epoch != nasEpoch_) co_return;
    UpdateUiChanges changes;
    changes.status = std::move(status);
    setState(state_.copyWith(changes));
    co_return;
  } catch (const ApiException& e) {
    // co_await isn't allowed in a catch block, so the text is carried out to the code below.
    message = e.message();
  }
  if (epoch != nasEpoch_) co_return;
  co_await load();
  if (epoch != nasEpoch_) co_return;
  UpdateUiChanges failed;
  // Set after the load, because a state change that names no error clears the old one.
  failed.error = message;
  setState(state_.copyWith(failed));
}

QCoro::Task<void> UpdateController::dismissPopup() {
  // With no tag there is nothing a later release could be told apart from.
  if (!state_.status || state_.status->latestTag.isEmpty()) co_return;
  const QString tag = state_.status->latestTag;
  UpdateUiChanges changes;
  changes.dismissedTag = tag;
  // Closes the pop-up at once, without waiting for the store.
  setState(state_.copyWith(changes));
  std::shared_ptr<UpdateDismissStore> store = deps_.dismissStore ? deps_.dismissStore() : nullptr;
  if (!store) co_return;
  try {
    co_await scope_(store->setDismissedTag(tag));
  } catch (...) {
    // Put off for this run only.
    rethrowIfProgrammingError(kComponent);
    bugReportLog(kComponent, QStringLiteral("warn"), QStringLiteral("could not store the dismissed tag"));
  }
}

// Each of these wrappers hands its task to scope_ and does not wait for the result.
void UpdateController::startCheckNow() { scope_.start(checkNow()); }
void UpdateController::startApplyNow() { scope_.start(applyNow()); }
void UpdateController::startRetryNetwork() { scope_.start(retryNetwork()); }
void UpdateController::startDismissPopup() { scope_.start(dismissPopup()); }

}  // namespace lk
