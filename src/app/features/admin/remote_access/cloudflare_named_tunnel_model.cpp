#include "features/admin/remote_access/cloudflare_named_tunnel_model.h"

#include <optional>

#include "core/bugreport/programming_error.h"
#include "features/settings/settings_controller.h"

namespace lk {

namespace {
const QString kComponent = QStringLiteral("settings");
}  // namespace

CloudflareNamedTunnelModel::CloudflareNamedTunnelModel(CloudflareNamedTunnelDeps deps, QObject* parent)
    : QObject(parent), deps_(std::move(deps)) {
  SettingsController* settings = deps_.settings ? deps_.settings() : nullptr;
  if (settings) initialHostname_ = settings->state().remoteAccess.cloudflareHostname;
}

CloudflareNamedTunnelModel::~CloudflareNamedTunnelModel() = default;

QCoro::Task<void> CloudflareNamedTunnelModel::saveNow(QString hostnameText, QString tokenText) {
  if (saving_) co_return;
  SettingsController* settings = deps_.settings ? deps_.settings() : nullptr;
  if (!settings) co_return;
  const QString trimmedToken = tokenText.trimmed();
  const std::optional<QString> token = trimmedToken.isEmpty() ? std::nullopt : std::optional<QString>(trimmedToken);
  const QString hostname = hostnameText.trimmed();
  saving_ = true;
  emit savingChanged();
  // NAS refusals end in the settings state; a malformed reply comes through as an
  // error, which must not leave the form saving for good.
  bool failed = false;
  try {
    co_await scope_(settings->saveCloudflareTunnel(hostname, token));
  } catch (const OwnerGone&) {
    throw;
  } catch (...) {
    rethrowIfProgrammingError(kComponent);
    failed = true;
  }
  saving_ = false;
  emit savingChanged();
  if (failed) co_return;
  // The controller may have been replaced meanwhile: its state now decides.
  settings = deps_.settings ? deps_.settings() : nullptr;
  if (settings && !settings->state().error) emit tokenSaved();
}

}  // namespace lk
