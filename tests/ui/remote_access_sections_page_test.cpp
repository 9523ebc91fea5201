// The remote-access tab's custom-domain and free-address sections, in the real tab
// through LarkspenApp, over the real settings controller against a fake NAS, on
// virtual time, with screenshots.

#include <gtest/gtest.h>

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
#include "support/memory_clipboard.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"
#include "ui/kit_test_support.h"

namespace lk {
namespace {

namespace fk = fakes;

// Runs the sections against configuration written straight into the fake NAS's state. A test signs
// in over the LAN, calls loaded, which reloads the settings and then creates the page, and goes on
// with taps and key presses. Configuration therefore has to be written before loaded, or be
// followed by another reload. Results are read from item properties, from the controller's state
// and from the number of requests per method and path. An error code planted in the NAS state
// makes the matching call fail until the test resets it.
constexpr char kBody[] = R"(
    RemoteAccessTab {
        objectName: "page"
        anchors.fill: parent
    }
)";

// Settings changes such as enabling or disabling the custom domain go here as a PUT.
const std::string kRemote = "/api/v1/admin/remote-access";
// A POST here asks for the free address and a DELETE gives it up.
const std::string kFreeAddress = "/api/v1/admin/remote-access/larkspen-address";
const std::string kHost = "name-k3x9qa.larkspen.me";

// Sleeps on the given timer source, so the milliseconds are virtual. The source is held by
// reference and must outlive the coroutine.
QCoro::Task<void> pause(TimerSource& timers, qint64 ms) { co_await timers.sleep(ms); }

class RemoteAccessSectionsPageTest : public test::PageTest {
protected:
  RemoteAccessSectionsPageTest() {
    fk::installSettingsRoutes(nas_);
    AppGraph::Overrides overrides = test::pageOverrides(timers_, &messenger_, dir_.path());
    overrides.accountCardStore = cards_;
    overrides.clipboard = clipboard_;
    graph_ = test::providePageGraph(harness_.engine(), std::move(overrides));
  }
  // Pending events are handled while the members they may use are still alive.
  ~RemoteAccessSectionsPageTest() override { test::drainEvents(); }

  // Signed in as the NAS's administrator, on the LAN.
  void signIn() {
    test::signInAs(*graph_, nas_, *timers_, "admin@example.test", "Ana Lima", "admin");
    // The card store is filled before the connection is configured, so the NAS is already known
    // there.
    test::seedActiveNas(*cards_, nas_, QStringLiteral("admin"));
    ConnectionProfile profile;
    profile.deviceId = QString::fromStdString(nas_.deviceId());
    profile.deviceName = QStringLiteral("Larkspen NAS");
    // The fake server's own address comes first, as the one that answers. The second is there so
    // that the port-forwarding text has more than one address to list.
    profile.lan.ips = {QString::fromStdString(nas_.server().host()), QStringLiteral("192.168.1.20")};
    profile.lan.port = nas_.port();
    {
      // The NAS gets the same profile that is passed to configure below, so both sides agree. The
      // block gives the lock back before the connection is made.
      fk::DataPlaneNasState& st = fk::dataPlaneState(nas_);
      std::lock_guard lock(st.mutex);
      st.connectionProfile = nlohmann::json::parse(profile.toJsonText().toStdString());
    }
    test::runTaskVirtual(graph_->connectionManager().configure(profile), *timers_, 300);
    // Being on the LAN is a precondition: in the real tab a turn-off then needs no confirmation.
    ASSERT_EQ(graph_->connectionManager().state().transport, ConnTransport::lan);
    test::markSignedIn(*graph_);
  }
  // Replaces the whole configuration, so a key that is left out is gone and not kept from before.
  // The client notices nothing until it reloads.
  void remoteAccess(nlohmann::ordered_json config) {
    fk::SettingsNasState& st = fk::settingsState(nas_);
    std::lock_guard lock(st.mutex);
    st.remoteAccess = std::move(config);
  }
  // Runs the change with the state's mutex held. The callable should just edit the state: waiting
  // for a request in there would block the server if it needs the same lock.
  template <typename F>
  void atNas(F change) {
    fk::SettingsNasState& st = fk::settingsState(nas_);
    std::lock_guard lock(st.mutex);
    change(st);
  }
  // Counts from the start of the test. The cast to int lets the result be compared with plain
  // literals without a signed/unsigned mismatch.
  int calls(const char* method, const std::string& path) {
    return static_cast<int>(fk::settingsCalls(nas_, method, path).size());
  }
  void loaded(const char* body = kBody) {
    // The settings are loaded before the page is created, so the sections start out with the
    // configuration the test wrote.
    test::runTaskVirtual(graph_->settings().settingsController().reload(), *timers_);
    root_ = qobject_cast<QQuickItem*>(
        harness_.loadKit(test::pageWithNotices("import Larkspen.Admin.RemoteAccess", body), 1280, 800));
    ASSERT_TRUE(root_) << harness_.lastError().toStdString();
    graph_->setScreenContext(root_);
    wait(200);  // the profile reads at creation
  }
  void wait(qint64 ms) {
    // Moves virtual time on, which lets replies and repeated reads happen, and then lets the page
    // settle before anything is checked.
    test::runTaskVirtual(pause(*timers_, ms), *timers_);
    settle();
  }
  SettingsController& settings() { return graph_->settings().settingsController(); }
  // Taps scroll their target into view first: the sections sit below the fold.
  void reveal(QQuickItem* target) override {
    QQuickItem* scroller = item(QStringLiteral("remote-access-scroll"));
    // A page without this scroller has nothing to move, so the target is left where it is.
    if (!scroller) return;
    // The position is relative to the visible area, so it already includes the current scroll
    // offset; a negative value means above the top edge.
    const qreal y = target->mapToItem(scroller, QPointF(0, 0)).y();
    // A target that is wholly in view is not moved, which keeps the positions of everything else
    // stable.
    if (y >= 0 && y + target->height() <= scroller->height()) return;
    const qreal contentY = scroller->property("contentY").toReal();
    // This is how far the content can scroll. It is negative when the content is shorter than the
    // view, hence the max with 0 in the next step, since clamp needs its upper bound not below the
    // lower one.
    const qreal room = scroller->property("contentHeight").toReal() - scroller->height();
    // Puts the target a third of the way down. With contentY 0, y 900 and a view 600 high the goal
    // is 900 - 200 = 700; if the content is 1200 high, room is 600 and the scroll stops there,
    // with the target at 300.
    scroller->setProperty("contentY", std::clamp(contentY + y - scroller->height() / 3, 0.0, std::max(0.0, room)));
    settle();
  }
  void showSection(const QString& name) {
    QQuickItem* target = item(name);
    ASSERT_TRUE(target) << name.toStdString();
    reveal(target);
  }
  QObject* modal() override { return modalInContent(); }
  void modalGone() {
    // A modal that was destroyed and one that is merely hidden both count as gone.
    ASSERT_TRUE(waitFor([this] { return !modal() || !modal()->property("visible").toBool(); }));
  }
  void type(const QString& field, const QString& text) {
    // The tap gives the field the focus that the key events need. The focus stays there, which a
    // later press of Return relies on.
    tap(field);
    // Sent character by character as key presses, so the text must be Latin-1, and it is typed
    // into whatever the field already holds.
    for (const QChar c : text) QTest::keyClick(harness_.window(), c.toLatin1());
    settle();
  }
  // What the stand-in tab's impact check was asked about.
  QStringList proposed() {
    // An entry is the JSON text of one set of changes. Without a page, or on the real tab, the
    // list is simply empty.
    QObject* page = harness_.findObject(QStringLiteral("page"));
    return page ? page->property("proposed").toStringList() : QStringList();
  }

  std::shared_ptr<test::VirtualTimerSource> timers_ = std::make_shared<test::VirtualTimerSource>();
  QTemporaryDir dir_;
  QObject messenger_;
  fk::FakeNas nas_;
  std::shared_ptr<test::SeededCardStore> cards_ = std::make_shared<test::SeededCardStore>();
  std::shared_ptr<test::MemoryClipboard> clipboard_ = std::make_shared<test::MemoryClipboard>();
  // Set up by providePageGraph for the harness engine and not deleted here.
  AppGraph* graph_ = nullptr;
};

TEST_F(RemoteAccessSectionsPageTest, AnActivatedDomainShowsActivatingUntilTheNasReportsItLive) {
  signIn();
  remoteAccess(
      {{"custom_domain", "nas.example.com"}, {"custom_domain_enabled", true}, {"acme_email", "you@example.com"}});
  atNas([](fk::SettingsNasState& st) {
    // The domain must not be live at the first reads, so the page shows "Activating" until it has
    // asked the NAS again.
    st.customDomainHealthyAtRead = 4;
    st.customDomainCertExpiry = "2027-03-01T00:00:00Z";
  });
  loaded();
  EXPECT_EQ(prop(QStringLiteral("custom-domain-field"), "text"), QStringLiteral("nas.example.com"));
  EXPECT_EQ(prop(QStringLiteral("custom-domain-email"), "text"), QStringLiteral("you@example.com"));
  // The domain is enabled but not yet reported healthy, which is what this label stands for.
  EXPECT_EQ(prop(QStringLiteral("custom-domain-chip"), "label"), QStringLiteral("Activating"));
  EXPECT_TRUE(shown(QStringLiteral("custom-domain-dns-card")));
  // The text lists the addresses of the connection profile in their order. The first is taken from
  // the server, not written out, because it is the fake's to choose.
  EXPECT_EQ(prop(QStringLiteral("custom-domain-port-text"), "text"),
            QStringLiteral("Port-forward this to: ") + QString::fromStdString(nas_.server().host()) +
                QStringLiteral(", 192.168.1.20 (ports 80 and 443)."));
  EXPECT_FALSE(shown(QStringLiteral("custom-domain-live")));
  // With the domain already enabled the button saves changes; it reads "Activate" while the domain
  // is off.
  EXPECT_EQ(prop(QStringLiteral("custom-domain-activate"), "label"), QStringLiteral("Save"));
  EXPECT_TRUE(shown(QStringLiteral("custom-domain-disable")));
  showSection(QStringLiteral("custom-domain-section"));
  shots(QStringLiteral("custom-domain-activating"));

  // At most 17 steps of 7 seconds, so 119 virtual seconds, and it stops early once the chip says
  // "Live". The limit lets the check below fail instead of looping forever.
  for (int i = 0; i < 17 && prop(QStringLiteral("custom-domain-chip"), "label") != u"Live"; ++i) wait(7000);
  EXPECT_EQ(prop(QStringLiteral("custom-domain-chip"), "label"), QStringLiteral("Live"));
  // Just the date of the expiry timestamp is shown; the time of day is dropped.
  EXPECT_EQ(prop(QStringLiteral("custom-domain-live"), "message"),
            QStringLiteral("Live — certificate renews before 2027-03-01."));
  shots(QStringLiteral("custom-domain-live"));
}

TEST_F(RemoteAccessSectionsPageTest, TestAndActivateFromTheFields) {
  signIn();
  loaded();
  EXPECT_FALSE(shown(QStringLiteral("custom-domain-chip")));
  EXPECT_FALSE(shown(QStringLiteral("custom-domain-dns-card")));
  EXPECT_EQ(prop(QStringLiteral("custom-domain-activate"), "label"), QStringLiteral("Activate"));
  // Without a domain there is nothing to test or activate, so both buttons are disabled.
  EXPECT_FALSE(item(QStringLiteral("custom-domain-activate"))->isEnabled());
  EXPECT_FALSE(item(QStringLiteral("custom-domain-test"))->isEnabled());
  type(QStringLiteral("custom-domain-field"), QStringLiteral("nas.example.com"));
  // The DNS card follows the typed text and does not wait for a save.
  EXPECT_TRUE(shown(QStringLiteral("custom-domain-dns-card")));
  EXPECT_TRUE(item(QStringLiteral("custom-domain-test"))->isEnabled());

  // The NAS answers the test with this code, and the page has to turn it into the sentence checked
  // below.
  atNas([](fk::SettingsNasState& st) { st.customDomainTestCode = "NETWORK_DNS_MISMATCH"; });
  tap(QStringLiteral("custom-domain-test"));
  wait(100);
  EXPECT_EQ(prop(QStringLiteral("custom-domain-test-error"), "message"),
            QStringLiteral("This domain does not point at this device yet. Check the DNS record and try again."));
  atNas([](fk::SettingsNasState& st) { st.customDomainTestCode.reset(); });
  tap(QStringLiteral("custom-domain-test"));
  wait(100);
  // A passed test takes the earlier error away as well as showing its own result.
  EXPECT_FALSE(shown(QStringLiteral("custom-domain-test-error")));
  EXPECT_TRUE(shown(QStringLiteral("custom-domain-test-passed")));

  // The e-mail field's done activates.
  type(QStringLiteral("custom-domain-email"), QStringLiteral("you@example.com"));
  // The key goes to the e-mail field, which still has the focus from the typing above.
  QTest::keyClick(harness_.window(), Qt::Key_Return);
  wait(100);
  // Exactly one, so neither of the two tests of the domain saved anything.
  ASSERT_EQ(calls("PUT", kRemote), 1);
  EXPECT_TRUE(settings().state().remoteAccess.customDomainEnabled);
  EXPECT_EQ(prop(QStringLiteral("custom-domain-chip"), "label"), QStringLiteral("Activating"));
  EXPECT_EQ(prop(QStringLiteral("custom-domain-activate"), "label"), QStringLiteral("Save"));
}

// The sections in a stand-in for the tab whose impact check the test sets: this
// device cannot be made "away" here (the graph reaches only plain loopback fakes).
constexpr char kAwayBody[] = R"(
    Item {
        id: host
        objectName: "page"
        anchors.fill: parent
        readonly property var settings: LarkspenApp.settings
        readonly property var ra: settings && settings.state ? settings.state.remoteAccess : ({})
        property bool cuts: true
        property var proposed: []
        property var model: QtObject {
            function cutsThisDeviceOff(changes) {
                host.proposed = host.proposed.concat([JSON.stringify(changes)])
                return host.cuts
            }
        }
        property RemoteAccessConfirm confirm: RemoteAccessConfirm {}
        Flickable {
            objectName: "remote-access-scroll"
            anchors.fill: parent
            contentHeight: sections.height
            Column {
                id: sections
                width: 720
                spacing: 16
                LarkspenAddressSection { host: host; width: parent.width }
                CustomDomainSection { host: host; width: parent.width }
            }
        }
    }
)";

TEST_F(RemoteAccessSectionsPageTest, DisablingTheLastWayInAsksFirstAndCancelChangesNothing) {
  signIn();
  remoteAccess({{"custom_domain", "nas.example.com"}, {"custom_domain_enabled", true}});
  loaded(kAwayBody);
  tap(QStringLiteral("custom-domain-disable"));
  waitForModal();
  EXPECT_EQ(modal()->property("title").toString(), QStringLiteral("Turn off the last way in from outside?"));
  // The check is asked with just the value that would change, before any request is sent.
  EXPECT_EQ(proposed(), QStringList{QStringLiteral(R"({"customDomainEnabled":false})")});
  tap(QStringLiteral("remote-access-confirm-cancel"));
  modalGone();
  // Gives a request that should not exist time to show up; without the wait a count of 0 would
  // prove little.
  wait(100);
  EXPECT_EQ(calls("PUT", kRemote), 0);
  EXPECT_TRUE(settings().state().remoteAccess.customDomainEnabled);
  EXPECT_TRUE(shown(QStringLiteral("custom-domain-chip")));

  // The same tap must ask again: the cancelled attempt leaves no answer behind.
  tap(QStringLiteral("custom-domain-disable"));
  waitForModal();
  tap(QStringLiteral("remote-access-confirm-turn-off"));
  modalGone();
  wait(100);
  // One request in total, sent after the confirmation.
  ASSERT_EQ(calls("PUT", kRemote), 1);
  EXPECT_FALSE(settings().state().remoteAccess.customDomainEnabled);
  EXPECT_FALSE(shown(QStringLiteral("custom-domain-chip")));
}

TEST_F(RemoteAccessSectionsPageTest, TurningTheLastWayInOffAsksAndTryAgainDoesNot) {
  signIn();
  remoteAccess({{"cloudflare_enabled", true}, {"larkspen_address", true}, {"cloudflare_hostname", kHost}});
  loaded(kAwayBody);
  tap(QStringLiteral("larkspen-address-turn-off"));
  waitForModal();
  // Turning the address off is proposed as four changes at once: the tunnel goes off, and its host
  // name and URL are emptied together with the address flag.
  EXPECT_EQ(proposed(),
            QStringList{QStringLiteral(
                R"({"cloudflareEnabled":false,"cloudflareHostname":"","cloudflareUrl":"","larkspenAddress":false})")});
  tap(QStringLiteral("remote-access-confirm-cancel"));
  modalGone();
  wait(100);
  EXPECT_EQ(calls("DELETE", kFreeAddress), 0);
  EXPECT_TRUE(settings().state().remoteAccess.larkspenAddress);

  // The release is made to fail, so the confirmed turn-off leaves something to try again.
  atNas([](fk::SettingsNasState& st) { st.larkspenReleaseCode = "NETWORK_LARKSPEN_UPSTREAM"; });
  tap(QStringLiteral("larkspen-address-turn-off"));
  waitForModal();
  tap(QStringLiteral("remote-access-confirm-turn-off"));
  modalGone();
  wait(100);
  ASSERT_EQ(calls("DELETE", kFreeAddress), 1);
  atNas([](fk::SettingsNasState& st) { st.larkspenReleaseCode.reset(); });
  tap(QStringLiteral("larkspen-address-try-again"));
  wait(100);
  // There may be no modal at all or a hidden one left over; either is fine here.
  EXPECT_FALSE(modal() && modal()->property("visible").toBool());
  EXPECT_EQ(calls("DELETE", kFreeAddress), 2);
  // One proposal for each tap on turn-off. The retry added none, although it sent the second
  // DELETE, because the question had already been answered.
  EXPECT_EQ(proposed().size(), 2);
  EXPECT_FALSE(settings().state().remoteAccess.larkspenAddress);
}

TEST_F(RemoteAccessSectionsPageTest, TheFreeAddressIsCopiedAndATurnOffIsRepeatedWithoutAsking) {
  signIn();
  // Both a configured tunnel token and the free address are set, because the token alone would
  // hide the section.
  remoteAccess({{"cloudflare_enabled", true},
                {"cloudflare_configured", true},
                {"larkspen_address", true},
                {"cloudflare_hostname", kHost},
                {"larkspen_address_warning", "This address moves to a new name on 1 March."}});
  loaded();
  // Shown although a tunnel token is configured, since the address is on.
  ASSERT_TRUE(shown(QStringLiteral("larkspen-address-section")));
  EXPECT_EQ(prop(QStringLiteral("larkspen-address-host"), "text"), QString::fromStdString(kHost));
  EXPECT_EQ(prop(QStringLiteral("larkspen-address-on-chip"), "label"), QStringLiteral("On"));
  EXPECT_TRUE(shown(QStringLiteral("larkspen-address-warning")));
  // The tunnel's own switch is not offered while the free address is on.
  EXPECT_FALSE(shown(QStringLiteral("cloudflare-switch-row")));
  EXPECT_EQ(prop(QStringLiteral("larkspen-address-footer"), "text"),
            QStringLiteral("Free addresses are for personal use only. To report misuse or ask for help, write to "
                           "support@larkspen.app."));
  shots(QStringLiteral("larkspen-address-on"));

  tap(QStringLiteral("larkspen-address-copy"));
  // The page shows the bare host name, but the copy has the scheme in front, so it can be pasted
  // as a full address.
  EXPECT_EQ(clipboard_->copied, QStringList{QStringLiteral("https://") + QString::fromStdString(kHost)});
  EXPECT_EQ(graph_->notices().message(), QStringLiteral("Address copied"));
  // Nothing in this fixture dismisses notices by itself, so the test clears this one before it
  // goes on.
  graph_->notices().dismiss();

  // On the LAN the turn-off asks nothing; it fails, and "Try again" sends it again.
  atNas([](fk::SettingsNasState& st) { st.larkspenReleaseCode = "NETWORK_LARKSPEN_UPSTREAM"; });
  tap(QStringLiteral("larkspen-address-turn-off"));
  wait(100);
  // Stricter than a check for visibility: no modal may have been created at all.
  EXPECT_FALSE(modal());
  ASSERT_EQ(calls("DELETE", kFreeAddress), 1);
  EXPECT_EQ(prop(QStringLiteral("larkspen-address-error"), "text"),
            QStringLiteral("Something went wrong turning the address off. Please try again."));
  atNas([](fk::SettingsNasState& st) { st.larkspenReleaseCode.reset(); });
  tap(QStringLiteral("larkspen-address-try-again"));
  wait(100);
  // The failed request and its repeat, with no question in between.
  EXPECT_EQ(calls("DELETE", kFreeAddress), 2);
  EXPECT_FALSE(settings().state().remoteAccess.larkspenAddress);
  EXPECT_FALSE(shown(QStringLiteral("larkspen-address-error")));
  // Off now, and a token is configured: the section goes.
  EXPECT_FALSE(shown(QStringLiteral("larkspen-address-section")));
}

TEST_F(RemoteAccessSectionsPageTest, TheMakersTurnOffShowsItsBannerAndTheSwitchStillGetsAnAddress) {
  signIn();
  // The flag is set without any address, so the section shows the banner together with its offer
  // of a new one.
  remoteAccess({{"larkspen_address_disabled", true}});
  loaded();
  EXPECT_EQ(prop(QStringLiteral("larkspen-address-disabled"), "message"),
            QStringLiteral("This address was turned off by Larkspen. Contact support@larkspen.app if you think that "
                           "is a mistake."));
  EXPECT_EQ(prop(QStringLiteral("larkspen-address-sample"), "text"),
            QStringLiteral("One switch gives this NAS a name-xxxxxx.larkspen.me address that works from the web app, "
                           "with no router setup."));
  shots(QStringLiteral("larkspen-address-turned-off-by-makers"));

  // The first request for an address is refused, to show that the refusal has its own text and can
  // be repeated.
  atNas([](fk::SettingsNasState& st) { st.larkspenAddressCode = "NETWORK_LARKSPEN_OWN_DOMAIN"; });
  tap(QStringLiteral("larkspen-address-switch-control"));
  wait(100);
  EXPECT_EQ(prop(QStringLiteral("larkspen-address-error"), "text"),
            QStringLiteral("This NAS already uses your own domain. Turn that off first if you want a free Larkspen "
                           "address instead."));
  atNas([](fk::SettingsNasState& st) { st.larkspenAddressCode.reset(); });
  tap(QStringLiteral("larkspen-address-try-again"));
  wait(100);
  // The refused request and the retry. The switch was tapped once, so "Try again" sent the second
  // by itself.
  EXPECT_EQ(calls("POST", kFreeAddress), 2);
  EXPECT_TRUE(settings().state().remoteAccess.larkspenAddress);
  EXPECT_TRUE(shown(QStringLiteral("larkspen-address-host")));
}

TEST_F(RemoteAccessSectionsPageTest, TheFreeAddressSectionHidesBehindTheOwnTunnelToken) {
  signIn();
  // A token with its own host name and no free address: the case in which the section has nothing
  // to offer.
  remoteAccess(
      {{"cloudflare_enabled", true}, {"cloudflare_configured", true}, {"cloudflare_hostname", "nas.example.org"}});
  loaded();
  EXPECT_FALSE(shown(QStringLiteral("larkspen-address-section")));
  // An empty object takes the token away too. The page is not loaded again, so the section has to
  // appear through the reloaded state alone.
  remoteAccess(nlohmann::ordered_json::object());
  test::runTaskVirtual(settings().reload(), *timers_);
  settle();
  EXPECT_TRUE(shown(QStringLiteral("larkspen-address-section")));
  EXPECT_TRUE(shown(QStringLiteral("larkspen-address-switch")));
  shots(QStringLiteral("larkspen-address-off"));
}

}  // namespace
}  // namespace lk
