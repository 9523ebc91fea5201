// The settings screen and the "Name your NAS" popup through LarkspenApp, over the real
// settings controller against a fake NAS and a seeded account card, on virtual time,
// with screenshots.

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QPointer>
#include <QSignalSpy>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>

#include <algorithm>
#include <memory>
#include <string>

#include "app/app_graph.h"
#include "app/router/router.h"
#include "core/account/account_card_notifier.h"
#include "core/account/account_card_store.h"
#include "core/network/connection_manager.h"
#include "fakes/data_plane_routes.h"
#include "fakes/fake_http_server.h"
#include "fakes/fake_nas.h"
#include "fakes/rename_routes.h"
#include "fakes/settings_routes.h"
#include "features/discovery/discovery_controller.h"
#include "features/settings/screen/open_source_licences.h"
#include "features/settings/screen/rename_nas_popup.h"
#include "features/settings/settings_controller.h"
#include "module/app_entry.h"
#include "module/page_test_fixture.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"
#include "ui/kit_test_support.h"

namespace lk {
namespace {

namespace fk = fakes;

// Puts the settings screen in a test page over a real graph and a fake NAS, and checks which
// cards, role texts and popups follow from the server, the stored account card and the connection.
// A test signs in with a role first, which also fills the card and activates the NAS, then loads
// the page; loaded() additionally drives the settings and card reads to their end on virtual time,
// while load() leaves them as they are. The card store is shared between fixture and graph, so a
// test can change the stored card later, but the graph notices only at its next read. The rename
// popup is reached through the QML singleton and has its own tests near the end, followed by the
// licence page.
constexpr char kBody[] = R"(
    SettingsScreen {
        objectName: "page"
        anchors.fill: parent
    }
)";
// The same screen in the same 1280x800 window, so the one-column layout comes from the property
// and not from a narrow width.
constexpr char kMobileBody[] = R"(
    SettingsScreen {
        objectName: "page"
        anchors.fill: parent
        forceMobile: true
    }
)";

using test::SeededCardStore;

// The name is made from the id, so "nas-second" becomes "NAS nas-second". It thereby differs from
// "Larkspen NAS", the name the connection uses, and a check can tell the two sources apart.
CardNasEntry entryOf(const std::string& id, const char* role) {
  CardNasEntry entry;
  entry.deviceId = QString::fromStdString(id);
  entry.name = QStringLiteral("NAS ") + entry.deviceId;
  entry.role = QString::fromLatin1(role);
  return entry;
}

class SettingsScreenPageTest : public test::PageTest {
protected:
  SettingsScreenPageTest() {
    // The fake's routes are in place before the graph exists, so no request of the graph can come
    // too early for them.
    fk::installSettingsRoutes(nas_);
    fk::installRenameRoutes(nas_);
    AppGraph::Overrides overrides = test::pageOverrides(timers_, &messenger_, dir_.path());
    // The graph gets the same store object the fixture keeps. Tests rely on that to edit the card,
    // or to make its reads fail, after the graph was built.
    overrides.accountCardStore = cards_;
    graph_ = test::providePageGraph(harness_.engine(), std::move(overrides));
  }
  // Queued events run here while the members are still alive. The fixture's own members are
  // destroyed only after this body, so a late callback can still reach the timers, the store and
  // the fake NAS.
  ~SettingsScreenPageTest() override { test::drainEvents(); }

  // Signed in on the fake NAS with that role, the NAS active on the LAN; the card
  // lists it as active (with the role the card records).
  void signIn(const char* role, const char* cardRole = nullptr) {
    test::signInAs(*graph_, nas_, *timers_, std::string(role) + "@example.test", "Ana Lima", role);
    AccountCard card;
    // The card normally repeats the NAS's role. A second argument makes them differ:
    // signIn("member", "admin") lets a test see which of the two sources the page used.
    card.nases = {entryOf(nas_.deviceId(), cardRole ? cardRole : role)};
    card.activeDeviceId = card.nases.front().deviceId;
    // Stored before the NAS is activated, so a read of the card caused by the activation already
    // finds this NAS.
    cards_->card = card;
    test::activateOnLan(*graph_, nas_, *timers_, QStringLiteral("Larkspen NAS"));
    test::markSignedIn(*graph_);
  }
  // Loads the page without driving the settings' load, for tests that look at the first state or
  // at what the controller already holds. Use loaded() when the values themselves matter.
  QQuickItem* load(const char* body = kBody) {
    root_ = qobject_cast<QQuickItem*>(
        harness_.loadKit(test::pageWithNotices("import Larkspen.Settings.Screen", body), 1280, 800));
    // A fatal assertion can stand only in a function returning void, so this one records the
    // failure and the root is returned even when it is null.
    EXPECT_TRUE(root_) << harness_.lastError().toStdString();
    graph_->setScreenContext(root_);
    settle();
    return root_;
  }
  // Loaded: the settings' first load and the card's read ended.
  QQuickItem* loaded(const char* body = kBody) {
    QQuickItem* root = load(body);
    // Both reads run to their end on virtual time before the page settles, so the checks that
    // follow do not depend on real waiting.
    test::runTaskVirtual(graph_->settings().settingsController().reload(), *timers_);
    test::runTaskVirtual(graph_->accountCard().refresh(), *timers_);
    settle();
    return root;
  }
  // Collects the keys of the cards now shown, in the fixed order of this list and not in the order
  // on screen. An empty result means that all of them are hidden.
  QStringList adminCards() const {
    QStringList out;
    for (const char* key :
         {"settings-admin-card", "settings-feature-report-card", "settings-backup-restore-card",
          "settings-reports-card", "settings-sso-admin-card", "settings-update-card", "settings-reset-card"})
      if (shown(QString::fromLatin1(key))) out.append(QString::fromLatin1(key));
    return out;
  }
  // Compared as a whole with adminCards(), and list equality depends on order. A new administrator
  // card has to be added to both lists at the same place.
  const QStringList allAdminCards = {
      QStringLiteral("settings-admin-card"),          QStringLiteral("settings-feature-report-card"),
      QStringLiteral("settings-backup-restore-card"), QStringLiteral("settings-reports-card"),
      QStringLiteral("settings-sso-admin-card"),      QStringLiteral("settings-update-card"),
      QStringLiteral("settings-reset-card")};

  DiscoveryController& discovery() { return graph_->discovery().discoveryController(); }
  // Goes through the engine's LarkspenApp singleton, so the test handles the very popup that the
  // QML side uses.
  RenameNasPopup* popup() {
    return qobject_cast<AppEntry*>(
               harness_.engine().singletonInstance<QObject*>(qmlTypeId("Larkspen", 1, 0, "LarkspenApp")))
        ->renameNasPopup();
  }
  // Makes the popup's modal the one this fixture works with. Tests take a null result as the sign
  // that the popup has closed.
  QObject* modal() override { return popup()->shownModal(); }

  std::shared_ptr<test::VirtualTimerSource> timers_ = std::make_shared<test::VirtualTimerSource>();
  // A new fixture is built for each test, so each gets an empty directory that is removed with it.
  QTemporaryDir dir_;
  QObject messenger_;
  fk::FakeNas nas_;
  std::shared_ptr<SeededCardStore> cards_ = std::make_shared<SeededCardStore>();
  // Set by the constructor from the graph provided to the harness's engine; the fixture does not
  // delete it.
  AppGraph* graph_ = nullptr;
};

TEST_F(SettingsScreenPageTest, AnAdministratorSeesTheAdministratorCards) {
  signIn("admin");
  loaded();
  EXPECT_FALSE(shown(QStringLiteral("settings-loading")));
  EXPECT_EQ(prop(QStringLiteral("settings-role-chip"), "label"), QStringLiteral("admin"));
  EXPECT_EQ(item(QStringLiteral("settings-role-chip"))->property("tone").toInt(),
            static_cast<int>(AppStatusTone::success));
  EXPECT_EQ(adminCards(), allAdminCards);
  EXPECT_TRUE(shown(QStringLiteral("settings-mount-card")));
  EXPECT_TRUE(shown(QStringLiteral("settings-sync-card")));
  EXPECT_TRUE(shown(QStringLiteral("settings-heading")));
  // At 1280 the page has its own heading; the app bar belongs to the one-column layout tested
  // further down.
  EXPECT_FALSE(shown(QStringLiteral("settings-app-bar")));
  EXPECT_EQ(prop(QStringLiteral("settings-version-value"), "text"), QStringLiteral("1.0.6"));
  shots(QStringLiteral("settings-admin"));
}

TEST_F(SettingsScreenPageTest, AMemberSeesNoAdministratorCard) {
  signIn("member");
  loaded();
  EXPECT_EQ(prop(QStringLiteral("settings-role-chip"), "label"), QStringLiteral("member"));
  EXPECT_EQ(item(QStringLiteral("settings-role-chip"))->property("tone").toInt(),
            static_cast<int>(AppStatusTone::neutral));
  EXPECT_EQ(adminCards(), QStringList());
  shots(QStringLiteral("settings-member"));
}

// The member list does not answer: the card's role decides, or nothing does.
TEST_F(SettingsScreenPageTest, TheCachedRoleShowsAndAnUnknownOneHidesTheCards) {
  nas_.server().setFault("GET", "/api/v1/users", fk::Fault{.status = 500, .body = R"({"error_code":"INTERNAL"})"});
  // The NAS would say "member" and the card says "admin". With the member list failing, "admin
  // (cached)" can have come only from the card.
  signIn("member", "admin");
  loaded();
  EXPECT_EQ(prop(QStringLiteral("settings-role-chip"), "label"), QStringLiteral("admin (cached)"));
  EXPECT_EQ(item(QStringLiteral("settings-role-chip"))->property("tone").toInt(),
            static_cast<int>(AppStatusTone::info));
  EXPECT_EQ(adminCards(), allAdminCards);

  // The member list still fails. A cached "member" is not shown as a role: the chip goes to
  // "checking…" and the administrator cards disappear.
  cards_->card->nases.front().role = QStringLiteral("member");
  // The present controller has already used the old card, so it is dropped. The reload below asks
  // the graph for the controller again, as a reference kept from before would belong to the
  // dropped one.
  graph_->settings().invalidateSettingsController();
  settle();
  test::runTaskVirtual(graph_->settings().settingsController().reload(), *timers_);
  settle();
  EXPECT_EQ(prop(QStringLiteral("settings-role-chip"), "label"), QStringLiteral("checking…"));
  EXPECT_EQ(item(QStringLiteral("settings-role-chip"))->property("tone").toInt(),
            static_cast<int>(AppStatusTone::info));
  EXPECT_EQ(adminCards(), QStringList());
}

// At start a mount pass reads the settings before anyone signed in: that load had no
// session and only the card's role to go on. The sign-in's load is the one shown.
TEST_F(SettingsScreenPageTest, ALoadMadeBeforeSignInGivesWayToTheSignedInOne) {
  AccountCard card;
  card.nases = {entryOf(nas_.deviceId(), "admin")};
  card.activeDeviceId = card.nases.front().deviceId;
  cards_->card = card;
  test::runTaskVirtual(graph_->settings().settingsController().reload(), *timers_);
  // Makes sure that the early load really ended with the card's role. Without that there would be
  // nothing for the sign-in's load to replace.
  ASSERT_TRUE(graph_->settings().settingsController().state().isAdminRoleFromCache());
  signIn("admin");
  // Nobody asks for a reload: the page shows what the controller holds.
  load();
  ASSERT_TRUE(waitFor([this] { return !shown(QStringLiteral("settings-loading")); }));
  test::runTaskVirtual(graph_->accountCard().refresh(), *timers_);
  settle();
  // Plain "admin", without "(cached)", shows that the role now comes from the signed-in load. The
  // profile name is a second sign, as the card written above does not contain it.
  EXPECT_EQ(prop(QStringLiteral("settings-role-chip"), "label"), QStringLiteral("admin"));
  EXPECT_EQ(prop(QStringLiteral("settings-profile-name"), "text"), QStringLiteral("Ana Lima"));
}

TEST_F(SettingsScreenPageTest, TheForgetCardShowsForANasNotConnectedNow) {
  signIn("admin");
  loaded();
  const QString forget = QStringLiteral("settings-forget-nas-card");
  EXPECT_FALSE(shown(forget));  // the only NAS, connected
  // The same NAS while nothing answers.
  const ConnectionProfile reachable = *graph_->connectionManager().profile();
  ConnectionProfile gone = reachable;
  // Only the port changes, to one where nothing listens. The profile still names the same NAS, so
  // what changes is whether it can be reached.
  gone.lan.port = fk::closedLoopbackPort();
  test::runTaskVirtual(graph_->connectionManager().configure(gone), *timers_, 300);
  settle();
  // Checked before the card is, so a failure here points at the connection and not at the screen.
  ASSERT_EQ(graph_->connectionManager().state().transport, ConnTransport::offline);
  EXPECT_TRUE(shown(forget));
  // The connection is restored before the next case. Left offline, the card would show for that
  // reason and the second NAS would prove nothing.
  test::runTaskVirtual(graph_->connectionManager().configure(reachable), *timers_, 300);
  settle();
  EXPECT_FALSE(shown(forget));
  // A second NAS on the card.
  cards_->card->nases.append(entryOf("nas-second", "member"));
  // The entry was added straight to the store, so the graph has to read the card again before the
  // screen can know of it.
  test::runTaskVirtual(graph_->accountCard().refresh(), *timers_);
  settle();
  EXPECT_TRUE(shown(forget));
}

TEST_F(SettingsScreenPageTest, AFailedCardHidesTheForgetCard) {
  // Set before the sign-in, so no good read of the card can have been kept from earlier.
  cards_->fails = true;
  signIn("admin");
  // With a readable card a second NAS would bring up the forget card, as the test before this one
  // shows. Here it must stay hidden because the read fails.
  cards_->card->nases.append(entryOf("nas-second", "member"));
  loaded();
  EXPECT_FALSE(shown(QStringLiteral("settings-forget-nas-card")));
}

TEST_F(SettingsScreenPageTest, ASkipReasonBeatsTheCounters) {
  signIn("admin");
  loaded();
  const QString line = QStringLiteral("settings-p2p-stats-subtitle");
  EXPECT_EQ(prop(line, "text"), QStringLiteral("Tried 0 times, worked 0 times"));
  // Set directly on the connection manager with no reload after it: the line has to follow the
  // change, and the reason replaces the counters instead of joining them.
  graph_->connectionManager().setP2pSkipReason(QStringLiteral("no direct route on this link"));
  settle();
  EXPECT_EQ(prop(line, "text"), QStringLiteral("Not trying: no direct route on this link"));
}

TEST_F(SettingsScreenPageTest, TheAdminCardOpensTheAdminPanel) {
  signIn("admin");
  loaded();
  tap(QStringLiteral("settings-admin-card"));
  EXPECT_EQ(graph_->router().location(), QStringLiteral("/settings/admin"));
}

TEST_F(SettingsScreenPageTest, TheFirstLoadShowsOneTileSkeleton) {
  signIn("admin");
  // The request is taken and left unanswered, which keeps the first load open while the skeleton
  // is checked. It is set after signIn(), so it cannot stall the sign-in.
  nas_.server().setFault("GET", "/api/v1/me", fk::Fault{.hold = true});
  load();
  EXPECT_TRUE(shown(QStringLiteral("settings-loading")));
  EXPECT_FALSE(shown(QStringLiteral("settings-list")));
  EXPECT_FALSE(harness_.saveScreenshot(QStringLiteral("settings-loading-light-1280x800")).isEmpty());
  // The held answer goes out first, since the reload below has to reach its end.
  nas_.server().release("GET", "/api/v1/me");
  test::runTaskVirtual(graph_->settings().settingsController().reload(), *timers_);
  settle();
  EXPECT_FALSE(shown(QStringLiteral("settings-loading")));
}

TEST_F(SettingsScreenPageTest, TheOneColumnLayoutWithTheMobileClassForced) {
  signIn("admin");
  loaded(kMobileBody);
  EXPECT_TRUE(shown(QStringLiteral("settings-app-bar")));
  EXPECT_TRUE(shown(QStringLiteral("settings-one-column")));
  EXPECT_FALSE(shown(QStringLiteral("settings-heading")));
  EXPECT_TRUE(shown(QStringLiteral("settings-admin-card")));
  // The window and the root item are sized separately, so both get the narrow size; otherwise the
  // picture and the layout would disagree.
  harness_.window()->resize(600, 900);
  root_->setSize(QSizeF(600, 900));
  settle();
  EXPECT_FALSE(harness_.saveScreenshot(QStringLiteral("settings-mobile-light-600x900")).isEmpty());
}

// --- the rename popup

TEST_F(SettingsScreenPageTest, TheFirstFrameCallAndTheListenerOpenOnePopupThatOnlyItsButtonsClose) {
  signIn("admin");
  loaded();
  // Counts openings. Three triggers follow before the events are run: a direct call, the claim's
  // flag and a second call that consumes the flag.
  QSignalSpy opened(popup(), &RenameNasPopup::shown);
  QObject caller;
  popup()->maybeShow(&caller);
  discovery().rearmJustClaimed();  // the claim's flag: the listener opens the popup
  popup()->consumeAndShow(&caller);
  settle();
  // The three triggers together must give one popup, not a row of popups that each need closing.
  EXPECT_EQ(opened.count(), 1);
  waitForModal();
  EXPECT_FALSE(discovery().state().justClaimed);
  // The field starts with the connection's name, not with the "NAS <id>" that the stored card has.
  EXPECT_EQ(prop(QStringLiteral("rename-nas-field"), "text"), QStringLiteral("Larkspen NAS"));
  EXPECT_FALSE(harness_.saveScreenshot(QStringLiteral("rename-popup-idle")).isEmpty());

  // Escape and a click outside refuse.
  harness_.key(Qt::Key_Escape);
  settle();
  harness_.click(QPointF(10, 10));
  settle();
  EXPECT_TRUE(modal());
  tap(QStringLiteral("rename-nas-skip-btn"));
  ASSERT_TRUE(waitFor([this] { return !modal(); }));
  // Skipping counts as an answer: the flag stays down, so the popup is not asked for again.
  EXPECT_FALSE(discovery().state().justClaimed);
  // Neither opening nor skipping the popup may send a rename to the NAS.
  EXPECT_EQ(fk::renamedTo(nas_), std::vector<std::string>{});
}

TEST_F(SettingsScreenPageTest, SavingRenamesTheNasAndAFailureStaysInThePopup) {
  signIn("admin");
  loaded();
  QObject caller;
  discovery().rearmJustClaimed();
  popup()->consumeAndShow(&caller);
  waitForModal();
  QQuickItem* field = item(QStringLiteral("rename-nas-field"));
  ASSERT_TRUE(field);
  // A pasted name past the limit is cut by the field, then accepted.
  QObject* input = qobject_cast<QQuickItem*>(field)->findChild<QObject*>(QStringLiteral("textInput"));
  ASSERT_TRUE(input);
  // Emptied first, so that the length checked below comes from the inserted text alone.
  input->setProperty("text", QString());
  QMetaObject::invokeMethod(input, "insert", Q_ARG(int, 0), Q_ARG(QString, QString(101, QLatin1Char('n'))));
  settle();
  // Of the 101 characters 100 remain, so the limit cuts the surplus and does not refuse the whole
  // text.
  EXPECT_EQ(field->property("text").toString().size(), 100);

  // Refused: the NAS's message, in the popup.
  nas_.server().setFault(
      "PUT", "/api/v1/admin/device/name",
      fk::Fault{.status = 409, .body = R"({"error_code":"CONFLICT","message":"That name is taken"})"});
  tap(QStringLiteral("rename-nas-save-btn"));
  ASSERT_TRUE(waitFor([this] { return shown(QStringLiteral("rename-nas-error")); }));
  EXPECT_EQ(prop(QStringLiteral("rename-nas-error"), "message"), QStringLiteral("That name is taken"));
  EXPECT_FALSE(harness_.saveScreenshot(QStringLiteral("rename-popup-error")).isEmpty());

  // Saving: both buttons off, "Saving…".
  nas_.server().setFault("PUT", "/api/v1/admin/device/name", fk::Fault{.hold = true});
  // The spaces around the name are there on purpose: the NAS must receive "Den", as checked after
  // the save.
  input->setProperty("text", QStringLiteral(" Den "));
  tap(QStringLiteral("rename-nas-save-btn"));
  // Waits until the server holds the PUT. From then until the release the save is certainly under
  // way, so the disabled buttons cannot be missed.
  ASSERT_TRUE(test::waitUntil([this] { return nas_.server().heldCount("PUT", "/api/v1/admin/device/name") >= 1; }));
  settle();
  EXPECT_EQ(prop(QStringLiteral("rename-nas-save-btn"), "label"), QStringLiteral("Saving…"));
  EXPECT_FALSE(item(QStringLiteral("rename-nas-save-btn"))->isEnabled());
  EXPECT_FALSE(item(QStringLiteral("rename-nas-skip-btn"))->isEnabled());
  EXPECT_FALSE(harness_.saveScreenshot(QStringLiteral("rename-popup-saving")).isEmpty());
  // Faults are cleared before the release, so the held request is answered and a later one would
  // not be held again.
  nas_.server().clearFaults();
  nas_.server().release("PUT", "/api/v1/admin/device/name");
  ASSERT_TRUE(waitFor([this] { return !modal(); }));
  EXPECT_EQ(fk::renamedTo(nas_).back(), "Den");
  // Guards the access in the next line, which needs a profile to be present. The new name has to
  // arrive in three places: on the NAS, in the connection's profile and on the stored card.
  ASSERT_TRUE(graph_->connectionManager().profile());
  EXPECT_EQ(graph_->connectionManager().profile()->deviceName, QStringLiteral("Den"));
  EXPECT_EQ(cards_->card->find(QString::fromStdString(nas_.deviceId()))->name, QStringLiteral("Den"));
  EXPECT_FALSE(discovery().state().justClaimed);
}

TEST_F(SettingsScreenPageTest, ReplacingThePageStackRearmsTheFlag) {
  signIn("admin");
  loaded();
  // The popup opens over a page of the root stack, which the next location drops.
  graph_->router().go(QStringLiteral("/settings/profile"));
  settle();
  ASSERT_FALSE(graph_->router().rootStack().isEmpty());
  // The key identifies this one stack entry, which is the page lying under the popup when it
  // opens.
  const int under = graph_->router().rootStack().back().key;
  QObject caller;
  discovery().rearmJustClaimed();
  popup()->consumeAndShow(&caller);
  waitForModal();
  // Opening takes the flag down, so finding it up at the end means that it was raised again.
  EXPECT_FALSE(discovery().state().justClaimed);
  graph_->router().go(QStringLiteral("/settings"));
  settle();
  // Confirms that the page under the popup really left the stack; otherwise the closing below
  // would have another cause.
  for (const RouteEntry& entry : graph_->router().rootStack()) ASSERT_NE(entry.key, under);
  ASSERT_TRUE(waitFor([this] { return !modal(); }));
  // The popup went away without an answer, so the claim still needs its question and the flag is
  // raised again. After Skip or a successful save it stays down.
  EXPECT_TRUE(discovery().state().justClaimed);
}

// The licence page opens from the About card: the linked libraries with the system's
// copyright texts, then the notices registered at start; each entry opens on its own.
TEST_F(SettingsScreenPageTest, OpenSourceLicencesOpensTheLicencePage) {
  signIn("member");
  loaded();
  // What start-up registers (it does not run in a page test).
  auto* entry = qobject_cast<AppEntry*>(
      harness_.engine().singletonInstance<QObject*>(qmlTypeId("Larkspen", 1, 0, "LarkspenApp")));
  ASSERT_TRUE(entry);
  // The producer hands one notice to the sink when it is asked, which adds exactly one entry after
  // the linked libraries.
  entry->licenses().addProducer([](const std::function<void(LicenseEntry)>& sink) {
    sink({{QStringLiteral("cloudflared")}, QStringLiteral("Apache License, Version 2.0")});
  });
  QQuickItem* row = item(QStringLiteral("settings-open-source-licences"));
  ASSERT_TRUE(row);
  auto* flick = item(QStringLiteral("settings-list"))->property("contentItem").value<QQuickItem*>();
  ASSERT_TRUE(flick);
  // Measured in the coordinates of the scrolled content, so the value does not depend on how far
  // the list is scrolled now.
  const qreal y = row->mapToItem(flick->property("contentItem").value<QQuickItem*>(), QPointF()).y();
  // Scrolls until the row is 120 below the top edge, within the list's range. With a content of
  // 1500 and a view of 700 the limit is 800: a row at 900 gives 780, and one at 1400 gives 1280,
  // cut to 800. The inner max keeps the limit from falling below 0 for short content, as
  // std::clamp needs its bounds in order.
  flick->setProperty(
      "contentY", std::clamp(y - 120, 0.0, std::max(0.0, flick->property("contentHeight").toReal() - flick->height())));
  settle();
  tap(QStringLiteral("settings-open-source-licences"));
  // The modal can be found while it is still fading in, so the wait is for full opacity; the taps
  // and pictures below need it fully shown.
  ASSERT_TRUE(waitFor([this] {
    QObject* modal = harness_.findObject(QStringLiteral("appModal"));
    return modal && modal->property("opacity").toDouble() >= 1.0;
  }));
  QObject* body = harness_.findObject(QStringLiteral("licences-body"));
  ASSERT_TRUE(body);
  const QVariantList entries = body->property("entries").toList();
  const qsizetype libraries = linkedLibraries().size();
  // The libraries come first and the notice last, so the notice has the index "libraries".
  ASSERT_EQ(entries.size(), libraries + 1);
  EXPECT_EQ(entries[libraries].toMap()["title"].toString(), QStringLiteral("cloudflared"));
  EXPECT_FALSE(shown(QStringLiteral("licence-text-0")));
  EXPECT_FALSE(harness_.saveScreenshot(QStringLiteral("licences-list-light")).isEmpty());

  tap(QStringLiteral("licence-title-0"));
  EXPECT_TRUE(shown(QStringLiteral("licence-text-0")));
  // The expected text is worked out by the same function from the machine's own files, so the
  // wording of an installed package cannot break the test.
  EXPECT_EQ(prop(QStringLiteral("licence-text-0"), "text"),
            debianCopyrightText(QStringLiteral("/usr/share/doc"), linkedLibraries().front().package));
  EXPECT_FALSE(shown(QStringLiteral("licence-text-1")));
  EXPECT_FALSE(harness_.saveScreenshot(QStringLiteral("licences-open-light")).isEmpty());
  tap(QStringLiteral("licence-title-0"));
  EXPECT_FALSE(shown(QStringLiteral("licence-text-0")));
  // Indexes start at 0: with 12 libraries the last one is "licence-title-11" and the notice is
  // "licence-title-12".
  const QString notice = QStringLiteral("licence-title-") + QString::number(libraries);
  // A row far down may not exist until it comes near the view. Each round scrolls to the present
  // content height and looks again, as that height can change while rows are being built.
  ASSERT_TRUE(waitFor([&] {
    QQuickItem* list = item(QStringLiteral("licences-list"));
    if (list && !item(notice)) list->setProperty("contentY", list->property("contentHeight").toReal());
    return item(notice) != nullptr;
  }));
  tap(notice);
  EXPECT_EQ(prop(QStringLiteral("licence-text-") + QString::number(libraries), "text"),
            QStringLiteral("Apache License, Version 2.0"));
}

}  // namespace
}  // namespace lk
