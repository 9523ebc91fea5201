/*
 * Loads the key record and the phone recovery status for the encryption card, and switches
 * recovery on or off. A switch goes through run, which marks the card busy, performs the action,
 * keeps a failure's text and then loads again, so the rows show what the service reports and not
 * what was asked for. Services are fetched through the dependency functions at each use, and one
 * `changed` signal covers all properties. The work is started in a task scope owned by the card.
 */
#include "features/settings/cards/e2ee_settings_card.h"

#include "core/api/api_exception.h"
#include "core/bugreport/programming_error.h"
#include "core/theme/components/backup_row_state.h"
#include "features/e2ee/e2ee_exceptions.h"
#include "features/e2ee/e2ee_models.h"
#include "features/e2ee/e2ee_recovery_service.h"
#include "features/e2ee/e2ee_repository.h"
#include "features/e2ee/e2ee_session.h"
#include "features/settings/settings_module.h"

namespace lk {

namespace {

const QString kComponent = QStringLiteral("settings-e2ee");

// ApiException is caught first so that its message() is used, not what(). An exception of neither
// kind gives an empty text, which leaves the card without an error line.
QString failureTextOf(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const ApiException& e) {
    return e.message();
  } catch (const std::exception& e) {
    return QString::fromStdString(e.what());
  } catch (...) {
    return QString();
  }
}

// The service is taken by value, so the coroutine itself keeps it alive until the call ends, after
// the lambda that fetched it has returned.
QCoro::Task<void> enableWith(std::shared_ptr<E2eeRecoveryService> recovery, QByteArray masterKey) {
  if (!recovery) throw E2eeRecoveryEnableException();
  co_await recovery->enablePhoneRecovery(std::move(masterKey));
}

QCoro::Task<void> disableWith(std::shared_ptr<E2eeRecoveryService> recovery) {
  if (!recovery) throw E2eeRecoveryDisableException();
  co_await recovery->disablePhoneRecovery();
}

}  // namespace

E2eeSettingsCardModel::E2eeSettingsCardModel(E2eeSettingsCardDeps deps, QObject* parent)
    : QObject(parent), deps_(std::move(deps)) {
  if (deps_.events)
    connect(deps_.events, &SettingsControllerEvents::nasSessionArrived, this, &E2eeSettingsCardModel::retry);
  // The load runs at once up to its first wait: with no repository, loadFailed() is already true
  // when the constructor returns.
  scope_.start(load());
}

E2eeSettingsCardModel::~E2eeSettingsCardModel() = default;

// The prefix goes together with the date, so callers can append the result unconditionally:
// "Encryption: on" never ends in a dangling " since ".
QString E2eeSettingsCardModel::since(const QString& prefix, const std::optional<QDateTime>& time) {
  if (!time || !time->isValid()) return QString();
  return prefix + shortDate(time->toLocalTime());
}

QString E2eeSettingsCardModel::encryptionText() const {
  return QStringLiteral("Encryption: on") + since(QStringLiteral(" since "), keysCreatedAt_);
}

QString E2eeSettingsCardModel::phraseText() const {
  return QStringLiteral("Recovery phrase: confirmed at setup") + since(QStringLiteral(" "), keysCreatedAt_);
}

QString E2eeSettingsCardModel::recoverySubtitle() const {
  if (!recoveryOn()) return QStringLiteral("Off");
  // recoveryOn() was true above, so status_ holds a value here.
  return QStringLiteral("On") + since(QStringLiteral(" since "), status_->createdAt);
}

void E2eeSettingsCardModel::retry() { scope_.start(load()); }

QCoro::Task<void> E2eeSettingsCardModel::load() {
  try {
    std::shared_ptr<E2eeRepository> repo = deps_.repository ? deps_.repository() : nullptr;
    // Thrown inside the try, so a missing repository ends in loadFailed_ like any failed request.
    if (!repo)
      throw ApiException(QString::fromLatin1(api_codes::kNotConnected),
                         QString::fromLatin1(api_codes::kNotConnectedMessage));
    auto keysTask = repo->getKeys();
    std::optional<WrappedKeys> keys = co_await scope_(std::move(keysTask));
    std::optional<RecoveryStatus> status;
    // Without a key record recovery is not asked for. The load still succeeds, but status stays
    // empty and rowsShown() is false.
    if (keys) {
      auto statusTask = repo->getRecovery();
      RecoveryStatus read = co_await scope_(std::move(statusTask));
      status = std::move(read);
    }
    // Members are written only after both reads are done; a failure in the second cannot leave new
    // keys beside an old status.
    hasKeys_ = keys.has_value();
    keysCreatedAt_ = keys ? keys->createdAt : std::nullopt;
    status_ = std::move(status);
    loadFailed_ = false;
  } catch (const OwnerGone&) {
    // Must come before the general handler, which would count this as a failed load and write to
    // the card's members.
    throw;
  } catch (...) {
    // The rows already shown stay.
    rethrowIfProgrammingError(kComponent);
    loadFailed_ = true;
  }
  emit changed();
}

void E2eeSettingsCardModel::turnOn() {
  if (busy_) return;
  scope_.start(runTurnOn());
}

QCoro::Task<void> E2eeSettingsCardModel::runTurnOn() {
  E2eeSessionController* session = deps_.session ? deps_.session() : nullptr;
  if (!session || !session->unlocked()) {
    if (!deps_.unlock) co_return;
    auto ask = deps_.unlock();
    const QString answer = co_await scope_(std::move(ask));
    // "setUp" and a dismissed dialog both stop here, before run, so no error appears and nothing
    // is reloaded.
    if (answer != QStringLiteral("unlocked")) co_return;
  }
  // Session and key are fetched when run calls this, not before, since the session can lock after
  // the check above. A throw here lands in run's try and shows kTurnOnFailed.
  std::function<QCoro::Task<void>()> action = [this]() -> QCoro::Task<void> {
    E2eeSessionController* current = deps_.session ? deps_.session() : nullptr;
    if (!current) throw E2eeLockedException();
    // Throws E2eeLockedException when the session locked meanwhile.
    QByteArray key = current->requireMasterKey();
    std::shared_ptr<E2eeRecoveryService> recovery = deps_.recovery ? deps_.recovery() : nullptr;
    return enableWith(std::move(recovery), std::move(key));
  };
  auto task = run(std::move(action), QString::fromUtf8(kTurnOnFailed));
  co_await std::move(task);
}

void E2eeSettingsCardModel::turnOff() {
  if (busy_) return;
  scope_.start(runTurnOff());
}

QCoro::Task<void> E2eeSettingsCardModel::runTurnOff() {
  std::function<QCoro::Task<void>()> action = [this]() -> QCoro::Task<void> {
    std::shared_ptr<E2eeRecoveryService> recovery = deps_.recovery ? deps_.recovery() : nullptr;
    return disableWith(std::move(recovery));
  };
  // No fixed text: a failed switch-off shows the exception's own message, unlike turning on.
  auto task = run(std::move(action), std::nullopt);
  co_await std::move(task);
}

QCoro::Task<void> E2eeSettingsCardModel::run(std::function<QCoro::Task<void>()> action,
                                             std::optional<QString> failureMessage) {
  busy_ = true;
  error_.clear();
  emit changed();
  try {
    auto task = action();
    co_await scope_(std::move(task));
  } catch (const OwnerGone&) {
    throw;
  } catch (...) {
    rethrowIfProgrammingError(kComponent);
    error_ = failureMessage ? *failureMessage : failureTextOf(std::current_exception());
  }
  // Reloads after a failure too. busy_ drops only afterwards, so turnOn and turnOff are ignored
  // while the rows may be out of date.
  auto reload = load();
  co_await std::move(reload);
  busy_ = false;
  emit changed();
}

}  // namespace lk
