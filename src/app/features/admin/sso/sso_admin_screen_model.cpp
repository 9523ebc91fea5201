/*
 * Turns the page's form map into a trimmed draft and hands saves and connection tests to the
 * controller as tasks started in the model's scope. A save raises the saving flag, awaits the
 * controller, then reports through signals. Controller state changes feed the error notices for as
 * long as the model lives.
 */
#include "features/admin/sso/sso_admin_screen_model.h"

#include <QVariantList>

#include "features/admin/sso/sso_admin_controller.h"

namespace lk {

namespace {

QString trimmedText(const QVariantMap& form, const char* key) {
  return form.value(QLatin1String(key)).toString().trimmed();
}

}  // namespace

SsoAdminScreenModel::SsoAdminScreenModel(SsoAdminController& controller, NoticeQueue& notices, QObject* parent)
    : QObject(parent),
      controller_(controller),
      attached_(&controller),
      errors_(notices, controller.state().errorForQml()) {
  connect(&controller_, &SsoAdminController::stateChanged, this,
          [this] { errors_.update(controller_.state().errorForQml()); });
  controller_.screenAttached();
}

SsoAdminScreenModel::~SsoAdminScreenModel() {
  if (attached_) attached_->screenDetached();
}

SsoConfigDraft SsoAdminScreenModel::draftOf(const QVariantMap& form) {
  SsoConfigDraft draft;
  draft.issuer = trimmedText(form, "issuer");
  draft.clientId = trimmedText(form, "clientId");
  draft.clientSecret = trimmedText(form, "clientSecret");
  draft.displayName = trimmedText(form, "displayName");
  draft.enabled = form.value(QStringLiteral("enabled")).toBool();
  draft.groupsClaimName = trimmedText(form, "groupsClaimName");
  draft.extraScopes = trimmedText(form, "extraScopes");
  for (const QVariant& row : form.value(QStringLiteral("mappings")).toList()) {
    const QVariantMap map = row.toMap();
    // Only groupValue is trimmed: " admins " becomes "admins", while role passes as given.
    draft.mappings.append(
        {.groupValue = trimmedText(map, "groupValue"), .role = map.value(QStringLiteral("role")).toString()});
  }
  return draft;
}

void SsoAdminScreenModel::save(const QVariantMap& form) {
  if (saving_) return;
  // Set before the task starts, so a second call returns at the guard while this save runs.
  saving_ = true;
  emit savingChanged();
  scope_.start(runSave(form));
}

// Takes the form by value, so the coroutine frame owns it and doesn't depend on the caller's map.
QCoro::Task<void> SsoAdminScreenModel::runSave(QVariantMap form) {
  SsoConfigDraft draft = draftOf(form);
  auto task = controller_.save(std::move(draft));
  const bool stored = co_await scope_(std::move(task));
  // Cleared before saved is emitted, so a directly connected slot can start another save.
  saving_ = false;
  emit savingChanged();
  emit saved(stored);
}

// The client ID comes first here but second in canTest; both are strings, so a swap still
// compiles.
void SsoAdminScreenModel::testConnection(const QString& clientId, const QString& issuer) {
  scope_.start(controller_.testConnection(clientId.trimmed(), issuer.trimmed()));
}

bool SsoAdminScreenModel::canTest(const QString& issuer, const QString& clientId) const {
  return !saving_ && !issuer.trimmed().isEmpty() && !clientId.trimmed().isEmpty();
}

}  // namespace lk
