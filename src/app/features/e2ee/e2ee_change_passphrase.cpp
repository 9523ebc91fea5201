/*
 * Carries one passphrase change from the modal to the session. submit() turns away a call made
 * while saving_ is set and a passphrase that is too short, then save() runs as a coroutine in
 * scope_. The outcome comes back through saving_, error_ and the two signals.
 */
#include "features/e2ee/e2ee_change_passphrase.h"

#include "core/bugreport/programming_error.h"
#include "features/e2ee/e2ee_exceptions.h"
#include "features/e2ee/e2ee_session.h"

namespace lk {

E2eeChangePassphraseModel::E2eeChangePassphraseModel(E2eeUnlockDeps deps, QObject* parent)
    : QObject(parent), deps_(std::move(deps)) {}

void E2eeChangePassphraseModel::submit(const QString& passphrase) {
  if (saving_) return;
  if (passphrase.size() < E2eeUnlockDialogModel::kMinPassphraseLength) {
    error_ = QString::fromUtf8(E2eeUnlockDialogModel::kTooShort);
    emit changed();
    return;
  }
  scope_.start(save(passphrase));
}

QCoro::Task<void> E2eeChangePassphraseModel::save(QString passphrase) {
  saving_ = true;
  error_.clear();
  emit changed();
  std::exception_ptr failure;
  try {
    E2eeSessionController* session = deps_.session ? deps_.session() : nullptr;
    if (!session) throw E2eeLockedException();
    co_await scope_(session->changePassphrase(std::move(passphrase)));
  } catch (const std::exception&) {
    rethrowIfProgrammingError(QStringLiteral("e2ee"));
    failure = std::current_exception();
  }
  saving_ = false;
  if (!failure) {
    emit changed();
    // Goes out last, after changed() has shown the idle state, because its receiver is asked to
    // close the modal this model serves.
    emit saved();
    co_return;
  }
  error_ = e2eeFriendlyError(failure);
  emit changed();
}

}  // namespace lk
