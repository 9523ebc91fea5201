// The account lock dialog through LarkspenApp, offscreen: the owner signed in on a
// fake NAS, the lock over the real sign-in repository, each phase shot in light and
// dark. The graph's cloud client is the test run's inert one, so a cloud half to
// remove fails here (the cloud's own cases are the service's tests).

#include <gtest/gtest.h>

#include <QQuickItem>

#include "core/api/token_store.h"
#include "fakes/nas_auth_routes.h"
#include "module/page_test_fixture.h"

namespace lk {
namespace {

namespace fk = lk::fakes;
using test::drainEvents;

// The tests call open() from C++: the holder itself is passed to the dialog's show(), and the
// modal that comes back is handed on so that a test can read, close and watch it.
constexpr char kPage[] = R"(
import QtQuick
import Larkspen
import Larkspen.NotificationsLock
Item {
    id: holder
    function open(id, nasId) { return LockAccountDialog.show(holder, { "id": id, "nasId": nasId }) }
}
)";

// Both the sign-in and the LAN activation work on the graph, so it is made first; the page loads
// last and finds the owner signed in on an active NAS. deviceId_ is that NAS's id, which a lock
// has to name to be sent.
class LockAccountPageTest : public test::PageTest {
protected:
  static void SetUpTestSuite() { test::keepLarkspenModule(); }

  LockAccountPageTest() {
    tapsShownOnly_ = true;
    fk::installNasAuthRoutes(nas_);
    graph_ = test::providePageGraph(harness_.engine(), test::pageOverrides(timers_, &messenger_, dir_.path()));
    test::signInOwner(*graph_, nas_, *timers_);
    test::activateOnLan(*graph_, nas_, *timers_);
    deviceId_ = QString::fromStdString(nas_.deviceId());
    root_ = qobject_cast<QQuickItem*>(harness_.load(kPage, 1280, 800));
  }
  // Runs what is still queued while the NAS, the timers and the messenger exist: members are
  // destroyed after this body.
  ~LockAccountPageTest() override { drainEvents(); }

  // Opens the dialog for one notification and returns its modal once fully faded in, so that a
  // screenshot taken next does not catch it half transparent. The QML function has untyped
  // parameters, hence QVariant for both arguments and the result.
  QObject* open(const QString& nasId) {
    QVariant modal;
    QMetaObject::invokeMethod(root_, "open", Q_RETURN_ARG(QVariant, modal), Q_ARG(QVariant, QStringLiteral("n-1")),
                              Q_ARG(QVariant, nasId));
    QObject* shown = modal.value<QObject*>();
    EXPECT_TRUE(shown);
    EXPECT_TRUE(waitFor([&] { return shown->property("opacity").toReal() >= 1.0; }));
    return shown;
  }
  QString text(const QString& name) const { return item(name)->property("text").toString(); }
  // Empty when no dialog is open, so a wait for a phase goes on polling instead of reading a null
  // item.
  QString phase() const {
    QQuickItem* body = item(QStringLiteral("lock-account-body"));
    return body ? body->property("phase").toString() : QString();
  }
  void shoot(const QString& name) { shots(root_, name, {QSize(1280, 800)}); }
  // Counts each lock request since the test began, refused ones included; nothing resets it
  // between two dialogs of one test.
  int locks() { return nas_.server().requestCount("POST", "/api/v1/auth/lock"); }

  QTemporaryDir dir_;
  std::shared_ptr<test::VirtualTimerSource> timers_ = std::make_shared<test::VirtualTimerSource>();
  ChannelMessenger messenger_;
  fk::FakeNas nas_;
  AppGraph* graph_ = nullptr;
  QString deviceId_;
};

TEST_F(LockAccountPageTest, ConfirmWorkingAndDoneWithTheCloudHalfLeft) {
  // Makes the NAS report that recovery was on, which brings up the recovery and cloud texts at the
  // end. Without it the done phase shows neither, as the next test checks.
  fk::nasAuthState(nas_).recoveryWasOn = true;
  QObject* modal = open(deviceId_);
  EXPECT_EQ(modal->property("title").toString(), QStringLiteral("Sign out everywhere else?"));
  EXPECT_EQ(phase(), QStringLiteral("confirm"));
  EXPECT_TRUE(text(QStringLiteral("lock-account-text")).startsWith(QStringLiteral("This signs your account out")));
  EXPECT_FALSE(shown(QStringLiteral("lock-account-error")));
  EXPECT_EQ(item(QStringLiteral("lock-account-confirm"))->property("label").toString(),
            QStringLiteral("Sign out others"));
  shoot(QStringLiteral("lock-account-confirm"));

  // Holds the answer to one lock, so the working phase lasts until release() and can be checked
  // and shot. A held count of 1 below proves that the request has reached the NAS.
  nas_.server().setFault("POST", "/api/v1/auth/lock", fk::Fault{.hold = true, .times = 1});
  tap(QStringLiteral("lock-account-confirm"));
  ASSERT_TRUE(waitFor([&] { return nas_.server().heldCount("POST", "/api/v1/auth/lock") == 1; }));
  EXPECT_EQ(phase(), QStringLiteral("working"));
  EXPECT_TRUE(shown(QStringLiteral("lock-account-working")));
  EXPECT_FALSE(shown(QStringLiteral("lock-account-confirm")));  // no second lock
  shoot(QStringLiteral("lock-account-working"));

  nas_.server().release("POST", "/api/v1/auth/lock");
  ASSERT_TRUE(waitFor([&] { return phase() == QLatin1String("done"); }));
  EXPECT_TRUE(shown(QStringLiteral("lock-account-done")));
  EXPECT_TRUE(shown(QStringLiteral("lock-account-recovery-off")));
  EXPECT_TRUE(shown(QStringLiteral("lock-account-cloud-failed")));
  EXPECT_TRUE(shown(QStringLiteral("lock-account-cloud-retry")));
  shoot(QStringLiteral("lock-account-done"));
  EXPECT_EQ(locks(), 1);
  // The answer's pair is the active NAS's now.
  const std::optional<QString> access = test::runTaskVirtual(graph_->nasTokenStore()->access(deviceId_), *timers_);
  EXPECT_TRUE(access && !access->isEmpty());

  tap(QStringLiteral("lock-account-cloud-retry"));
  ASSERT_TRUE(waitFor([&] { return item(QStringLiteral("lock-account-cloud-retry"))->isEnabled(); }));
  EXPECT_TRUE(shown(QStringLiteral("lock-account-cloud-failed")));  // the inert cloud fails again
  // Closing has to destroy the modal, not just hide it, so the test waits for the destroyed
  // signal.
  bool closed = false;
  QObject::connect(modal, &QObject::destroyed, [&] { closed = true; });
  tap(QStringLiteral("lock-account-close"));
  ASSERT_TRUE(waitFor([&] { return closed; }));
}

// The same button serves both attempts: it reads "Try again" after an error and sends a new
// request. The refused lock and the accepted one make the two that are counted.
TEST_F(LockAccountPageTest, ErrorsShowTheirTextAndTryAgainRunsTheWholeLock) {
  fk::nasAuthState(nas_).lockInstallTooNew = true;
  open(deviceId_);
  tap(QStringLiteral("lock-account-confirm"));
  ASSERT_TRUE(waitFor([&] { return phase() == QLatin1String("error"); }));
  EXPECT_EQ(text(QStringLiteral("lock-account-error")), QString::fromLatin1(LockAccountContent::kInstallTooNewText));
  EXPECT_EQ(item(QStringLiteral("lock-account-confirm"))->property("label").toString(), QStringLiteral("Try again"));
  shoot(QStringLiteral("lock-account-error"));

  // The NAS accepts the next lock; the dialog stays open and goes from its error straight on to
  // done.
  fk::nasAuthState(nas_).lockInstallTooNew = false;
  tap(QStringLiteral("lock-account-confirm"));
  ASSERT_TRUE(waitFor([&] { return phase() == QLatin1String("done"); }));
  EXPECT_EQ(locks(), 2);
  // No recovery_was_on: the first text only.
  EXPECT_FALSE(shown(QStringLiteral("lock-account-recovery-off")));
  // The inert cloud client would have failed a cloud step and shown it here, so a hidden text
  // means that none was needed.
  EXPECT_FALSE(shown(QStringLiteral("lock-account-cloud-failed")));
}

// Two rules: a lock for a NAS other than the active one ends in an error before any request, and a
// lock already sent outlives its dialog.
TEST_F(LockAccountPageTest, AnotherNasSendsNothingAndADismissedLockFinishesUnseen) {
  QObject* modal = open(QStringLiteral("another-nas"));
  tap(QStringLiteral("lock-account-confirm"));
  ASSERT_TRUE(waitFor([&] { return phase() == QLatin1String("error"); }));
  EXPECT_EQ(text(QStringLiteral("lock-account-error")), QString::fromLatin1(LockAccountContent::kMismatchText));
  EXPECT_EQ(locks(), 0);
  // The first dialog must be gone before the second opens, or a lookup by name could still find
  // the old body and its error phase.
  QMetaObject::invokeMethod(modal, "close");
  ASSERT_TRUE(waitFor([&] { return !item(QStringLiteral("lock-account-body")); }));

  // Dismissed while working: the NAS still locks and its pair is stored.
  const std::optional<QString> before = test::runTaskVirtual(graph_->nasTokenStore()->access(deviceId_), *timers_);
  // With the answer held, the dialog can be closed while the request is surely under way.
  nas_.server().setFault("POST", "/api/v1/auth/lock", fk::Fault{.hold = true, .times = 1});
  modal = open(deviceId_);
  tap(QStringLiteral("lock-account-confirm"));
  ASSERT_TRUE(waitFor([&] { return nas_.server().heldCount("POST", "/api/v1/auth/lock") == 1; }));
  QMetaObject::invokeMethod(modal, "close");
  ASSERT_TRUE(waitFor([&] { return !item(QStringLiteral("lock-account-body")); }));
  nas_.server().release("POST", "/api/v1/auth/lock");
  // No dialog is left to show the result, so the stored access token is the evidence: it differs
  // from the earlier one once the lock's new pair is saved. The store is polled because that
  // happens some time after the release; if the work ended with the dialog, this wait would fail.
  ASSERT_TRUE(waitFor([&] {
    const std::optional<QString> now = test::runTaskVirtual(graph_->nasTokenStore()->access(deviceId_), *timers_);
    return now != before;
  }));
}

}  // namespace
}  // namespace lk
