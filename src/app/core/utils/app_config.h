#pragma once

#include <QString>
#include <QStringList>

namespace lk {

// Values fixed at build time. Each can be overridden by an environment variable
// (named beside it) so that tests and `make run` point the client at the fakes.
struct AppConfig {
  // Cloud service; also the base of signalling, the phone-code service and the
  // cloud bug-report sink. LARKSPEN_CLOUD_BASE. Empty means "not configured".
  QString cloudBaseUrl;
  // Web login for the browser sign-in. LARKSPEN_WEB_LOGIN_BASE
  QString webLoginBaseUrl;
  // The makers' web application (a host of its own, apart from the web login); the
  // feature report names it. LARKSPEN_WEB_APP_BASE. Empty means "not configured".
  QString webAppBaseUrl;
  // Release feed of the phone application (latest tag). LARKSPEN_RELEASE_FEED
  QString releaseFeedUrl;
  // Web page of the latest release (the NAS recovery screen's "download" action).
  // LARKSPEN_RELEASE_PAGE
  QString releasePageUrl;
  // LARKSPEN_PRIVACY_URL, LARKSPEN_ACCOUNT_DELETION_URL
  QString privacyPageUrl;
  QString accountDeletionPageUrl;
  // LARKSPEN_SUPPORT_EMAIL
  QString supportEmail;
  // The domain free per-NAS addresses are issued under. LARKSPEN_FREE_ADDRESS_DOMAIN
  QString freeAddressDomain;
  // Cloud identity project options. LARKSPEN_IDENTITY_API_KEY, LARKSPEN_IDENTITY_PROJECT_ID,
  // LARKSPEN_IDENTITY_APP_ID, LARKSPEN_IDENTITY_BASE (token endpoints).
  // identityApiKey is the project's option, never the `key` of the token and account
  // calls: the web login hands that one over at sign-in.
  QString identityApiKey;
  QString identityProjectId;
  QString identityAppId;
  QString identityBaseUrl;
  // The identity provider's account endpoint (profile updates).
  // LARKSPEN_IDENTITY_ACCOUNT_BASE
  QString identityAccountBaseUrl;
  // STUN servers as host:port. LARKSPEN_STUN_SERVERS (comma separated; empty string = none)
  QStringList stunServers;
  // Domain suffix of quick tunnels. LARKSPEN_QUICK_TUNNEL_SUFFIX
  QString quickTunnelSuffix;
  // Slippy-map tile server; tiles are "{base}/{z}/{x}/{y}.png". LARKSPEN_TILE_BASE.
  // Empty means no tiles are fetched.
  QString tileBaseUrl;

  // This application's version and build, fixed at build time (the update card, the
  // settings' about lines and bug reports read them).
  static constexpr const char* kAppVersion = "1.0.6";
  static constexpr const char* kAppBuild = "1";

  // Signalling shares the cloud base.
  QString signalBaseUrl() const { return cloudBaseUrl; }
  bool cloudConfigured() const { return !cloudBaseUrl.isEmpty(); }

  static AppConfig defaults();
  // defaults() with every set environment variable applied.
  static AppConfig fromEnvironment();
};

// True in a test run (LARKSPEN_TEST set): the composition root then gives inert
// substitutes for the services that touch the network.
bool isTestRun();

}  // namespace lk
