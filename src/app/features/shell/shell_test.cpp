/*
 * Checks the shell's stateless rules with tables of cases, then drives ShellController with
 * in-memory stores and lambdas, and finally attaches it to an event stream served by a fake NAS.
 * Each controller gets only the dependencies its test needs; the others keep their null or empty
 * defaults. Lambdas handed to a controller capture locals by reference, so those locals are
 * declared before it and destroyed after it.
 */
#include <gtest/gtest.h>

#include <QJsonObject>

#include <vector>

#include "core/api/fixed_realtime_token_test_fake.h"
#include "core/api/realtime_dispatcher.h"
#include "core/api/realtime_signals.h"
#include "core/api/realtime_token_access.h"
#include "core/account/account_card_notifier.h"
#include "core/api/sse_client.h"
#include "core/theme/theme_mode_controller.h"
#include "core/theme/theme_mode_store.h"
#include "features/shell/card_picture_test_fake.h"
#include "features/shell/shell_controller.h"
#include "features/shell/shell_rules.h"
#include "fakes/events_routes.h"
#include "fakes/fake_nas.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"

namespace lk {
namespace {

// Varies only the flags the chip rule looks at. The argument order matters when reading the
// tables: (true, false, true, false) is P2P on, no Cloudflare, and a custom domain that is enabled
// but unhealthy.
ConnectionProfile profileWith(bool p2p, bool cloudflare, bool domainEnabled, bool domainHealthy) {
  ConnectionProfile profile;
  profile.deviceId = QStringLiteral("nas-1");
  profile.p2p.enabled = p2p;
  profile.cloudflare.enabled = cloudflare;
  profile.customDomain.enabled = domainEnabled;
  profile.customDomain.healthy = domainHealthy;
  return profile;
}

TEST(ShellRules, TheChipNamesTheTransport) {
  struct Case {
    ConnTransport transport;
    const char* label;
    AppStatusTone tone;
  };
  // lan and p2pDirect share the label "Direct" and differ only in tone, so the whole look has to
  // be compared, not just the text.
  const Case cases[] = {
      {ConnTransport::lan, "Direct", AppStatusTone::info},
      {ConnTransport::origin, "Online", AppStatusTone::info},
      {ConnTransport::customDomain, "Custom domain", AppStatusTone::warning},
      {ConnTransport::p2pDirect, "Direct", AppStatusTone::direct},
      {ConnTransport::cloudflare, "Cloudflare", AppStatusTone::warning},
  };
  // A P2P-only profile without a client changes nothing while a route is up.
  const auto p2pOnly = std::optional(profileWith(true, false, false, false));
  for (const Case& c : cases) {
    EXPECT_EQ(connectionChipLook(c.transport, p2pOnly, false),
              (ConnectionChipLook{QString::fromLatin1(c.label), c.tone}))
        << c.label;
  }
}

TEST(ShellRules, OfflineReadsAppOnlyOnlyWhenP2pIsTheOneRouteAndThereIsNoClient) {
  struct Case {
    const char* what;
    std::optional<ConnectionProfile> profile;
    bool hasP2pClient;
    bool appOnly;
  };
  // The first row is the base case, and the later rows depart from it. Only the second keeps "App
  // only"; adding a client, dropping the profile, turning P2P off or adding a usable route each
  // leads to "Offline".
  const Case cases[] = {
      {"p2p only, no client", profileWith(true, false, false, false), false, true},
      {"an unhealthy custom domain still counts as none", profileWith(true, false, true, false), false, true},
      {"a client that can use it", profileWith(true, false, false, false), true, false},
      {"no profile", std::nullopt, false, false},
      {"p2p off", profileWith(false, false, false, false), false, false},
      {"a tunnel as well", profileWith(true, true, false, false), false, false},
      {"a healthy custom domain as well", profileWith(true, false, true, true), false, false},
  };
  for (const Case& c : cases) {
    const ConnectionChipLook look = connectionChipLook(ConnTransport::offline, c.profile, c.hasP2pClient);
    if (c.appOnly) {
      EXPECT_EQ(look, (ConnectionChipLook{QStringLiteral("App only"), AppStatusTone::neutral})) << c.what;
    } else {
      EXPECT_EQ(look, (ConnectionChipLook{QStringLiteral("Offline"), AppStatusTone::danger})) << c.what;
    }
  }
}

TEST(ShellRules, TheFooterNameFallsBackToTheEmailThenAccount) {
  // A missing value and a present but empty string are different inputs that must fall back in the
  // same way, so both are tried.
  const std::optional<QString> none;
  const std::optional<QString> empty = QString();
  EXPECT_EQ(shellDisplayName(QStringLiteral("Ada"), QStringLiteral("Lovelace"), QStringLiteral("a@x.test")),
            QStringLiteral("Ada Lovelace"));
  EXPECT_EQ(shellDisplayName(empty, QStringLiteral("Lovelace"), none), QStringLiteral("Lovelace"));
  EXPECT_EQ(shellDisplayName(QStringLiteral("Ada"), empty, none), QStringLiteral("Ada"));
  EXPECT_EQ(shellDisplayName(empty, empty, QStringLiteral("a@x.test")), QStringLiteral("a@x.test"));
  EXPECT_EQ(shellDisplayName(none, none, QStringLiteral("a@x.test")), QStringLiteral("a@x.test"));
  EXPECT_EQ(shellDisplayName(none, none, empty), QStringLiteral("Account"));
  EXPECT_EQ(shellDisplayName(none, none, none), QStringLiteral("Account"));
}

TEST(ShellRules, BackShowsOnlyAwayFromTheBranchRoot) {
  struct Case {
    const char* path;
    int branch;
    bool back;
  };
  // The last row pairs the root path of branch 1 with branch 0, whose root is "/". Back is shown
  // there, which proves that the answer depends on the path and the branch together.
  const Case cases[] = {
      {"/", 0, false},
      {"/files", 1, false},
      {"/files/browse/d1", 1, true},
      {"/files/folder", 1, true},
      {"/media", 2, false},
      {"/shared-with-me", 3, false},
      {"/trash", 4, false},
      {"/settings", 5, false},
      {"/settings/profile", 5, true},
      {"/files", 0, true},
  };
  for (const Case& c : cases) EXPECT_EQ(shellShowsBack(QString::fromLatin1(c.path), c.branch), c.back) << c.path;
}

// Keeps theme writes in memory, so cycling the theme touches no stored setting. Neither coroutine
// awaits anything, so both finish without waiting for the event loop.
class MemoryThemeStore final : public ThemeModeStore {
public:
  QCoro::Task<ThemeMode> read() override { co_return ThemeMode::system; }
  QCoro::Task<void> write(ThemeMode mode) override {
    written.push_back(mode);
    co_return;
  }
  std::vector<ThemeMode> written;
};

TEST(ShellController, TheThemeCyclesSystemLightDarkSystem) {
  auto store = std::make_shared<MemoryThemeStore>();
  ThemeModeController theme(ThemeMode::system, store);
  ShellController shell({.themeMode = &theme});
  std::vector<ThemeMode> seen;
  // Three steps make a full circle: from system the modes seen are light, dark and system again,
  // so the third step covers the wrap-around.
  for (int i = 0; i < 3; ++i) {
    shell.cycleTheme();
    seen.push_back(theme.state().mode);
  }
  EXPECT_EQ(seen, (std::vector<ThemeMode>{ThemeMode::light, ThemeMode::dark, ThemeMode::system}));
  // Lets queued events run while the store, the theme controller and the shell still exist.
  test::drainEvents();
}

// The footer's picture is a data URL of the card's avatar when it is a picture; the
// footer follows the notifier the graph makes after sign-out dropped the old one.
TEST(ShellController, TheAvatarIsTheCardsPictureAndFollowsTheNextCard) {
  auto store = std::make_shared<test::PictureCardStore>();
  std::unique_ptr<AccountCardNotifier> card;
  int made = 0;
  // Plays the graph's part: a notifier is made when the shell asks for one and none exists, and
  // made counts how often that happens. The shell receives a raw pointer, while card keeps the
  // ownership.
  ShellController shell({.accountCard = [&] {
    if (!card) {
      card = std::make_unique<AccountCardNotifier>(store);
      ++made;
    }
    return card.get();
  }});
  EXPECT_TRUE(shell.avatarBytes().isEmpty());  // not read yet
  // card is dereferenced here, which relies on the shell having asked for the account card by now;
  // nothing else in the test creates it.
  test::runTask(card->build());
  EXPECT_EQ(shell.avatarBytes(),
            QStringLiteral("data:image/png;base64,") + QString::fromLatin1(test::samplePng().toBase64()));
  EXPECT_EQ(shell.avatarUrl(), QStringLiteral("https://pictures.invalid/ada.png"));

  // Destroys the notifier while the shell still exists, as at sign-out. Both getters must then
  // come back empty instead of using the old pointer.
  card.reset();
  EXPECT_TRUE(shell.avatarBytes().isEmpty());
  EXPECT_TRUE(shell.avatarUrl().isEmpty());
  test::drainEvents();
  // A count of 2 proves that the shell asked for a card again after the first was destroyed. It
  // has to be an ASSERT, because the next line dereferences the new card.
  ASSERT_EQ(made, 2);
  test::runTask(card->build());
  EXPECT_FALSE(shell.avatarBytes().isEmpty());

  // Bytes that are not a picture give no data URL (the initials show).
  auto text = std::make_shared<test::PictureCardStore>(QByteArray("hello, not a picture"));
  AccountCardNotifier other(text);
  ShellController plain({.accountCard = [&] { return &other; }});
  test::runTask(other.build());
  EXPECT_TRUE(plain.avatarBytes().isEmpty());
  // The address does not depend on the bytes being a picture, so it is still reported when the
  // data URL is empty.
  EXPECT_FALSE(plain.avatarUrl().isEmpty());
}

TEST(ShellController, TheCollapseTogglesAndIsNotStoredAnywhere) {
  // The collapse needs no dependency, so all of them stay at their defaults. toggleSidebar returns
  // the new value: true for the first call, false for the second.
  ShellController shell({});
  EXPECT_FALSE(shell.sidebarCollapsed());
  EXPECT_TRUE(shell.toggleSidebar());
  EXPECT_TRUE(shell.sidebarCollapsed());
  EXPECT_FALSE(shell.toggleSidebar());
}

TEST(ShellController, AnAccessRequestOpensTheDialogOncePerDeliveredEventWhileShown) {
  std::vector<QVariantMap> opened;
  // No event stream is supplied; events are passed to deliverEvent directly, so being shown is the
  // only condition at work.
  ShellController shell({.showAccessRequestDialog = [&](const QVariantMap& data) { opened.push_back(data); }});
  const QJsonObject request{{"type", "access:request"}};
  shell.deliverEvent(request);  // not shown yet
  EXPECT_TRUE(opened.empty());

  shell.setShellShown(true);
  shell.deliverEvent(QJsonObject{{"type", "file:created"}});
  shell.deliverEvent(request);
  // One and not two: the request delivered before the shell was shown was dropped, not kept for
  // later, and "file:created" opens nothing. A request without data still opens the dialog, with
  // an empty map.
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_TRUE(opened[0].isEmpty());
  shell.deliverEvent(QJsonObject{{"type", "access:request"}, {"data", QJsonObject{{"user_id", "u9"}}}});
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened[1].value(QStringLiteral("user_id")).toString(), QStringLiteral("u9"));
  // data that is not a map counts as absent.
  shell.deliverEvent(QJsonObject{{"type", "access:request"}, {"data", "oops"}});
  ASSERT_EQ(opened.size(), 3u);
  EXPECT_TRUE(opened[2].isEmpty());
}

// The shell on the active NAS's real event stream: a request without data opens the
// dialog once, and the stream's reconnect (which keeps the last event as its value)
// does not open it again.
TEST(ShellController, AStreamReconnectDoesNotReopenAnAnsweredRequest) {
  test::VirtualTimerSource timers;
  fakes::FakeNas nas;
  fakes::installEventRoutes(nas);
  const auto user = nas.addUser("owner@example.test", "Owner", "owner");
  test::FixedRealtimeToken tokens(QString::fromStdString(nas.signIn(user.id).accessToken));
  RealtimeSignals counters;
  RealtimeDispatcher dispatcher(counters);
  // Counts events of every type that the stream reports. It lives outside the block below because
  // a lambda connected to events captures it by reference and must not outlive it.
  int received = 0;
  {
    // The inner block destroys the shell and the stream before the timers, the fake NAS and the
    // token source. The factory gives each SSE client the same virtual timers, so the test decides
    // when delays elapse.
    RealtimeEvents events(timers, tokens, dispatcher, [&timers](const QString& base, const QString& token) {
      return std::make_shared<SseClient>(base, token, timers);
    });
    QObject::connect(&events, &RealtimeEvents::eventReceived, [&] { ++received; });
    std::vector<QVariantMap> opened;
    ShellController shell(
        {.events = &events, .showAccessRequestDialog = [&](const QVariantMap& data) { opened.push_back(data); }});
    events.setConnectionState(QString::fromStdString(nas.baseUrl()));
    shell.setShellShown(true);
    // The stream must be open before anything is pushed, otherwise the event would have no reader.
    ASSERT_TRUE(test::waitUntil([&] { return fakes::openEventStreams(nas) == 1; }));

    ASSERT_EQ(fakes::pushEvent(nas, {{"type", "access:request"}}), 1);
    ASSERT_TRUE(test::waitUntil([&] { return opened.size() == 1; }));
    EXPECT_TRUE(opened[0].isEmpty());

    fakes::dropEventStreams(nas);
    // Only the first back-off is let run: advancing past the new attempt's connect
    // time-out would abandon a stream the fake already counts as open.
    ASSERT_TRUE(test::waitUntil([&] {
      if (timers.pendingCount() > 0 && timers.nextDelay() <= RealtimeEvents::kBackoffStepMs) timers.advanceToNext();
      return fakes::openEventStreams(nas) == 1;
    }));
    ASSERT_EQ(fakes::pushEvent(nas, {{"type", "file:created"}}), 1);
    // The two events are the request before the drop and "file:created" after it. Waiting for the
    // second proves that the new stream delivers, so the unchanged count of opened dialogs is not
    // just a lack of traffic.
    ASSERT_TRUE(test::waitUntil([&] { return received == 2; }));
    test::drainEvents();
    EXPECT_EQ(opened.size(), 1u);
    ASSERT_TRUE(events.latestEvent());

    // Off screen the shell stops listening.
    shell.setShellShown(false);
    // Checked while the shell is still alive, so it is setShellShown(false) that ends the
    // listening and not the destructor.
    EXPECT_EQ(events.listenerCount(), 0);
  }
  test::drainEvents();
}

}  // namespace
}  // namespace lk
