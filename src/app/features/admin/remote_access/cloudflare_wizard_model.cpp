/*
 * Walks a form through token, domain, name and done, with `step_` and `busy_` deciding which call
 * is accepted at a given moment. Both NAS calls run through attempt(), which turns a failure into
 * `error_` and an empty result, so a step advances only when a value came back. Listing keeps the
 * token and the zones, choosing keeps one zone, and provisioning uses both.
 */
#include "features/admin/remote_access/cloudflare_wizard_model.h"

#include <QVariantMap>

#include "core/api/api_exception.h"
#include "core/bugreport/programming_error.h"
#include "features/settings/settings_repository.h"

namespace lk {

namespace {
const QString kComponent = QStringLiteral("settings");
}  // namespace

const QString CloudflareWizardModel::kGenericError = QStringLiteral("Something went wrong. Please try again.");

CloudflareWizardModel::CloudflareWizardModel(CloudflareWizardDeps deps, QObject* parent)
    : QObject(parent), deps_(std::move(deps)) {}

CloudflareWizardModel::~CloudflareWizardModel() = default;

QString CloudflareWizardModel::stepName() const {
  switch (step_) {
    case Step::token:
      return QStringLiteral("token");
    case Step::pickZone:
      return QStringLiteral("pickZone");
    case Step::name:
      return QStringLiteral("name");
    case Step::done:
      return QStringLiteral("done");
  }
  return QStringLiteral("token");
}

QVariantList CloudflareWizardModel::zonesForQml() const {
  QVariantList out;
  for (const CloudflareZone& zone : zones_)
    out.append(QVariantMap{{QStringLiteral("id"), zone.id}, {QStringLiteral("name"), zone.name}});
  return out;
}

// Busy around one NAS call; a refusal leaves the NAS's message, any other failure the
// generic text.
template <typename T>
QCoro::Task<std::optional<T>> CloudflareWizardModel::attempt(QCoro::Task<T> call) {
  busy_ = true;
  error_.reset();
  emit changed();
  std::optional<T> result;
  QString message;
  try {
    auto value = co_await scope_(std::move(call));
    result = std::move(value);
  } catch (const OwnerGone&) {
    // Passed straight on, so none of the member writes below run.
    throw;
  } catch (const ApiException& e) {
    message = e.message();
  } catch (...) {
    rethrowIfProgrammingError(kComponent);
  }
  // A refusal that carries no message of its own also gets the generic text.
  if (!result) error_ = message.isEmpty() ? kGenericError : message;
  // No signal here: the caller first applies the result, then emits changed(), so views see the
  // idle state and the new step together.
  busy_ = false;
  co_return result;
}

QCoro::Task<void> CloudflareWizardModel::listZones(QString tokenText) {
  const QString token = tokenText.trimmed();
  if (token.isEmpty() || busy_ || step_ != Step::token) co_return;
  std::shared_ptr<SettingsRepository> repo = deps_.repository ? deps_.repository() : nullptr;
  if (!repo) co_return;
  auto listing = repo->listCloudflareZones(token);
  auto listed = co_await attempt(std::move(listing));
  // Tests for a value, not for content: a successful listing without zones moves on as well.
  if (listed) {
    apiToken_ = token;
    zones_ = std::move(*listed);
    step_ = Step::pickZone;
    emit tokenTaken();
  }
  emit changed();
}

void CloudflareWizardModel::chooseZone(int index) {
  if (step_ != Step::pickZone || index < 0 || index >= zones_.size()) return;
  chosen_ = zones_.at(index);
  step_ = Step::name;
  emit changed();
}

QCoro::Task<void> CloudflareWizardModel::provision(QString nameText) {
  const QString name = nameText.trimmed();
  if (!chosen_ || name.isEmpty() || busy_ || step_ != Step::name) co_return;
  std::shared_ptr<SettingsRepository> repo = deps_.repository ? deps_.repository() : nullptr;
  if (!repo) co_return;
  // With the name "nas" and the zone "example.com" this gives "nas.example.com".
  const QString host = name + u'.' + chosen_->name;
  const QString zoneId = chosen_->id;
  const QString token = apiToken_;
  auto provisioning = repo->provisionCloudflare(token, host, zoneId);
  auto provisioned = co_await attempt(std::move(provisioning));
  if (provisioned) {
    hostname_ = *provisioned;
    // Dropped only on success: after a failure the step stays at `name` and the next try needs the
    // token again.
    apiToken_.clear();
    step_ = Step::done;
  }
  emit changed();
}

}  // namespace lk
