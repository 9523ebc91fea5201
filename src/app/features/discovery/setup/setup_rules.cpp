/*
 * Hands the name and email checks to the sign-in validators, turning "no error" into an empty
 * string.
 */
#include "features/discovery/setup/setup_rules.h"

#include "features/auth/signin/form_validators.h"

namespace lk {

QString SetupRules::nameError(const QString& value) const { return validateName(value).value_or(QString()); }

QString SetupRules::emailError(const QString& value) const { return validateEmail(value).value_or(QString()); }

}  // namespace lk
