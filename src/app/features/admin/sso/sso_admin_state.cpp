/*
 * Builds the next state from a set of changes and converts the configuration and test result into
 * values for QML. copyWith edits a copy, so the current state stays as it was.
 */
#include "features/admin/sso/sso_admin_state.h"

namespace lk {

SsoAdminState SsoAdminState::copyWith(const SsoAdminChanges& changes) const {
  SsoAdminState next = *this;
  if (changes.config) next.config = *changes.config;
  if (changes.isLoading) next.isLoading = *changes.isLoading;
  next.error = changes.error;
  // Clearing precedes the assignments, so one call can drop the old pair and set a new result:
  // clearTestResult with only testResult = false ends at false and no message.
  if (changes.clearTestResult) {
    next.testResult.reset();
    next.testMessage.reset();
  }
  if (changes.testResult) next.testResult = changes.testResult;
  if (changes.testMessage) next.testMessage = changes.testMessage;
  if (changes.nasId) next.nasId = *changes.nasId;
  return next;
}

QVariantMap SsoAdminState::configForQml() const {
  QVariantList mappings;
  for (const SsoRoleMapping& mapping : config.mappings)
    mappings.append(
        QVariantMap{{QStringLiteral("groupValue"), mapping.groupValue}, {QStringLiteral("role"), mapping.role}});
  return {
      {QStringLiteral("configured"), config.configured},   {QStringLiteral("issuer"), config.issuer},
      {QStringLiteral("clientId"), config.clientId},       {QStringLiteral("displayName"), config.displayName},
      {QStringLiteral("enabled"), config.enabled},         {QStringLiteral("groupsClaimName"), config.groupsClaimName},
      {QStringLiteral("extraScopes"), config.extraScopes}, {QStringLiteral("mappings"), mappings}};
}

QVariant SsoAdminState::testResultForQml() const {
  // An invalid QVariant would reach QML as undefined; this one arrives as null, which stays
  // distinct from a result of false.
  if (!testResult) return QVariant::fromValue(nullptr);
  return *testResult;
}

}  // namespace lk
