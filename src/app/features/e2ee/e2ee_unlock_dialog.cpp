/*
 * Turns the user's actions in the unlock dialog into session and repository calls, and their
 * outcomes into a mode, an error text or a request to close. Unlocking and saving run as
 * coroutines in scope_ that set busy_ before their first wait, so a second press meanwhile is
 * dropped. After a wait, closed_ is looked at before any state is touched. A passphrase unlock
 * finishes at once, while a recovery phrase unlock first offers a new passphrase, which can be
 * saved or skipped.
 */
#include "features/e2ee/e2ee_unlock_dialog.h"

#include <QVariantMap>

#include "core/bugreport/programming_error.h"
#include "features/e2ee/e2ee_exceptions.h"
#include "features/e2ee/e2ee_repository.h"
#include "features/e2ee/e2ee_session.h"

namespace lk {

// Rethrows the stored exception to reach its type. The types listed here bring their own text for
// the user; anything else gets the general text from e2eeErrorMessage. Null is handled first
// because rethrowing a null pointer is undefined.
QString e2eeFriendlyError(std::exception_ptr error) {
  if (!error) return e2eeErrorMessage(error);
  try {
    std::rethrow_exception(error);
  } catch (const E2eeRecoveryMismatchException& e) {
    return QString::fromUtf8(e.what());
  } catch (const E2eeLockedException& e) {
    return QString::fromUtf8(e.what());
  } catch (const E2eeNotSetUpException& e) {
    return QString::fromUtf8(e.what());
  } catch (const E2eeWrongPassphraseException& e) {
    return QString::fromUtf8(e.what());
  } catch (const E2eeFormatException& e) {
    return e.message();
  } catch (...) {
    return e2eeErrorMessage(std::current_exception());
  }
}

// The phone entry stays in the list when it cannot be used, but disabled and with the reason as
// its subtitle: no status gives "Could not check right now", a status with recovery off gives "Not
// turned on for this NAS".
QVariantList e2eeForgotOptions(const std::optional<RecoveryStatus>& status) {
  const bool on = status && status->enabled;
  QVariantMap phrase;
  phrase[QStringLiteral("value")] = QStringLiteral("recoveryPhrase");
  phrase[QStringLiteral("key")] = QStringLiteral("e2ee-forgot-phrase");
  phrase[QStringLiteral("icon")] = QStringLiteral("lock");
  phrase[QStringLiteral("title")] = QStringLiteral("Use my recovery phrase");
  phrase[QStringLiteral("subtitle")] = QStringLiteral("Type the 24 words you saved when you set this up.");
  phrase[QStringLiteral("enabled")] = true;
  QVariantMap phone;
  phone[QStringLiteral("value")] = QStringLiteral("phone");
  phone[QStringLiteral("key")] = QStringLiteral("e2ee-forgot-phone");
  phone[QStringLiteral("icon")] = QStringLiteral("phone_iphone");
  phone[QStringLiteral("title")] = QStringLiteral("Use my phone");
  phone[QStringLiteral("subtitle")] = on        ? QStringLiteral("Confirm a code sent to your phone number.")
                                      : !status ? QStringLiteral("Could not check right now")
                                                : QStringLiteral("Not turned on for this NAS");
  phone[QStringLiteral("enabled")] = on;
  return {phrase, phone};
}

namespace {
// The pointer must not be null; unlock() calls this only once it has a failure.
bool isNotSetUp(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const E2eeNotSetUpException&) {
    return true;
  } catch (const std::exception&) {
  }
  return false;
}
}  // namespace

E2eeUnlockDialogModel::E2eeUnlockDialogModel(E2eeUnlockDeps deps, QObject* parent)
    : QObject(parent), deps_(std::move(deps)) {}

E2eeSessionController* E2eeUnlockDialogModel::session() const { return deps_.session ? deps_.session() : nullptr; }

void E2eeUnlockDialogModel::unlockWithPassphrase(const QString& passphrase) {
  if (!busy_ && !closed_ && mode_ == QLatin1String("passphrase")) scope_.start(unlock(passphrase, false));
}

void E2eeUnlockDialogModel::unlockWithRecoveryPhrase(const QString& phrase) {
  if (!busy_ && !closed_ && mode_ == QLatin1String("recoveryPhrase")) scope_.start(unlock(phrase, true));
}

// Takes the text by value, since the coroutine outlives the call that passed it by reference.
QCoro::Task<void> E2eeUnlockDialogModel::unlock(QString text, bool withPhrase) {
  busy_ = true;
  error_.clear();
  notSetUp_ = false;
  emit changed();
  std::exception_ptr failure;
  try {
    E2eeSessionController* s = session();
    if (!s) throw E2eeLockedException();
    if (withPhrase) {
      co_await scope_(s->unlockWithMnemonic(std::move(text)));
    } else {
      co_await scope_(s->unlock(std::move(text)));
    }
  } catch (const std::exception&) {
    rethrowIfProgrammingError(QStringLiteral("e2ee"));
    // Kept for after the try block, so that the closed_ check comes first for success and failure
    // alike.
    failure = std::current_exception();
  }
  if (closed_) co_return;
  if (!failure) {
    if (withPhrase) {
      // Cleared before setMode() sends changed(); while busy_ is set, saveNewPassphrase() and
      // skipNewPassphrase() do nothing.
      busy_ = false;
      setMode("offerNewPassphrase");
    } else {
      finish("unlocked");
    }
    co_return;
  }
  const bool notSetUp = isNotSetUp(failure);
  notSetUp_ = notSetUp;
  error_ = notSetUp ? QString::fromUtf8(kNotSetUp) : e2eeFriendlyError(failure);
  busy_ = false;
  emit changed();
}

void E2eeUnlockDialogModel::forgotPassphrase() {
  if (!busy_ && !closed_) scope_.start(readRecovery());
}

// A failed read or an absent repository leaves status empty, so the choice sheet still opens with
// the recovery phrase on offer. busy_ is not set here, so the other actions stay available during
// the read.
QCoro::Task<void> E2eeUnlockDialogModel::readRecovery() {
  std::optional<RecoveryStatus> status;
  try {
    std::shared_ptr<E2eeRepository> repository = deps_.repository ? deps_.repository() : nullptr;
    if (repository) {
      RecoveryStatus read = co_await scope_(repository->getRecovery());
      status = read;
    }
  } catch (const std::exception&) {
    rethrowIfProgrammingError(QStringLiteral("e2ee"));
  }
  if (closed_) co_return;
  emit forgotOptionsReady(e2eeForgotOptions(status));
}

void E2eeUnlockDialogModel::chooseForgot(const QString& choice) {
  if (closed_ || busy_) return;
  if (choice == QLatin1String("phone")) {
    error_.clear();
    setMode("phoneRecovery");
  } else if (choice == QLatin1String("recoveryPhrase")) {
    error_.clear();
    setMode("recoveryPhrase");
  }
}

void E2eeUnlockDialogModel::usePassphraseInstead() {
  if (busy_ || closed_) return;
  error_.clear();
  setMode("passphrase");
}

void E2eeUnlockDialogModel::saveNewPassphrase(const QString& passphrase) {
  if (busy_ || closed_ || mode_ != QLatin1String("offerNewPassphrase")) return;
  // size() counts UTF-16 units and nothing is trimmed, so 7 is refused and 8 spaces pass.
  if (passphrase.size() < kMinPassphraseLength) {
    error_ = QString::fromUtf8(kTooShort);
    emit changed();
    return;
  }
  scope_.start(save(passphrase));
}

QCoro::Task<void> E2eeUnlockDialogModel::save(QString passphrase) {
  busy_ = true;
  error_.clear();
  notSetUp_ = false;
  emit changed();
  std::exception_ptr failure;
  bool mismatch = false;
  try {
    E2eeSessionController* s = session();
    if (!s) throw E2eeLockedException();
    co_await scope_(s->changePassphrase(std::move(passphrase)));
  } catch (const E2eeRecoveryMismatchException&) {
    mismatch = true;
    failure = std::current_exception();
  } catch (const std::exception&) {
    rethrowIfProgrammingError(QStringLiteral("e2ee"));
    failure = std::current_exception();
  }
  if (closed_) co_return;
  if (!failure) {
    finish("unlocked");
    co_return;
  }
  error_ = e2eeFriendlyError(failure);
  busy_ = false;
  if (mismatch) {
    // setMode() leaves error_ alone and sends changed() itself, so the mismatch text appears on
    // the recovery phrase panel.
    setMode("recoveryPhrase");
  } else {
    emit changed();
  }
}

void E2eeUnlockDialogModel::skipNewPassphrase() {
  if (!busy_ && !closed_ && mode_ == QLatin1String("offerNewPassphrase")) finish("unlocked");
}

// Unlike the other actions this does not test busy_, so a completed phone recovery closes the
// dialog even while another call runs.
void E2eeUnlockDialogModel::phoneRecovered() {
  if (!closed_) finish("unlocked");
}

void E2eeUnlockDialogModel::edited() {
  // Returns early so that typing with no error shown sends no signal.
  if (error_.isEmpty()) return;
  error_.clear();
  emit changed();
}

void E2eeUnlockDialogModel::finish(const char* result) {
  // Set before the signals go out, so an action called from one of their handlers is already
  // ignored.
  closed_ = true;
  busy_ = false;
  emit changed();
  emit finished(QString::fromLatin1(result));
}

void E2eeUnlockDialogModel::setMode(const char* mode) {
  mode_ = QString::fromLatin1(mode);
  emit changed();
}

}  // namespace lk
