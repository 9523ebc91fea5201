// Leave, forget and reset through LarkspenApp, offscreen: the owner signed in on a
// fake NAS, the account card seeded with it and two more NAS (one answering, one
// not), the dialogs loaded from the real QML and shot in light and dark. The flows'
// cases over the cloud are the feature's own tests.

#include <gtest/gtest.h>

#include <QQuickItem>

#include "core/account/account_card_notifier.h"
#include "fakes/fake_http_server.h"
#include "fakes/membership_routes.h"
#include "fakes/nas_auth_routes.h"
#include "module/page_test_fixture.h"

namespace lk {
namespace {

namespace fk = lk::fakes;
using test::drainEvents;

// Drives the three NAS removal dialogs with taps and typed keys, then checks both what the page
// shows and whether the connection profile survives. The fixture prepares the fakes, graph, tokens
// and active NAS before it loads this page, whose functions return the dialog that each test works
// on. A test that needs NAS entries seeds the card before opening its dialog. Set-up tasks run on
// virtual timers, while waits on the page run in real time.
constexpr char kPage[] = R"(
import QtQuick
import Larkspen
import Larkspen.NasRemoval
Item {
    id: holder
    function leave(id) { return NasRemovalFlows.showLeaveNasFlow(holder, id) }
    function forget() { return NasRemovalFlows.showForgetNasFlow(holder) }
    function reset() { return NasRemovalFlows.showResetDeviceFlow(holder) }
}
)";

class NasRemovalPageTest : public test::PageTest {
protected:
  // Hides the base fixture's suite set-up, so this suite keeps the QML module linked without
  // applying the application style.
  static void SetUpTestSuite() { test::keepLarkspenModule(); }

  NasRemovalPageTest() {
    // A tap by name on a hidden item now fails the test instead of clicking where the item would
    // be.
    tapsShownOnly_ = true;
    fk::installNasAuthRoutes(nas_);
    fk::installMembershipRoutes(nas_);
    fk::installMembershipRoutes(attic_);
    AppGraph::Overrides overrides = test::pageOverrides(timers_, &messenger_, dir_.path());
    // The fixture keeps its own reference to the store, so a test can still fill the card after
    // the graph has been built.
    overrides.accountCardStore = cards_;
    // The graph is handed over to the engine side; graph_ only borrows it.
    graph_ = test::providePageGraph(harness_.engine(), std::move(overrides));
    test::signInOwner(*graph_, nas_, *timers_);
    test::activateOnLan(*graph_, nas_, *timers_);
    deviceId_ = QString::fromStdString(nas_.deviceId());
    root_ = qobject_cast<QQuickItem*>(harness_.load(kPage, 1280, 800));
  }
  // Runs queued events while the fakes, timers and messenger still exist, since members are
  // destroyed after this body.
  ~NasRemovalPageTest() override { drainEvents(); }

  // An invalid arg selects the call without arguments, as forget and reset need; leave passes a
  // device id. The dialog is returned only after its opacity has reached 1, so later taps don't
  // land during the fade-in.
  QObject* open(const char* method, QVariant arg = {}) {
    QVariant modal;
    if (arg.isValid())
      QMetaObject::invokeMethod(root_, method, Q_RETURN_ARG(QVariant, modal), Q_ARG(QVariant, arg));
    else
      QMetaObject::invokeMethod(root_, method, Q_RETURN_ARG(QVariant, modal));
    QObject* shown = modal.value<QObject*>();
    EXPECT_TRUE(shown);
    // The null check lets a failed open run out the wait instead of crashing inside the condition.
    EXPECT_TRUE(waitFor([&] { return shown && shown->property("opacity").toReal() >= 1.0; }));
    return shown;
  }
  // Keys go to the window, so the target field must already have focus. Nothing is settled here;
  // callers do that before reading the result.
  void type(const char* text) {
    for (const char* c = text; *c; ++c) QTest::keyClick(harness_.window(), *c);
  }
  // One size in two themes: "reset-done" gives reset-done-light-1280x800 and
  // reset-done-dark-1280x800, and the page ends in light.
  void shoot(const QString& name) { shots(root_, name, {QSize(1280, 800)}); }

  static CardNasEntry entryAt(const QString& id, const char* name, const std::string& host, uint16_t port) {
    CardNasEntry entry;
    entry.deviceId = id;
    entry.name = QString::fromLatin1(name);
    entry.role = QStringLiteral("admin");
    entry.lan.ips = {QString::fromStdString(host)};
    entry.lan.port = port;
    return entry;
  }
  // The card: this NAS (active), "Attic" (answers) and "Garage" (nothing listens).
  void seedCard() {
    AccountCard card;
    card.nases = {entryAt(deviceId_, "Home NAS", nas_.server().host(), nas_.port()),
                  entryAt(QString::fromStdString(attic_.deviceId()), "Attic", attic_.server().host(), attic_.port()),
                  entryAt(QStringLiteral("garage"), "Garage", "127.0.5.1", fk::closedLoopbackPort("127.0.5.1"))};
    // Matches the device id of the active connection profile, which is what makes this entry the
    // connected one.
    card.activeDeviceId = deviceId_;
    cards_->card = card;
    // Setting the store's card alone doesn't reach the graph; the refresh makes it read the store
    // again.
    test::runTaskVirtual(graph_->accountCard().refresh(), *timers_);
  }

  QTemporaryDir dir_;
  std::shared_ptr<test::VirtualTimerSource> timers_ = std::make_shared<test::VirtualTimerSource>();
  ChannelMessenger messenger_;
  fk::FakeNas nas_;
  fk::FakeNas attic_{fk::FakeNas::Options{.host = "127.0.4.1", .name = "Attic"}};
  std::shared_ptr<test::SeededCardStore> cards_ = std::make_shared<test::SeededCardStore>();
  AppGraph* graph_ = nullptr;
  QString deviceId_;
};

TEST_F(NasRemovalPageTest, LeaveRefusedShowsTheNasMessageAndStaysOpen) {
  QObject* modal = open("leave", deviceId_);
  EXPECT_EQ(modal->property("title").toString(), QStringLiteral("Leave This NAS"));
  EXPECT_FALSE(shown(QStringLiteral("leave-nas-error")));
  tap(QStringLiteral("leave-nas-confirm"));
  ASSERT_TRUE(waitFor([&] { return shown(QStringLiteral("leave-nas-error")); }));
  EXPECT_EQ(item(QStringLiteral("leave-nas-error"))->property("message").toString(),
            QStringLiteral("An administrator cannot leave this NAS. Reset the device instead."));
  EXPECT_TRUE(item(QStringLiteral("leave-nas-confirm"))->isEnabled());
  // A refused leave must not drop the connection.
  EXPECT_TRUE(graph_->connectionManager().profile().has_value());
  shoot(QStringLiteral("leave-nas-error"));
}

TEST_F(NasRemovalPageTest, ForgetAndResetOpenOnAnEmptyCard) {
  QObject* forget = open("forget");
  EXPECT_EQ(forget->property("title").toString(), QStringLiteral("Forget a NAS"));
  EXPECT_FALSE(item(QStringLiteral("forget-nas-confirm"))->isEnabled());
  shoot(QStringLiteral("forget-nas-empty"));
  // Closes the first dialog before the second is opened on the same holder.
  tap(QStringLiteral("forget-nas-cancel"));

  QObject* reset = open("reset");
  EXPECT_EQ(reset->property("title").toString(), QStringLiteral("Reset This Device"));
  ASSERT_TRUE(waitFor([&] { return shown(QStringLiteral("reset-pick-empty")); }));
  shoot(QStringLiteral("reset-pick-empty"));
  bool closed = false;
  // Destruction, not just hiding, is what counts as closed, so the reset pointer must not be used
  // after the wait.
  QObject::connect(reset, &QObject::destroyed, [&] { closed = true; });
  tap(QStringLiteral("reset-pick-cancel"));
  ASSERT_TRUE(waitFor([&] { return closed; }));
  EXPECT_TRUE(graph_->connectionManager().profile().has_value());  // nothing reset, nothing forgotten
}

TEST_F(NasRemovalPageTest, ForgetShowsTheConnectedNasButWillNotForgetIt) {
  seedCard();
  open("forget");
  const QString home = QStringLiteral("forget-nas-option-") + deviceId_;
  ASSERT_TRUE(waitFor([&] { return shown(home); }));
  EXPECT_TRUE(shown(QStringLiteral("forget-nas-connected-") + deviceId_));
  EXPECT_FALSE(shown(QStringLiteral("forget-nas-connected-garage")));
  // The connected NAS can be picked, but that only brings up the hint and leaves confirm disabled.
  tap(home);
  EXPECT_TRUE(shown(QStringLiteral("forget-nas-connected-hint")));
  EXPECT_FALSE(item(QStringLiteral("forget-nas-confirm"))->isEnabled());
  shoot(QStringLiteral("forget-nas-connected"));
  // Picking another NAS must undo both effects. The test stops before confirming.
  tap(QStringLiteral("forget-nas-option-garage"));
  EXPECT_FALSE(shown(QStringLiteral("forget-nas-connected-hint")));
  EXPECT_TRUE(item(QStringLiteral("forget-nas-confirm"))->isEnabled());
}

// Pick (probing, then one not answering), confirm, busy and done for the active NAS;
// "Done" hands the reset NAS to sign-in, which forgets it.
TEST_F(NasRemovalPageTest, ResetWalksFromPickToTheNewClaimCode) {
  seedCard();
  const QString attic = QString::fromStdString(attic_.deviceId());
  // Set before the dialog opens, so that its first health request is caught and the probing state
  // lasts long enough to be checked and shot.
  attic_.server().setFault("GET", "/api/v1/health", fk::Fault{.hold = true});
  open("reset");
  ASSERT_TRUE(waitFor([&] { return shown(QStringLiteral("reset-nas-probing-") + attic); }));
  // The probing mark can appear before the request arrives; releasing too early would find nothing
  // held.
  ASSERT_TRUE(waitFor([&] { return attic_.server().heldCount("GET", "/api/v1/health") > 0; }));
  shoot(QStringLiteral("reset-pick-probing"));
  attic_.server().release("GET", "/api/v1/health");
  ASSERT_TRUE(waitFor([&] { return shown(QStringLiteral("reset-nas-unreachable-garage")); }));
  EXPECT_TRUE(shown(QStringLiteral("reset-nas-connected-") + deviceId_));
  EXPECT_FALSE(shown(QStringLiteral("reset-nas-unreachable-") + attic));
  shoot(QStringLiteral("reset-pick-unreachable"));

  // An unreachable NAS must not lead on to the confirm step.
  tap(QStringLiteral("reset-nas-option-garage"));
  EXPECT_FALSE(shown(QStringLiteral("reset-confirm")));
  tap(QStringLiteral("reset-nas-option-") + deviceId_);
  ASSERT_TRUE(waitFor([&] { return shown(QStringLiteral("reset-confirm")); }));
  // Gives the field the focus that type() relies on.
  tap(QStringLiteral("reset-confirm-field"));
  type("reset");
  settle();
  EXPECT_FALSE(item(QStringLiteral("reset-confirm-btn"))->isEnabled());
  // Five presses remove the five letters of "reset"; otherwise the field would hold "reset RESET
  // ".
  for (int i = 0; i < 5; ++i) QTest::keyClick(harness_.window(), Qt::Key_Backspace);
  // Together with the refused lower-case try, this shows that case matters but surrounding spaces
  // don't.
  type(" RESET ");
  settle();
  ASSERT_TRUE(item(QStringLiteral("reset-confirm-btn"))->isEnabled());
  shoot(QStringLiteral("reset-confirm"));

  // Holding the reply keeps the busy view up until it has been shot.
  nas_.server().setFault("POST", "/api/v1/admin/device/reset-claim", fk::Fault{.hold = true});
  tap(QStringLiteral("reset-confirm-btn"));
  ASSERT_TRUE(waitFor([&] { return shown(QStringLiteral("reset-busy")); }));
  ASSERT_TRUE(waitFor([&] { return nas_.server().heldCount("POST", "/api/v1/admin/device/reset-claim") > 0; }));
  shoot(QStringLiteral("reset-busy"));
  // Cleared before the release, so the held request goes on and a later one would not be held.
  nas_.server().clearFault("POST", "/api/v1/admin/device/reset-claim");
  nas_.server().release("POST", "/api/v1/admin/device/reset-claim");
  ASSERT_TRUE(waitFor([&] { return shown(QStringLiteral("reset-done")); }));
  EXPECT_FALSE(item(QStringLiteral("reset-claim-code"))->property("text").toString().isEmpty());
  shoot(QStringLiteral("reset-done"));

  tap(QStringLiteral("reset-done-btn"));
  ASSERT_TRUE(waitFor([&] { return !graph_->connectionManager().profile().has_value(); }));
  // Exactly one reset reached the NAS; a request sent twice would give 2.
  EXPECT_EQ(fk::resetCount(nas_), 1);
}

}  // namespace
}  // namespace lk
