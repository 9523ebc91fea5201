// The settings controller's load at the fake NAS: the nine reads and their fallbacks,
// the card's budget, the index statuses, the joined reloads, and a controller that is
// discarded while its reads are held.

#include "features/settings/settings_controller.h"

#include <gtest/gtest.h>

#include "features/settings/settings_controller_test_fixture.h"
#include "features/settings/settings_module.h"
#include "fakes/nas_auth_routes.h"

namespace lk {
namespace {

namespace fk = lk::fakes;
using test::SettingsControllerFixture;

const QString kLoadFailed = QString::fromLatin1(SettingsController::kLoadFailed);

class SettingsLoad : public SettingsControllerFixture {};

TEST_F(SettingsLoad, AReachableNasFillsEveryField) {
  nas.withState([](fk::NasState& s) {
    s.drives.push_back({.id = "d1", .name = "Media", .label = "Media", .mountPath = "/mnt/d1"});
    s.drives.push_back({.id = "d2", .name = "Backup", .label = "Backup", .mountPath = "/mnt/d2"});
  });
  {
    fk::SettingsNasState& st = fk::settingsState(nas);
    std::lock_guard lock(st.mutex);
    st.indexStatus["d1"] = {{"scan", {{"status", "running"}, {"files_indexed", 12}, {"error_count", 1}}}};
    st.tasks.push_back({{"id", "t1"}, {"name", "scrub"}, {"cron_expr", "0 3 * * *"}, {"enabled", true}});
    st.prefRows.push_back({{"event_type", "all"}, {"email_enabled", false}, {"push_enabled", true}});
  }
  cards->card = test::cardWithPhoto("jpeg-bytes", QStringLiteral("admin"));

  const SettingsState& state = loaded().state();
  EXPECT_FALSE(state.isLoading);
  EXPECT_FALSE(state.error);
  EXPECT_EQ(state.profile.id, QString::fromStdString(user));
  EXPECT_EQ(state.profile.displayName, QStringLiteral("Owner"));
  ASSERT_EQ(state.members.size(), 1);
  EXPECT_EQ(state.isAdminRole(), true);
  EXPECT_FALSE(state.isAdminRoleFromCache());
  ASSERT_EQ(state.drives.size(), 2);
  ASSERT_EQ(state.driveIndexStatus.size(), 2);
  EXPECT_EQ(state.driveIndexStatus.value(QStringLiteral("d1")), (DriveIndexStatus{QStringLiteral("running"), 12, 1}));
  ASSERT_EQ(state.scheduledTasks.size(), 1);
  EXPECT_EQ(state.notificationPrefs, (NotificationPrefs{false, true}));
  EXPECT_EQ(state.eventNotificationPrefs.size(), 8);
  EXPECT_EQ(state.avatarBytes, QByteArray("jpeg-bytes"));
  EXPECT_EQ(state.cachedRole, QStringLiteral("admin"));
  EXPECT_EQ(nas.server().requestCount("GET", "/api/v1/drives/{id}/index-status"), 2);
}

// The NAS unreachable: every fallback, the card's name, the identity's e-mail.
TEST_F(SettingsLoad, AnUnreachableNasFallsBackToTheCardAndTheIdentity) {
  unreachable();
  cards->card = test::cardNamed(QStringLiteral("Ana"));
  signInIdentity();
  const SettingsState& state = loaded().state();
  EXPECT_EQ(state.profile.displayName, QStringLiteral("Ana"));
  EXPECT_EQ(state.profile.email, kIdentityEmail);
  EXPECT_TRUE(state.profile.id.isEmpty());
  EXPECT_TRUE(state.profile.role.isEmpty());
  EXPECT_TRUE(state.members.isEmpty());
  EXPECT_TRUE(state.drives.isEmpty());
  EXPECT_TRUE(state.scheduledTasks.isEmpty());
  EXPECT_TRUE(state.webDavTokens.isEmpty());
  EXPECT_EQ(state.remoteAccess, RemoteAccessConfig());
  EXPECT_EQ(state.notificationPrefs, (NotificationPrefs{true, true}));
  EXPECT_EQ(state.eventNotificationPrefs, eventNotificationPrefs({}));
  EXPECT_EQ(state.totpStatus, TotpStatus());
  EXPECT_FALSE(state.isLoading);
  EXPECT_EQ(state.error, kLoadFailed);
}

TEST_F(SettingsLoad, WithoutCardOrIdentityTheUserIsOfflineUser) {
  unreachable();
  const SettingsState& state = loaded().state();
  EXPECT_EQ(state.profile.displayName, QStringLiteral("Offline User"));
  EXPECT_TRUE(state.profile.email.isEmpty());
  EXPECT_FALSE(state.profile.avatarUrl);
}

// One read failing alone: every one but the two-factor read leaves the error, and
// each failed one takes its fallback.
TEST_F(SettingsLoad, EachFailingReadAloneTakesItsFallback) {
  struct Case {
    const char* method;
    const char* path;
    bool marks;
    std::function<bool(const SettingsState&)> fellBack;
  };
  const Case cases[] = {
      {"GET", "/api/v1/me", true,
       [](const SettingsState& s) { return s.profile.id.isEmpty() && s.profile.displayName == "Mock User"; }},
      {"GET", "/api/v1/users", true, [](const SettingsState& s) { return s.members.isEmpty(); }},
      {"GET", "/api/v1/drives", true, [](const SettingsState& s) { return s.drives.isEmpty(); }},
      {"GET", "/api/v1/admin/tasks", true, [](const SettingsState& s) { return s.scheduledTasks.isEmpty(); }},
      {"GET", "/api/v1/admin/remote-access", true,
       [](const SettingsState& s) { return s.remoteAccess == RemoteAccessConfig(); }},
      {"GET", "/api/v1/webdav-tokens", true, [](const SettingsState& s) { return s.webDavTokens.isEmpty(); }},
      // Both preference reads use one endpoint: either failing marks.
      {"GET", "/api/v1/notifications/prefs", true,
       [](const SettingsState& s) { return s.eventNotificationPrefs == eventNotificationPrefs({}); }},
      {"GET", "/api/v1/auth/totp", false, [](const SettingsState& s) { return s.totpStatus == TotpStatus(); }},
  };
  signInIdentity();
  nas.withState([](fk::NasState& s) { s.drives.push_back({.id = "d1", .name = "Media"}); });
  {
    fk::SettingsNasState& st = fk::settingsState(nas);
    std::lock_guard lock(st.mutex);
    st.tasks.push_back({{"id", "t1"}, {"name", "scrub"}});
    st.remoteAccess["p2p_enabled"] = true;
    st.prefRows.push_back({{"event_type", "report"}, {"email_enabled", false}});
  }
  fk::nasAuthState(nas).totpEnrolled.insert(user);
  run(repository()->createWebDavToken(QStringLiteral("laptop")));
  for (const Case& c : cases) {
    nas.server().clearFaults();
    fail(c.method, c.path);
    const SettingsState& state = loaded().state();
    EXPECT_EQ(state.error.has_value(), c.marks) << c.path;
    EXPECT_TRUE(c.fellBack(state)) << c.path;
    EXPECT_FALSE(state.isLoading) << c.path;
    // The others were read.
    if (std::string(c.path) != "/api/v1/users") {
      EXPECT_EQ(state.members.size(), 1) << c.path;
    }
    if (std::string(c.path) != "/api/v1/auth/totp") {
      EXPECT_TRUE(state.totpStatus.enrolled) << c.path;
    }
  }
}

TEST_F(SettingsLoad, AFailingIndexStatusLeavesOnlyThatDriveOut) {
  nas.withState([](fk::NasState& s) {
    s.drives.push_back({.id = "d1", .name = "One"});
    s.drives.push_back({.id = "d2", .name = "Two"});
    s.drives.push_back({.id = "d3", .name = "Three"});
  });
  fail("GET", "/api/v1/drives/d2/index-status");
  const SettingsState& state = loaded().state();
  EXPECT_EQ(state.driveIndexStatus.keys(), (QStringList{QStringLiteral("d1"), QStringLiteral("d3")}));
  EXPECT_EQ(state.drives.size(), 3);
  EXPECT_FALSE(state.error);  // the index statuses are no read of the nine
}

TEST_F(SettingsLoad, ReloadsDuringALoadJoinIt) {
  controller = std::make_unique<SettingsController>(deps());  // its first load starts
  EXPECT_TRUE(controller->loading());
  test::Started<void> first(controller->reload());
  test::Started<void> second(controller->reload());
  run(controller->reload());
  EXPECT_TRUE(test::waitUntil([&] { return first.done() && second.done(); }));
  EXPECT_FALSE(controller->loading());
  const char* const paths[] = {"/api/v1/me",
                               "/api/v1/users",
                               "/api/v1/drives",
                               "/api/v1/admin/tasks",
                               "/api/v1/admin/remote-access",
                               "/api/v1/webdav-tokens",
                               "/api/v1/auth/totp"};
  for (const char* path : paths) EXPECT_EQ(nas.server().requestCount("GET", path), 1) << path;
  EXPECT_EQ(nas.server().requestCount("GET", "/api/v1/notifications/prefs"), 2);  // two readings, one each
  EXPECT_EQ(cards->reads, 1);

  run(controller->reload());  // after it ended: a new one
  for (const char* path : paths) EXPECT_EQ(nas.server().requestCount("GET", path), 2) << path;
}

// A card that answers after its 2 s is left out; the photo and role of an earlier load
// stay, and the load itself ends at the budget.
TEST_F(SettingsLoad, ASlowCardIsIgnoredAndTheEarlierPhotoAndRoleStay) {
  cards->card = test::cardWithPhoto("first", QStringLiteral("admin"));
  loaded();
  ASSERT_EQ(controller->state().avatarBytes, QByteArray("first"));

  cards->card = test::cardWithPhoto("second", QStringLiteral("member"));
  cards->readDelayMs = 3000;
  const qint64 start = timers.monotonicMs();
  run(controller->reload());
  const qint64 took = timers.monotonicMs() - start;
  EXPECT_GE(took, SettingsController::kCardBudgetMs);
  EXPECT_LT(took, 3000);
  EXPECT_EQ(controller->state().avatarBytes, QByteArray("first"));
  EXPECT_EQ(controller->state().cachedRole, QStringLiteral("admin"));
  EXPECT_FALSE(controller->state().error);
  timers.advance(2000);  // the slow read ends into nothing
  test::drainEvents();
  EXPECT_EQ(controller->state().avatarBytes, QByteArray("first"));
}

// The profile fallback waits for the card, on the card's budget too.
TEST_F(SettingsLoad, TheProfileFallbackTakesASlowCardOnlyWithinItsBudget) {
  unreachable();
  cards->card = test::cardNamed(QStringLiteral("  "), QStringLiteral("card@example.test"));
  cards->readDelayMs = 1500;
  EXPECT_EQ(loaded().state().profile.email, QStringLiteral("card@example.test"));
  EXPECT_EQ(controller->state().profile.displayName, QStringLiteral("Offline User"));  // blank name: next source

  cards->readDelayMs = 2500;
  run(controller->reload());
  EXPECT_TRUE(controller->state().profile.email.isEmpty());
  // The slow read ends into nothing (a read left waiting would never be freed).
  timers.advance(1000);
  test::drainEvents();
}

// Sign-in discards the controller while its reads are held: nothing of it runs after
// their release, whoever awaited its load goes on, and the next reader loads anew.
TEST_F(SettingsLoad, ADiscardedControllerWritesNothingAfterItsReadsAreReleased) {
  SettingsModule module(SettingsDeps{
      .mainClient = [this] { return client; },
      .sessionClient = [](const QString&) { return std::shared_ptr<HttpClient>(); },
      .watchMainClient = {},
      .timers = &timers,
      .accountCardStore = [this]() -> std::shared_ptr<AccountCardStore> { return cards; },
      .identity = [this]() -> std::shared_ptr<FirebaseAuthService> { return identity; },
      .avatarService = {},
      .refreshAccountCard = {},
  });
  int replaced = 0;
  QObject::connect(&module.settingsControllerEvents(), &SettingsControllerEvents::replaced, [&] { ++replaced; });
  nas.server().setFault("*", "*", fk::Fault{.hold = true});
  SettingsController& first = module.settingsController();
  int changes = 0;
  QObject::connect(&first, &SettingsController::stateChanged, [&] { ++changes; });
  test::Started<void> waiting(first.reload());
  // Qt opens six connections to one host: six of the reads are held at once.
  ASSERT_TRUE(test::waitUntil([&] { return nas.server().heldCount("*", "*") >= 6; }));

  module.invalidateSettingsController();
  EXPECT_EQ(replaced, 1);
  EXPECT_EQ(module.settingsControllerIfMade(), nullptr);
  nas.server().clearFaults();
  nas.server().release("*", "*");
  EXPECT_TRUE(test::waitUntil([&] { return waiting.done(); }));
  EXPECT_FALSE(waiting.failed());
  timers.advance(SettingsController::kCardBudgetMs);  // the old card budget runs out into nothing
  test::drainEvents();
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(module.settingsControllerIfMade(), nullptr);  // nothing made a new one behind the scenes

  const int before = nas.server().requestCount("GET", "/api/v1/me");
  SettingsController& next = module.settingsController();
  EXPECT_TRUE(next.state().isLoading);
  run(next.reload());
  EXPECT_FALSE(next.state().isLoading);
  EXPECT_EQ(nas.server().requestCount("GET", "/api/v1/me"), before + 1);
}

}  // namespace
}  // namespace lk
