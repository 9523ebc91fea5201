// The admin panel's "Remote Access" tab through LarkspenApp, over the real settings
// controller and connection manager against a fake NAS, on virtual time, with
// screenshots.

#include <gtest/gtest.h>

#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>

#include <memory>
#include <string>

#include "app/app_graph.h"
#include "core/account/account_card_store.h"
#include "core/network/connection_manager.h"
#include "core/utils/shell/notice_queue.h"
#include "fakes/data_plane_routes.h"
#include "fakes/fake_http_server.h"
#include "fakes/fake_nas.h"
#include "fakes/settings_routes.h"
#include "features/settings/settings_controller.h"
#include "module/app_entry.h"
#include "module/page_test_fixture.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"
#include "ui/kit_test_support.h"

namespace lk {
namespace {

namespace fk = fakes;

// These tests load the remote access page into a QML window and drive it by taps, then compare
// three things: what the page shows, what the settings controller holds and which PUT requests the
// fake NAS received. A test signs in first, then places its config or profile on the fake, and
// calls loaded() last, because the page and the port note are filled from what the NAS holds at
// that moment. Timers run on virtual time, but requests cross real loopback sockets, so their
// results are waited for and not assumed after a tap.
constexpr char kBody[] = R"(
    RemoteAccessTab {
        objectName: "page"
        anchors.fill: parent
    }
)";

// Reads and saves share this path and differ only in method, so a fault or a count has to name GET
// or PUT as well.
const std::string kRemote = "/api/v1/admin/remote-access";

// Wraps a bare sleep as a task, so that runTaskVirtual can move the virtual clock forward by a
// chosen time.
QCoro::Task<void> pause(TimerSource& timers, qint64 ms) { co_await timers.sleep(ms); }

class RemoteAccessTabPageTest : public test::PageTest {
protected:
  // The routes and the card store are in place before the graph is built. The store is shared with
  // the graph through the overrides, which is why signIn can still seed it afterwards.
  RemoteAccessTabPageTest() {
    fk::installSettingsRoutes(nas_);
    AppGraph::Overrides overrides = test::pageOverrides(timers_, &messenger_, dir_.path());
    overrides.accountCardStore = cards_;
    graph_ = test::providePageGraph(harness_.engine(), std::move(overrides));
  }
  // Runs before the members are destroyed, so events still queued are delivered while the graph's
  // timers, the messenger and the fake NAS exist.
  ~RemoteAccessTabPageTest() override { test::drainEvents(); }

  // Signed in as the NAS's administrator. On the LAN, or away: the LAN address answers
  // nothing and the NAS is reached over its tunnel address (the NAS itself); the NAS's
  // own connection profile says the same.
  void signIn(bool away) {
    test::signInAs(*graph_, nas_, *timers_, "admin@example.test", "Ana Lima", "admin");
    test::seedActiveNas(*cards_, nas_, QStringLiteral("admin"));
    ConnectionProfile profile;
    profile.deviceId = QString::fromStdString(nas_.deviceId());
    profile.deviceName = QStringLiteral("Larkspen NAS");
    profile.lan.ips = {QString::fromStdString(nas_.server().host())};
    profile.lan.port = away ? closedPort_ : nas_.port();
    if (away) {
      profile.cloudflare.enabled = true;
      profile.cloudflare.url = QString::fromStdString(nas_.baseUrl());
      profile.cloudflare.healthy = true;
      // A live domain this device does not route over (disabled in the profile).
      profile.customDomain.domain = domain();
      profile.customDomain.healthy = true;
    }
    {
      // The inner block limits the lock to the write, so the mutex is free again before
      // configure() runs.
      fk::DataPlaneNasState& st = fk::dataPlaneState(nas_);
      std::lock_guard lock(st.mutex);
      st.connectionProfile = nlohmann::json::parse(profile.toJsonText().toStdString());
    }
    test::runTaskVirtual(graph_->connectionManager().configure(profile), *timers_, 300);
    // A worse route is published once it was seen a few times.
    for (int i = 0; i < 6 && away && graph_->connectionManager().state().transport != ConnTransport::cloudflare; ++i)
      test::runTaskVirtual(pause(*timers_, ConnectionManager::kCheckIntervalMs + 100), *timers_, 300);
    // A failed ASSERT leaves only this helper, so markSignedIn is skipped while the calling test
    // carries on.
    ASSERT_EQ(graph_->connectionManager().state().transport, away ? ConnTransport::cloudflare : ConnTransport::lan);
    test::markSignedIn(*graph_);
  }
  QString domain() const { return QStringLiteral("127.0.0.1:") + QString::number(closedPort_); }
  void remoteAccess(nlohmann::ordered_json config) {
    fk::SettingsNasState& st = fk::settingsState(nas_);
    std::lock_guard lock(st.mutex);
    st.remoteAccess = std::move(config);
  }
  // Counts since the start of the test, not since the last tap: a second switch is therefore
  // checked with putsReach(2).
  int puts() { return static_cast<int>(fk::settingsCalls(nas_, "PUT", kRemote).size()); }
  // The question's impact check and the save run over real loopback requests: under a
  // loaded machine the PUT can land after the tap's own settling.
  bool putsReach(int count) {
    // Waits for at least the count, then demands equality. With count 1, a late first PUT is
    // waited for, while a second one already recorded fails the check.
    return waitFor([this, count] { return puts() >= count; }) && puts() == count;
  }
  // The controller is reloaded before the page exists, so the page opens on the NAS's current
  // config. Anything the test wants shown must be on the fake before this call.
  void loaded() {
    test::runTaskVirtual(graph_->settings().settingsController().reload(), *timers_);
    root_ = qobject_cast<QQuickItem*>(
        harness_.loadKit(test::pageWithNotices("import Larkspen.Admin.RemoteAccess", kBody), 1280, 800));
    ASSERT_TRUE(root_) << harness_.lastError().toStdString();
    graph_->setScreenContext(root_);
    // The port note's read.
    test::runTaskVirtual(graph_->connectionManager().probe(), *timers_);
    settle();
  }
  SettingsController& settings() { return graph_->settings().settingsController(); }
  // A switch's tap, then whatever it started.
  void toggle(const QString& name) {
    // The tap goes to the inner control and not the named row: "p2p-switch" becomes
    // "p2p-switch-control".
    tap(name + QStringLiteral("-control"));
    test::runTaskVirtual(graph_->connectionManager().probe(), *timers_);
    settle();
  }
  QObject* modal() override { return modalInContent(); }

  std::shared_ptr<test::VirtualTimerSource> timers_ = std::make_shared<test::VirtualTimerSource>();
  QTemporaryDir dir_;
  QObject messenger_;
  fk::FakeNas nas_;
  const int closedPort_ = fakes::closedLoopbackPort();
  // Held by both the fixture and the graph's overrides, so cards seeded through this pointer are
  // the ones the graph sees.
  std::shared_ptr<test::SeededCardStore> cards_ = std::make_shared<test::SeededCardStore>();
  AppGraph* graph_ = nullptr;
};

TEST_F(RemoteAccessTabPageTest, OnTheLanEverySwitchOffGoesAheadWithoutAQuestion) {
  signIn(false);
  // Both ways in from outside start enabled, so the two switch-offs below cover first losing one
  // of them and then losing the last.
  remoteAccess({{"cloudflare_enabled", true},
                {"cloudflare_configured", true},
                {"cloudflare_hostname", "nas.example.org"},
                {"p2p_enabled", true},
                {"nat_type", "cone"}});
  loaded();
  EXPECT_EQ(prop(QStringLiteral("remote-reachability-banner"), "message"),
            QStringLiteral("Reachable from outside your home network"));
  EXPECT_FALSE(shown(QStringLiteral("remote-access-unconfirmed")));
  EXPECT_FALSE(shown(QStringLiteral("cloudflare-temporary-warning")));
  // The config holds a bare host name here and the page adds the scheme. The quick tunnel in the
  // next test supplies a full URL, which is shown unchanged.
  EXPECT_EQ(prop(QStringLiteral("cloudflare-address-text"), "text"), QStringLiteral("https://nas.example.org"));
  EXPECT_TRUE(shown(QStringLiteral("p2p-nat-note")));
  EXPECT_FALSE(shown(QStringLiteral("symmetric-nat-warning")));
  shots(QStringLiteral("remote-access-lan"));

  toggle(QStringLiteral("p2p-switch"));
  EXPECT_FALSE(modal());
  ASSERT_TRUE(putsReach(1));
  // The fake records the PUT before the client has handled the reply, so the controller's state
  // and then the notice each need their own wait.
  ASSERT_TRUE(waitFor([this] { return !settings().state().remoteAccess.p2pEnabled; }));
  ASSERT_TRUE(waitFor([this] { return graph_->notices().showing(); }));
  // On the LAN the tunnel is no route in use and not reported healthy: home network only.
  EXPECT_EQ(graph_->notices().message(),
            QStringLiteral("Direct connections are off. Your NAS is now reachable on your home network only."));
  // Clears the first notice so that it is not still showing when the second switch is tapped.
  graph_->notices().dismiss();
  toggle(QStringLiteral("cloudflare-switch"));
  EXPECT_FALSE(modal());
  ASSERT_TRUE(putsReach(2));
  ASSERT_TRUE(waitFor([this] { return !settings().state().remoteAccess.cloudflareEnabled; }));
  settle();
  EXPECT_EQ(prop(QStringLiteral("remote-reachability-banner"), "message"),
            QStringLiteral("Reachable only on your home network"));
}

TEST_F(RemoteAccessTabPageTest, TheSymmetricNatWarningShowsWhileDirectConnectionsAreOn) {
  signIn(false);
  // Differs from the LAN test in nat_type, which swaps the plain note for the warning, and in
  // giving a URL with neither a host name nor the configured flag.
  remoteAccess({{"cloudflare_enabled", true},
                {"cloudflare_url", "https://quick.example.org"},
                {"p2p_enabled", true},
                {"nat_type", "symmetric"}});
  loaded();
  EXPECT_TRUE(shown(QStringLiteral("symmetric-nat-warning")));
  EXPECT_FALSE(shown(QStringLiteral("p2p-nat-note")));
  // A quick tunnel without a token: the temporary-address warning and its address.
  EXPECT_TRUE(shown(QStringLiteral("cloudflare-temporary-warning")));
  EXPECT_EQ(prop(QStringLiteral("cloudflare-address-text"), "text"), QStringLiteral("https://quick.example.org"));
  shots(QStringLiteral("remote-access-symmetric-nat"));
}

TEST_F(RemoteAccessTabPageTest, AnUnconfirmedChangeShowsTheBannerUntilACheckAgainReadsTheNas) {
  signIn(false);
  remoteAccess({{"cloudflare_enabled", false}, {"cloudflare_url", "https://quick.example.org"}});
  loaded();
  fk::Fault drop;
  // Both methods are dropped: the lost PUT leaves the outcome unknown, and the lost GET keeps the
  // controller from finding it out by reading back. The faults come after loaded(), so the first
  // read still succeeds.
  drop.drop = true;
  nas_.server().setFault("PUT", kRemote, drop);
  nas_.server().setFault("GET", kRemote, drop);
  toggle(QStringLiteral("cloudflare-switch"));
  ASSERT_TRUE(waitFor([this] { return settings().state().remoteAccessUnconfirmed; }));
  settle();
  // The switch was tapped to turn the tunnel on, yet the state keeps the last value known from the
  // NAS.
  EXPECT_FALSE(settings().state().remoteAccess.cloudflareEnabled);
  EXPECT_TRUE(shown(QStringLiteral("remote-access-unconfirmed")));
  shots(QStringLiteral("remote-access-unconfirmed"));

  // Must precede the tap, or the new check would be dropped too and the banner would stay.
  nas_.server().clearFaults();
  tap(QStringLiteral("remote-access-check-again"));
  test::runTaskVirtual(graph_->connectionManager().probe(), *timers_);
  // The check reads the NAS over the wire: its answer comes when it comes.
  EXPECT_TRUE(waitFor([this] { return !settings().state().remoteAccessUnconfirmed; }));
  settle();
  EXPECT_FALSE(shown(QStringLiteral("remote-access-unconfirmed")));
}

TEST_F(RemoteAccessTabPageTest, ThePortNoteComesFromTheNasProfile) {
  signIn(false);
  {
    // Edits the profile that signIn stored, so it has to follow signIn, which would overwrite it,
    // and precede loaded(), whose probe picks the note up.
    fk::DataPlaneNasState& st = fk::dataPlaneState(nas_);
    std::lock_guard lock(st.mutex);
    (*st.connectionProfile)["cloudflare"]["port_note"] = "Port 7070 is closed on your router";
  }
  loaded();
  EXPECT_EQ(prop(QStringLiteral("remote-port-note"), "message"), QStringLiteral("Port 7070 is closed on your router"));
  EXPECT_EQ(prop(QStringLiteral("remote-reachability-banner"), "message"),
            QStringLiteral("Reachable only on your home network"));
}

// The question itself, asked through the tab's own component with a stand-in for the
// impact check: this device cannot be made "away" here (the graph reaches only plain
// loopback fakes), so what the check says is the test's.
constexpr char kConfirmBody[] = R"(
    Item {
        id: probe
        objectName: "confirm-probe"
        anchors.fill: parent
        property var answers: []
        property RemoteAccessConfirm confirm: RemoteAccessConfirm {}
        function run(cuts) {
            const check = { "cutsThisDeviceOff": function (changes) { return cuts && changes.p2pEnabled === false } }
            probe.confirm.ask(probe, check, { "p2pEnabled": false }, function (go) {
                probe.answers = probe.answers.concat([go])
            })
        }
    }
)";

// One component instance serves all the cases and its answers list only grows, so after the case
// at index i it must hold i + 1 entries. No sign-in is needed, since the check is a function in
// the QML above.
TEST_F(RemoteAccessTabPageTest, OnlyTurnOffAnswersTheQuestionYes) {
  struct Case {
    const char* name;
    bool cuts;
    const char* close;  // nullptr: no question; "escape": dismissed; else the button
    bool answer;
  };
  const Case cases[] = {
      {"nothing cut off: no question", false, nullptr, true},
      {"cancel", true, "remote-access-confirm-cancel", false},
      {"turn off", true, "remote-access-confirm-turn-off", true},
      {"dismissed with Escape", true, "escape", false},
  };
  root_ = qobject_cast<QQuickItem*>(
      harness_.loadKit(test::pageWithNotices("import Larkspen.Admin.RemoteAccess", kConfirmBody), 1280, 800));
  ASSERT_TRUE(root_) << harness_.lastError().toStdString();
  settle();
  QObject* probe = harness_.findObject(QStringLiteral("confirm-probe"));
  ASSERT_TRUE(probe);
  // Counts the questions shown, so the screenshot is taken for the first one only, which is the
  // "cancel" case.
  int asked = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // QML functions with untyped parameters take QVariant arguments, hence the bool is wrapped
    // before the call.
    QMetaObject::invokeMethod(probe, "run", Q_ARG(QVariant, QVariant(c.cuts)));
    settle();
    if (c.close) {
      waitForModal();
      EXPECT_EQ(modal()->property("title").toString(), QStringLiteral("Turn off the last way in from outside?"));
      EXPECT_EQ(prop(QStringLiteral("remote-access-confirm-text"), "text"),
                QStringLiteral("You are away from home. Turning this off leaves no way to reach your NAS until you "
                               "are back on its network."));
      if (!asked++) shots(QStringLiteral("remote-access-confirm"));
      if (std::string(c.close) == "escape")
        harness_.key(Qt::Key_Escape);
      else
        tap(QString::fromLatin1(c.close));
      // The pointer difference is the case's index: "cancel" is at 1, so two answers are expected,
      // its own and the one from the case without a question.
      ASSERT_TRUE(waitFor([&] { return probe->property("answers").toList().size() == int(&c - cases) + 1; }));
    } else {
      EXPECT_FALSE(modal());
    }
    const QVariantList answers = probe->property("answers").toList();
    // The exact size also catches a callback that fires twice for one question. After "turn off"
    // the list reads true, false, true, and back() is the newest.
    ASSERT_EQ(answers.size(), int(&c - cases) + 1);
    EXPECT_EQ(answers.back().toBool(), c.answer);
    // The dialog may outlive its answer while it closes. Waiting until it is gone or invisible
    // keeps the next case from finding the old one.
    ASSERT_TRUE(waitFor([this] { return !modal() || !modal()->property("visible").toBool(); }));
  }
}

}  // namespace
}  // namespace lk
