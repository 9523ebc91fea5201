/*
 * Builds the client's settings in two layers: a table of built-in values, then a pass over the
 * process environment that replaces those it names. The built-in layer ignores the environment, so
 * it gives the same result in a test run as elsewhere. The second layer clears the STUN list and
 * the tile server in a test run and reads their own variables only after that, so that a server
 * the test names survives. Nothing is cached: each call reads the environment again.
 */
#include "core/utils/app_config.h"

#include <QProcessEnvironment>

namespace lk {

AppConfig AppConfig::defaults() {
  AppConfig c;
  // Empty unless the build sets one (-DLARKSPEN_CLOUD_BASE=...): `make run` then
  // starts the fakes and points the client at them.
  c.cloudBaseUrl = QStringLiteral(LK_DEFAULT_CLOUD_BASE);
  c.webLoginBaseUrl = QStringLiteral("https://larkspen.app/login");
  c.webAppBaseUrl = QStringLiteral("https://app.larkspen.app");
  c.releaseFeedUrl = QStringLiteral("https://api.larkspen.app/releases/latest");
  c.releasePageUrl = QStringLiteral("https://larkspen.app/releases/latest");
  c.privacyPageUrl = QStringLiteral("https://larkspen.app/privacy");
  c.accountDeletionPageUrl = QStringLiteral("https://larkspen.app/delete-account");
  c.supportEmail = QStringLiteral("support@larkspen.app");
  c.freeAddressDomain = QStringLiteral("larkspen.me");
  c.identityApiKey = QString();
  c.identityProjectId = QStringLiteral("larkspen");
  c.identityAppId = QStringLiteral("larkspen-desktop");
  c.identityBaseUrl = QStringLiteral("https://identity.larkspen.app");
  c.identityAccountBaseUrl = QStringLiteral("https://identity.larkspen.app");
  c.stunServers = {QStringLiteral("stun.l.google.com:19302"), QStringLiteral("stun.cloudflare.com:3478")};
  c.quickTunnelSuffix = QStringLiteral(".trycloudflare.com");
  c.tileBaseUrl = QStringLiteral("https://tile.openstreetmap.org");
  return c;
}

AppConfig AppConfig::fromEnvironment() {
  AppConfig c = defaults();
  const auto env = QProcessEnvironment::systemEnvironment();
  // A variable that is set but empty counts as set and blanks the field; only an unset one leaves
  // the built-in value.
  auto apply = [&env](const char* name, QString& field) {
    const QString key = QString::fromLatin1(name);
    if (env.contains(key)) field = env.value(key);
  };
  apply("LARKSPEN_CLOUD_BASE", c.cloudBaseUrl);
  apply("LARKSPEN_WEB_LOGIN_BASE", c.webLoginBaseUrl);
  apply("LARKSPEN_WEB_APP_BASE", c.webAppBaseUrl);
  apply("LARKSPEN_RELEASE_FEED", c.releaseFeedUrl);
  apply("LARKSPEN_RELEASE_PAGE", c.releasePageUrl);
  apply("LARKSPEN_PRIVACY_URL", c.privacyPageUrl);
  apply("LARKSPEN_ACCOUNT_DELETION_URL", c.accountDeletionPageUrl);
  apply("LARKSPEN_SUPPORT_EMAIL", c.supportEmail);
  apply("LARKSPEN_FREE_ADDRESS_DOMAIN", c.freeAddressDomain);
  apply("LARKSPEN_IDENTITY_API_KEY", c.identityApiKey);
  apply("LARKSPEN_IDENTITY_PROJECT_ID", c.identityProjectId);
  apply("LARKSPEN_IDENTITY_APP_ID", c.identityAppId);
  apply("LARKSPEN_IDENTITY_BASE", c.identityBaseUrl);
  apply("LARKSPEN_IDENTITY_ACCOUNT_BASE", c.identityAccountBaseUrl);
  apply("LARKSPEN_QUICK_TUNNEL_SUFFIX", c.quickTunnelSuffix);
  // A test run never reaches public STUN servers unless a test names its own.
  if (isTestRun()) c.stunServers.clear();
  // Nor the public tile server.
  if (isTestRun()) c.tileBaseUrl.clear();
  apply("LARKSPEN_TILE_BASE", c.tileBaseUrl);
  // A list cannot go through apply, which fills one QString. The variable replaces the whole list
  // rather than adding to it; "a:1,,b:2" gives two entries, as the empty piece is dropped.
  if (env.contains(QStringLiteral("LARKSPEN_STUN_SERVERS"))) {
    c.stunServers = env.value(QStringLiteral("LARKSPEN_STUN_SERVERS")).split(u',', Qt::SkipEmptyParts);
    // The split keeps blanks beside a comma: "a:1, b:2" yields " b:2" until this trims it.
    for (auto& s : c.stunServers) s = s.trimmed();
  }
  return c;
}

// Only presence counts, so LARKSPEN_TEST=0 or an empty value makes a test run too.
bool isTestRun() { return qEnvironmentVariableIsSet("LARKSPEN_TEST"); }

}  // namespace lk
