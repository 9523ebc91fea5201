/*
 * Runs the set-up screen as a sequence of named phases. A status check leads from loading to
 * alreadySetUp, choosePassphrase or error; from choosePassphrase the path goes through deriving,
 * showMnemonic, confirmAndAck and creating to done. The two slow steps, deriving and creating, set
 * busy_ while they run and fall back one phase with an error text when they fail. The set-up made
 * by deriving stays in pending_ until it is stored, replaced or the model goes, and is overwritten
 * at that point. The answer callback is called at most once.
 */
#include "features/e2ee/e2ee_setup_screen.h"

#include <QRegularExpression>

#include "core/api/api_exception.h"
#include "core/bugreport/programming_error.h"
#include "features/e2ee/e2ee_api_models.h"
#include "features/e2ee/e2ee_exceptions.h"
#include "features/e2ee/e2ee_repository.h"

namespace lk {

namespace {

QStringList phraseWords(const QString& phrase) {
  static const QRegularExpression space(QStringLiteral("\\s+"));
  return phrase.trimmed().split(space, Qt::SkipEmptyParts);
}

// The repository gone (signed out, no NAS): a failure of the status check like any other.
class NoRepository : public RecoverableError {
public:
  NoRepository() : RecoverableError(std::string("no encryption API now")) {}
};

// The NAS answered with a refusal: its own text is shown, anything else the fixed one.
bool isNasRefusal(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const ApiException&) {
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

// Positions are zero-based, and case and outer spaces are ignored: for position 2, " Apple " typed
// by the user matches a phrase whose third word is apple. A phrase too short for a position fails
// instead of being read past its end.
bool e2eeConfirmWordsMatch(const QString& phrase, const std::array<int, 3>& positions,
                           const std::array<QString, 3>& typed) {
  const QStringList words = phraseWords(phrase);
  for (std::size_t i = 0; i < positions.size(); ++i) {
    const int position = positions[i];
    if (position < 0 || position >= words.size()) return false;
    if (typed[i].trimmed().toLower() != words[position].toLower()) return false;
  }
  return true;
}

E2eeSetupScreenModel::E2eeSetupScreenModel(E2eeUnlockDeps deps, std::function<void(bool)> answer, QObject* parent)
    : QObject(parent), deps_(std::move(deps)), answer_(std::move(answer)) {
  // The already-set-up panel follows the session, its own lock after 30 minutes too.
  if (E2eeSessionController* s = session())
    sessionWatch_ = connect(s, &E2eeSessionController::stateChanged, this, &E2eeSetupScreenModel::changed);
}

E2eeSetupScreenModel::~E2eeSetupScreenModel() {
  disconnect(sessionWatch_);
  dropPending();
  for (QString& word : typed_) word.clear();
  // Leaving the screen counts as not set up, unless finish has already taken the callback out.
  if (answer_) std::exchange(answer_, {})(false);
}

E2eeSessionController* E2eeSetupScreenModel::session() const { return deps_.session ? deps_.session() : nullptr; }

bool E2eeSetupScreenModel::unlocked() const {
  E2eeSessionController* s = session();
  return s && s->unlocked();
}

QStringList E2eeSetupScreenModel::words() const {
  // The words are handed out in this one phase, so the page cannot show them again while asking
  // for three of them.
  if (!pending_ || phase_ != QLatin1String("showMnemonic")) return {};
  return phraseWords(pending_->recoveryPhrase);
}

bool E2eeSetupScreenModel::wordsMatch() const {
  return pending_ && e2eeConfirmWordsMatch(pending_->recoveryPhrase, kConfirmPositions, typed_);
}

void E2eeSetupScreenModel::setAcknowledged(bool on) {
  if (acknowledged_ == on) return;
  acknowledged_ = on;
  emit changed();
}

void E2eeSetupScreenModel::setPhoneRecovery(bool on) {
  // commit reads the choice when it starts, so a switch flipped while busy would show something
  // other than what was sent.
  if (phoneRecovery_ == on || busy_) return;
  phoneRecovery_ = on;
  emit changed();
}

QVariantList E2eeSetupScreenModel::shownPositions() const {
  QVariantList shown;
  // People count words from one: index 0 is shown as word 1.
  for (const int position : kConfirmPositions) shown.append(position + 1);
  return shown;
}

void E2eeSetupScreenModel::setPhase(const char* phase) { phase_ = QString::fromLatin1(phase); }

void E2eeSetupScreenModel::dropPending() {
  if (!pending_) return;
  // Overwriting comes before reset(), after which the buffers could no longer be reached.
  wipeBytes(pending_->masterKey);
  pending_->recoveryPhrase.fill(QChar(u' '));
  pending_.reset();
}

void E2eeSetupScreenModel::checkStatus() {
  // A set-up under way keeps its steps; the check belongs to the other phases.
  if (busy_) return;
  scope_.start(runStatusCheck());
}

QCoro::Task<void> E2eeSetupScreenModel::runStatusCheck() {
  // Numbers this check. If check 1 is still waiting when check 2 starts, checks_ is 2 and the
  // first leaves without touching the phase.
  const int check = ++checks_;
  setPhase("loading");
  error_.clear();
  emit changed();
  // Three outcomes: true for a record, false for none, empty when the check failed and failure
  // holds the reason.
  std::optional<bool> hasKeys;
  std::exception_ptr failure;
  try {
    std::shared_ptr<E2eeRepository> repository = deps_.repository ? deps_.repository() : nullptr;
    if (!repository) throw NoRepository();
    std::optional<WrappedKeys> keys = co_await scope_(repository->getKeys());
    hasKeys = keys.has_value();
  } catch (const std::exception&) {
    rethrowIfProgrammingError(QStringLiteral("e2ee"));
    failure = std::current_exception();
  }
  // A check started meanwhile (the unlock dialog answered again) decides.
  if (check != checks_ || phase_ != QLatin1String("loading")) co_return;
  if (hasKeys) {
    setPhase(*hasKeys ? "alreadySetUp" : "choosePassphrase");
  } else {
    error_ = isNasRefusal(failure) ? e2eeErrorMessage(failure) : QString::fromUtf8(kCheckFailed);
    setPhase("error");
  }
  emit changed();
}

void E2eeSetupScreenModel::continueWithPassphrase(const QString& passphrase, const QString& confirmation) {
  if (busy_ || phase_ != QLatin1String("choosePassphrase")) return;
  // Counted as typed, in UTF-16 code units, nothing trimmed.
  if (passphrase.size() < E2eeUnlockDialogModel::kMinPassphraseLength) {
    error_ = QString::fromUtf8(E2eeUnlockDialogModel::kTooShort);
    emit changed();
    return;
  }
  if (passphrase != confirmation) {
    error_ = QString::fromUtf8(kMismatch);
    emit changed();
    return;
  }
  scope_.start(derive(passphrase));
}

QCoro::Task<void> E2eeSetupScreenModel::derive(QString passphrase) {
  error_.clear();
  // Set before the first co_await, so a second press is refused while the derivation runs.
  busy_ = true;
  setPhase("deriving");
  emit changed();
  bool ok = false;
  try {
    E2eeSessionController* s = session();
    // A missing session takes the same path as a failed derivation and ends in the fixed text.
    if (!s) throw E2eeLockedException();
    E2eePendingSetup pending = co_await scope_(s->prepareSetup(std::move(passphrase)));
    // An earlier phrase and key are overwritten before the new set-up takes their place.
    dropPending();
    pending_ = std::move(pending);
    ok = true;
  } catch (const std::exception&) {
    rethrowIfProgrammingError(QStringLiteral("e2ee"));
  }
  busy_ = false;
  if (ok) {
    setPhase("showMnemonic");
  } else {
    error_ = QString::fromUtf8(kDeriveFailed);
    setPhase("choosePassphrase");
  }
  emit changed();
}

void E2eeSetupScreenModel::writtenDown() {
  if (phase_ != QLatin1String("showMnemonic")) return;
  setPhase("confirmAndAck");
  emit changed();
}

void E2eeSetupScreenModel::setConfirmWord(int index, const QString& text) {
  if (index < 0 || index >= static_cast<int>(typed_.size())) return;
  if (typed_[static_cast<std::size_t>(index)] == text) return;
  // Kept as typed; trimming and case are left to the comparison.
  typed_[static_cast<std::size_t>(index)] = text;
  emit changed();
}

void E2eeSetupScreenModel::create() {
  if (!pending_ || !canCreate() || phase_ != QLatin1String("confirmAndAck")) return;
  scope_.start(commit());
}

QCoro::Task<void> E2eeSetupScreenModel::commit() {
  busy_ = true;
  error_.clear();
  setPhase("creating");
  emit changed();
  std::exception_ptr failure;
  std::optional<QString> notice;
  try {
    E2eeSessionController* s = session();
    if (!s) throw E2eeLockedException();
    // A copy: a failed attempt keeps the pending set-up for the next press.
    E2eePendingSetup pending = *pending_;
    const bool phone = phoneRecovery_;
    notice = co_await scope_(s->commitSetup(std::move(pending), phone));
  } catch (const std::exception&) {
    rethrowIfProgrammingError(QStringLiteral("e2ee"));
    failure = std::current_exception();
  }
  busy_ = false;
  if (!failure) {
    // The set-up counts as done even with a notice, which tells that phone recovery was not turned
    // on.
    notice_ = notice.value_or(QString());
    dropPending();
    for (QString& word : typed_) word.clear();
    setPhase("done");
    emit changed();
    co_return;
  }
  error_ = isNasRefusal(failure) ? e2eeErrorMessage(failure) : QString::fromUtf8(kSaveFailed);
  setPhase("confirmAndAck");
  emit changed();
}

void E2eeSetupScreenModel::lockNow() {
  // No change is emitted here: the stateChanged connection made in the constructor passes it on.
  if (E2eeSessionController* s = session()) s->lock();
}

void E2eeSetupScreenModel::unlockAnswered(const QString& result) {
  if (result == QLatin1String("setUp")) checkStatus();
}

void E2eeSetupScreenModel::finish() {
  if (phase_ != QLatin1String("done")) return;
  // exchange empties answer_, so the destructor does not follow this true with a false.
  if (answer_) std::exchange(answer_, {})(true);
}

}  // namespace lk
