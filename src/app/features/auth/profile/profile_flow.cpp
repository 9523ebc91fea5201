/*
 * Checks the profile form's fields and saves them through AuthController::completeProfile. The
 * field checks only answer the screen; finish() repeats them itself, then starts runFinish in
 * scope_ with trimmed values. The saving flag is raised for the whole wait and turns away a second
 * finish().
 */
#include "features/auth/profile/profile_flow.h"

#include "core/api/api_exception.h"
#include "core/bugreport/programming_error.h"
#include "features/auth/auth_controller.h"
#include "features/auth/signin/form_validators.h"

namespace lk {

namespace {

const QString kComponent = QStringLiteral("profile");

// The failure's own text (a NAS error's message).
QString failureText(const std::exception_ptr& failure) {
  // Rethrown to get its type back. The first matching handler wins, so an ApiException gives its
  // message() and not a what().
  try {
    std::rethrow_exception(failure);
  } catch (const ApiException& e) {
    return e.message();
  } catch (const std::exception& e) {
    return QString::fromStdString(e.what());
  } catch (...) {
    return QStringLiteral("Unknown error");
  }
}

}  // namespace

ProfileCompletionFlow::ProfileCompletionFlow(ProfileFlowDeps deps, QObject* parent)
    : QObject(parent), deps_(std::move(deps)) {}

ProfileCompletionFlow::~ProfileCompletionFlow() = default;

QString ProfileCompletionFlow::nameError(const QString& name) const { return validateName(name).value_or(QString()); }

QString ProfileCompletionFlow::emailError(const QString& email) const {
  return validateEmail(email).value_or(QString());
}

bool ProfileCompletionFlow::emailAccepted(const QString& email) const {
  // An empty field gets no tick, whatever the validator says of it.
  return !email.isEmpty() && !validateEmail(email);
}

void ProfileCompletionFlow::finish(const QString& email, const QString& firstName, const QString& lastName) {
  if (state_.saving || !deps_.auth) return;
  if (validateName(firstName) || validateName(lastName) || validateEmail(email)) return;
  scope_.start(runFinish(trimForm(email), trimForm(firstName), trimForm(lastName)));
}

void ProfileCompletionFlow::setSaving(bool saving) {
  if (state_.saving == saving) return;
  state_.saving = saving;
  emit stateChanged();
}

QCoro::Task<void> ProfileCompletionFlow::runFinish(QString email, QString firstName, QString lastName) {
  setSaving(true);
  std::exception_ptr failure;
  try {
    co_await scope_(deps_.auth->completeProfile(email, firstName, lastName));
  } catch (...) {
    // Passes on what must not end as a message to the user; anything else is kept for the text
    // below.
    rethrowIfProgrammingError(kComponent);
    failure = std::current_exception();
  }
  if (failure && deps_.notify) deps_.notify(QStringLiteral("Could not save your profile: ") + failureText(failure));
  // Reached after a reported failure too, so the form can be sent again.
  setSaving(false);
}

}  // namespace lk
