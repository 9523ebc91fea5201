/*
 * Sets variables in the real process environment, builds the settings from it and checks which
 * value wins. That environment is shared by the whole process, so each test first puts a guard on
 * every variable it changes, and the guard brings the old state back when the test's scope ends.
 * Two tests need the run itself to have LARKSPEN_TEST set, as they expect the built-in STUN and
 * tile servers to be gone.
 */
#include "core/utils/app_config.h"

#include <gtest/gtest.h>

namespace lk {
namespace {

// Must be made before the variable is changed, since the constructor records the state to return
// to. It keeps the pointer and not a copy of the name, so the name must outlive it, as a string
// literal does.
struct EnvGuard {
  explicit EnvGuard(const char* n) : name(n), had(qEnvironmentVariableIsSet(n)), old(qgetenv(n)) {}
  ~EnvGuard() {
    // qgetenv gives an empty array for an unset variable and for an empty one alike, so had
    // decides between removing the variable and writing the empty value back.
    if (had)
      qputenv(name, old);
    else
      qunsetenv(name);
  }
  const char* name;
  bool had;
  QByteArray old;
};

TEST(AppConfig, EnvironmentOverridesEachValue) {
  EnvGuard a("LARKSPEN_CLOUD_BASE"), b("LARKSPEN_STUN_SERVERS"), c("LARKSPEN_SUPPORT_EMAIL");
  qputenv("LARKSPEN_CLOUD_BASE", "http://127.0.0.1:9999");
  // The blank after the comma makes the second entry depend on the trimming.
  qputenv("LARKSPEN_STUN_SERVERS", "127.0.0.1:3478, 127.0.0.2:3478");
  qputenv("LARKSPEN_SUPPORT_EMAIL", "help@example.test");
  const AppConfig c1 = AppConfig::fromEnvironment();
  EXPECT_EQ(c1.cloudBaseUrl, "http://127.0.0.1:9999");
  EXPECT_EQ(c1.signalBaseUrl(), "http://127.0.0.1:9999");
  EXPECT_TRUE(c1.cloudConfigured());
  EXPECT_EQ(c1.stunServers, (QStringList{"127.0.0.1:3478", "127.0.0.2:3478"}));
  EXPECT_EQ(c1.supportEmail, "help@example.test");
}

TEST(AppConfig, IdentityEndpointsHaveTheirOwnOverrides) {
  EnvGuard a("LARKSPEN_IDENTITY_BASE"), b("LARKSPEN_IDENTITY_ACCOUNT_BASE"), c("LARKSPEN_WEB_LOGIN_BASE");
  // The three ports differ, so a variable applied to the wrong field would show.
  qputenv("LARKSPEN_IDENTITY_BASE", "http://127.0.0.1:9001");
  qputenv("LARKSPEN_IDENTITY_ACCOUNT_BASE", "http://127.0.0.1:9002");
  qputenv("LARKSPEN_WEB_LOGIN_BASE", "http://127.0.0.1:9003/login");
  const AppConfig config = AppConfig::fromEnvironment();
  EXPECT_EQ(config.identityBaseUrl, "http://127.0.0.1:9001");
  EXPECT_EQ(config.identityAccountBaseUrl, "http://127.0.0.1:9002");
  EXPECT_EQ(config.webLoginBaseUrl, "http://127.0.0.1:9003/login");
  EXPECT_FALSE(AppConfig::defaults().identityAccountBaseUrl.isEmpty());
}

TEST(AppConfig, TestRunNeverUsesTheBuiltInStunServers) {
  EnvGuard b("LARKSPEN_STUN_SERVERS");
  // A value inherited from the shell would refill the list after the test run had cleared it.
  qunsetenv("LARKSPEN_STUN_SERVERS");
  ASSERT_TRUE(isTestRun());
  EXPECT_FALSE(AppConfig::defaults().stunServers.isEmpty());
  EXPECT_TRUE(AppConfig::fromEnvironment().stunServers.isEmpty());
}

TEST(AppConfig, TestRunFetchesTilesOnlyFromANamedServer) {
  EnvGuard t("LARKSPEN_TILE_BASE");
  qunsetenv("LARKSPEN_TILE_BASE");
  // The built-in layer keeps the public server even in a test run; only fromEnvironment() clears
  // it.
  EXPECT_EQ(AppConfig::defaults().tileBaseUrl, "https://tile.openstreetmap.org");
  EXPECT_TRUE(AppConfig::fromEnvironment().tileBaseUrl.isEmpty());
  qputenv("LARKSPEN_TILE_BASE", "http://127.0.0.1:9004/tiles");
  EXPECT_EQ(AppConfig::fromEnvironment().tileBaseUrl, "http://127.0.0.1:9004/tiles");
}

// The web app is a host of its own beside the web login; set empty, it is not named.
TEST(AppConfig, WebAppHasItsOwnOverride) {
  EnvGuard a("LARKSPEN_WEB_APP_BASE"), b("LARKSPEN_WEB_LOGIN_BASE");
  // Only the login is overridden at first: the web app must keep its built-in value and not follow
  // the login.
  qputenv("LARKSPEN_WEB_LOGIN_BASE", "http://127.0.0.1:9003/login");
  qunsetenv("LARKSPEN_WEB_APP_BASE");
  EXPECT_EQ(AppConfig::fromEnvironment().webAppBaseUrl, AppConfig::defaults().webAppBaseUrl);
  EXPECT_FALSE(AppConfig::defaults().webAppBaseUrl.isEmpty());
  qputenv("LARKSPEN_WEB_APP_BASE", "http://127.0.0.1:9005");
  EXPECT_EQ(AppConfig::fromEnvironment().webAppBaseUrl, "http://127.0.0.1:9005");
  qputenv("LARKSPEN_WEB_APP_BASE", "");
  EXPECT_TRUE(AppConfig::fromEnvironment().webAppBaseUrl.isEmpty());
}

}  // namespace
}  // namespace lk
