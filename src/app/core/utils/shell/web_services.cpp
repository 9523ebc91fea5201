/*
 * Gives the desktop inert versions of the web services and opens the configured pages through the
 * caller's opener. The privacy page shares the checks of openDeleteAccountPage.
 */
#include "core/utils/shell/web_services.h"

#include "core/utils/shell/unsupported_operation.h"

namespace lk {

namespace {
QCoro::Task<void> refuseBrowserSave(QString, QByteArray) {
  throw UnsupportedOperation(kBrowserSaveUnsupported);
  // Never reached, but it makes this function a coroutine, so the throw goes into the task.
  co_return;
}
}  // namespace

BrowserSave inertBrowserSave() { return refuseBrowserSave; }

SsoWebNavigate inertSsoWebNavigate() {
  return [](const QUrl&) {};
}

SsoWebPayloadReader inertSsoWebPayloadReader() {
  return []() -> std::optional<QString> { return std::nullopt; };
}

QUrl privacyPolicyUri(const AppConfig& config) { return QUrl(config.privacyPageUrl); }

QUrl deleteAccountPageUri(const AppConfig& config) { return QUrl(config.accountDeletionPageUrl); }

QCoro::Task<bool> openPrivacyPolicy(AppConfig config, UrlOpener open) {
  const bool opened = co_await openDeleteAccountPage(privacyPolicyUri(config), std::move(open));
  co_return opened;
}

QCoro::Task<bool> openDeleteAccountPage(QUrl address, UrlOpener open) {
  // Calling an empty std::function would throw, so a missing opener counts as a failed launch.
  if (!open || !address.isValid() || address.isEmpty()) co_return false;
  const bool opened = co_await open(std::move(address));
  co_return opened;
}

}  // namespace lk
