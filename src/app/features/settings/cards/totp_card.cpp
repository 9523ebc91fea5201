/*
 * Backs two views of the two-factor settings: the card, which reads its status straight from the
 * settings controller and can switch the requirement, and the modal that turns two-factor off.
 * Both ask the controller from a coroutine in their TaskScope and get an optional text back, where
 * no value means success. The card shows a refusal as a notice; the modal keeps it in errorText_
 * and stays open.
 */
#include "features/settings/cards/totp_card.h"

#include "core/bugreport/programming_error.h"
#include "core/utils/shell/notice_queue.h"
#include "features/settings/settings_controller.h"

namespace lk {

namespace {
const QString kComponent = QStringLiteral("settings-totp");
}  // namespace

TotpCardModel::TotpCardModel(SettingsAccess source, NoticeQueue* notices, QObject* parent)
    : SettingsCardBase(std::move(source), parent), notices_(notices) {}

TotpCardModel::~TotpCardModel() = default;

bool TotpCardModel::enrolled() {
  SettingsController* settings = controller();
  return settings && settings->state().totpStatus.enrolled;
}

bool TotpCardModel::required() {
  SettingsController* settings = controller();
  return settings && settings->state().totpStatus.required;
}

bool TotpCardModel::admin() {
  SettingsController* settings = controller();
  return settings && settings->state().isAdminRole() == true;
}

void TotpCardModel::setRequired(bool required) { scope_.start(runSetRequired(required)); }

QCoro::Task<void> TotpCardModel::runSetRequired(bool required) {
  SettingsController* settings = controller();
  if (!settings) co_return;
  std::optional<QString> text;
  try {
    auto task = settings->setRequireTotp(required);
    auto answer = co_await scope_(std::move(task));
    text = std::move(answer);
  } catch (const OwnerGone&) {
    // Rethrown so that the code after the try block, which uses notices_, does not run.
    throw;
  } catch (...) {
    rethrowIfProgrammingError(kComponent);
    text = QString::fromUtf8(SettingsController::kRequireTotpFailed);
  }
  if (text && notices_) notices_->showText(*text);
}

DisableTotpModel::DisableTotpModel(SettingsAccess source, QObject* parent)
    : QObject(parent), source_(std::move(source)) {}

DisableTotpModel::~DisableTotpModel() = default;

void DisableTotpModel::disable(const QString& code) {
  if (busy_) return;
  const QString trimmed = code.trimmed();
  if (trimmed.isEmpty()) {
    errorText_ = QString::fromUtf8(kEnterCode);
    emit changed();
    return;
  }
  scope_.start(runDisable(trimmed));
}

// The code is taken by value, because the caller's string may be gone by the time the coroutine
// resumes.
QCoro::Task<void> DisableTotpModel::runDisable(QString code) {
  // The accessor itself may be unset, so it is tested before it is called.
  SettingsController* settings = source_.controller ? source_.controller() : nullptr;
  if (!settings) co_return;
  busy_ = true;
  errorText_.clear();
  emit changed();
  std::optional<QString> text;
  try {
    auto task = settings->disableTotp(std::move(code));
    auto answer = co_await scope_(std::move(task));
    text = std::move(answer);
  } catch (const OwnerGone&) {
    throw;
  } catch (...) {
    rethrowIfProgrammingError(kComponent);
    text = QString::fromUtf8(SettingsController::kDisableTotpFailed);
  }
  // busy_ is left true here, so another disable() is ignored while the modal closes.
  if (!text) {
    emit closeRequested();
    co_return;
  }
  busy_ = false;
  errorText_ = *text;
  emit changed();
}

}  // namespace lk
