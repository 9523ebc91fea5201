// The encryption set-up page and the phone-recovery page through LarkspenApp's router,
// offscreen against the fake NAS: every panel driven by its controls, the caller's
// result when the file browser's seam pushed the page, and screenshots in light and
// dark at 1280 and 480 px.

#include <gtest/gtest.h>

#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>

#include "app/app_graph.h"
#include "app/router/router.h"
#include "fakes/e2ee_routes.h"
#include "fakes/fake_nas.h"
#include "features/e2ee/e2ee_module.h"
#include "features/e2ee/e2ee_session.h"
#include "features/e2ee/recovery_phrase.h"
#include "module/app_entry.h"
#include "module/e2ee_page_test_fixture.h"
#include "module/page_test_fixture.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"
#include "ui/kit_test_support.h"

namespace lk {
namespace {

namespace fk = lk::fakes;

// LarkspenApp's router as the root window's view shows it: the real pages by route.
constexpr char kRouterPage[] = R"(
import QtQuick
import Larkspen
RouterView {
    anchors.fill: parent
    router: LarkspenApp.router
}
)";
const QString kPassphrase = QStringLiteral("correct horse");

QCoro::Task<void> sleepVirtual(TimerSource& timers, qint64 ms) { co_await timers.sleep(ms); }

class E2eeSetupPageTest : public test::E2eePageFixture {
protected:
  static void SetUpTestSuite() { test::keepLarkspenModule(); }

  E2eeSetupPageTest() { test::markSignedIn(*graph_); }

  Router& router() { return graph_->router(); }
  void open(const char* location) {
    root_ = harness_.loadKit(kRouterPage, 1280, 800);
    ASSERT_TRUE(root_) << harness_.lastError().toStdString();
    settle();
    router().go(QString::fromLatin1(location));
    settle();
  }
  bool enabled(const QString& name) const { return item(name)->isEnabled(); }
  bool modalGone(const QString& title) {
    return waitFor([&] {
      for (QObject* o : harness_.window()->findChildren<QObject*>(QStringLiteral("appModal")))
        if (o->property("title").toString() == title && o->property("visible").toBool()) return false;
      return true;
    });
  }
  // Each switch's thumb at its end and each field's label floated, then the shots.
  void shots(const QString& name) {
    for (const int mode : {1, 2}) {
      harness_.setThemeMode(mode);
      test::waitUntil([&] { return !harness_.theme()->property("animating").toBool(); }, 3000);
      for (const int width : {1280, 480}) {
        harness_.window()->resize(width, 800);
        root_->setProperty("width", width);
        for (int i = 0; i < 4; ++i) settle();
        QTest::qWait(kThemeFastMs);
        settle();
        EXPECT_FALSE(harness_
                         .saveScreenshot(QStringLiteral("e2ee-setup-%1-%2-%3")
                                             .arg(name, mode == 1 ? QStringLiteral("light") : QStringLiteral("dark"))
                                             .arg(width))
                         .isEmpty());
      }
    }
    harness_.setThemeMode(1);
    harness_.window()->resize(1280, 800);
    root_->setProperty("width", 1280);
    settle();
  }
  QString phase() {
    QObject* page = harness_.findObject(QStringLiteral("e2ee-setup-screen"));
    QObject* model = page ? page->property("model").value<QObject*>() : nullptr;
    return model ? model->property("phase").toString() : QString();
  }
  // Passphrase, phrase and confirmation through the controls; the words shown.
  QStringList walkToConfirmation() {
    EXPECT_TRUE(waitFor([&] { return shown(QStringLiteral("e2ee-choose-panel")); }));
    type(QStringLiteral("e2ee-setup-passphrase"), kPassphrase);
    type(QStringLiteral("e2ee-setup-confirmation"), kPassphrase);
    tap(QStringLiteral("e2ee-setup-continue"));
    EXPECT_TRUE(waitFor([&] { return shown(QStringLiteral("e2ee-mnemonic-panel")); }));
    QStringList words;
    for (int i = 1; i <= 24; ++i) {
      QQuickItem* cell = item(QStringLiteral("e2ee-mnemonic-word-%1").arg(i));
      EXPECT_TRUE(cell) << i;
      if (cell) words.append(cell->property("word").toString());
    }
    tap(QStringLiteral("e2ee-written-down"));
    EXPECT_TRUE(shown(QStringLiteral("e2ee-confirm-panel")));
    return words;
  }
  void confirmWords(const QStringList& words) {
    type(QStringLiteral("e2ee-confirm-word-0"), words[3]);
    type(QStringLiteral("e2ee-confirm-word-1"), words[11]);
    type(QStringLiteral("e2ee-confirm-word-2"), words[19]);
  }
  void forgetKeys() {
    fk::E2eeNasState& st = fk::e2eeNasState(nas_);
    std::lock_guard lock(st.mutex);
    st.keys.reset();
  }
  bool keysStored() {
    fk::E2eeNasState& st = fk::e2eeNasState(nas_);
    std::lock_guard lock(st.mutex);
    return st.keys.has_value();
  }

  static constexpr int kThemeFastMs = 250;
};

TEST_F(E2eeSetupPageTest, ASetUpByRouteWalksEveryPanelAndStoresTheKeys) {
  // The status check failing first: its text and "Try again".
  nas_.server().setFault("GET", fk::kE2eeKeysRoute,
                         fk::Fault{.status = 500, .body = R"({"error_code":"INTERNAL","message":"The NAS is busy."})"});
  open("/settings/encryption");
  ASSERT_TRUE(waitFor([&] { return shown(QStringLiteral("e2ee-setup-error-panel")); }));
  EXPECT_EQ(text(QStringLiteral("e2ee-setup-error-text")), QStringLiteral("The NAS is busy."));
  shots(QStringLiteral("status-error"));
  nas_.server().clearFaults();
  tap(QStringLiteral("e2ee-setup-retry"));
  ASSERT_TRUE(waitFor([&] { return shown(QStringLiteral("e2ee-choose-panel")); }));
  shots(QStringLiteral("choose"));

  // The length rule before the comparison, then the comparison.
  type(QStringLiteral("e2ee-setup-passphrase"), QStringLiteral("1234567"));
  type(QStringLiteral("e2ee-setup-confirmation"), QStringLiteral("different"));
  tap(QStringLiteral("e2ee-setup-continue"));
  EXPECT_EQ(text(QStringLiteral("e2ee-choose-error")), QStringLiteral("Use a passphrase of at least 8 characters."));
  shots(QStringLiteral("too-short"));
  type(QStringLiteral("e2ee-setup-passphrase"), QStringLiteral("12345678"));
  // Enter in the confirmation runs Continue.
  type(QStringLiteral("e2ee-setup-confirmation"), QStringLiteral("87654321"));
  QTest::keyClick(harness_.window(), Qt::Key_Return);
  settle();
  EXPECT_EQ(text(QStringLiteral("e2ee-choose-error")), QStringLiteral("Passphrases do not match."));
  shots(QStringLiteral("mismatch"));

  // Deriving: the loop keeps running (a timer keeps firing) until the phrase shows.
  type(QStringLiteral("e2ee-setup-passphrase"), kPassphrase);
  type(QStringLiteral("e2ee-setup-confirmation"), kPassphrase);
  int ticksWhileDeriving = 0;
  QTimer ticker;
  ticker.setInterval(5);
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    if (phase() == u"deriving") ++ticksWhileDeriving;
  });
  ticker.start();
  QQuickItem* button = item(QStringLiteral("e2ee-setup-continue"));
  harness_.click(harness_.at(button, button->width() / 2, button->height() / 2));
  EXPECT_EQ(phase(), u"deriving");
  harness_.frame();
  EXPECT_FALSE(harness_.saveScreenshot(QStringLiteral("e2ee-setup-deriving-light-1280")).isEmpty());
  ASSERT_TRUE(waitFor([&] { return shown(QStringLiteral("e2ee-mnemonic-panel")); }));
  ticker.stop();
  EXPECT_GE(ticksWhileDeriving, 2);
  QStringList words;
  for (int i = 1; i <= 24; ++i)
    words.append(item(QStringLiteral("e2ee-mnemonic-word-%1").arg(i))->property("word").toString());
  EXPECT_FALSE(item(QStringLiteral("e2ee-mnemonic-word-25")));
  EXPECT_EQ(item(QStringLiteral("e2ee-mnemonic-word-1"))->width(), 120);
  shots(QStringLiteral("mnemonic"));
  tap(QStringLiteral("e2ee-written-down"));
  ASSERT_TRUE(shown(QStringLiteral("e2ee-confirm-panel")));
  // Nothing leads back to the words.
  EXPECT_FALSE(item(QStringLiteral("e2ee-mnemonic-word-1")));
  EXPECT_EQ(item(QStringLiteral("e2ee-confirm-word-1"))->property("label").toString(), QStringLiteral("Word #12"));

  // One wrong word keeps the button disabled; the right ones in capitals with spaces
  // still need the acknowledgement.
  type(QStringLiteral("e2ee-confirm-word-0"), words[3]);
  type(QStringLiteral("e2ee-confirm-word-1"), words[11] + QStringLiteral("x"));
  type(QStringLiteral("e2ee-confirm-word-2"), words[19]);
  tap(QStringLiteral("e2ee-acknowledge"));
  EXPECT_FALSE(enabled(QStringLiteral("e2ee-create-keys")));
  tap(QStringLiteral("e2ee-acknowledge"));
  type(QStringLiteral("e2ee-confirm-word-1"), QStringLiteral(" ") + words[11].toUpper() + QStringLiteral("  "));
  EXPECT_FALSE(enabled(QStringLiteral("e2ee-create-keys")));
  tap(QStringLiteral("e2ee-acknowledge"));
  EXPECT_TRUE(enabled(QStringLiteral("e2ee-create-keys")));
  tap(QStringLiteral("e2ee-phone-recovery-switch-control"));
  shots(QStringLiteral("confirm"));

  // The NAS refusing the keys: its text, the words and choices kept.
  nas_.server().setFault(
      "PUT", fk::kE2eeKeysRoute,
      fk::Fault{.status = 500, .body = R"({"error_code":"INTERNAL","message":"Disk full."})", .times = 1});
  tap(QStringLiteral("e2ee-create-keys"));
  ASSERT_TRUE(waitFor([&] { return shown(QStringLiteral("e2ee-confirm-error")); }));
  EXPECT_EQ(text(QStringLiteral("e2ee-confirm-error")), QStringLiteral("Disk full."));
  EXPECT_TRUE(enabled(QStringLiteral("e2ee-create-keys")));
  shots(QStringLiteral("create-error"));

  // The escrow failing: done, with the notice.
  nas_.server().setFault("PUT", fk::kE2eeRecoveryRoute,
                         fk::Fault{.status = 500, .body = R"({"error_code":"INTERNAL","message":"x"})"});
  tap(QStringLiteral("e2ee-create-keys"));
  ASSERT_TRUE(waitFor([&] { return shown(QStringLiteral("e2ee-done-panel")); }));
  EXPECT_EQ(text(QStringLiteral("e2ee-done-notice")),
            QStringLiteral("Phone recovery could not be turned on \u2014 you can retry from Settings."));
  shots(QStringLiteral("done"));
  ASSERT_TRUE(keysStored());
  ASSERT_TRUE(session().unlocked());

  // The words shown decode to the master key the passphrase unlocks from the record.
  const QByteArray fromWords = keyFromMnemonic(words.join(u' '));
  session().lock();
  test::runTaskVirtual(session().unlock(kPassphrase), *timers_);
  EXPECT_EQ(session().requireMasterKey(), fromWords);

  // By route "Done" answers nothing; the page closes when one is below it.
  const bool couldPop = router().canPop();
  tap(QStringLiteral("e2ee-setup-done"));
  EXPECT_EQ(shown(QStringLiteral("e2ee-setup-screen")), !couldPop);
}

TEST_F(E2eeSetupPageTest, PushedForAResultDoneAnswersTrue) {
  open("/files");
  test::Started<bool> pushed(graph_->seams().pushE2eeSetup());
  ASSERT_TRUE(waitFor([&] { return shown(QStringLiteral("e2ee-setup-screen")); }));
  const QStringList words = walkToConfirmation();
  confirmWords(words);
  tap(QStringLiteral("e2ee-acknowledge"));
  // Enter in the third word runs Create.
  item(QStringLiteral("e2ee-confirm-word-2"))->property("field").value<QQuickItem*>()->forceActiveFocus();
  QTest::keyClick(harness_.window(), Qt::Key_Return);
  ASSERT_TRUE(waitFor([&] { return shown(QStringLiteral("e2ee-done-panel")); }));
  EXPECT_FALSE(shown(QStringLiteral("e2ee-done-notice")));
  EXPECT_FALSE(pushed.done());
  tap(QStringLiteral("e2ee-setup-done"));
  ASSERT_TRUE(waitFor([&] { return pushed.done(); }));
  EXPECT_TRUE(pushed.result());
  EXPECT_FALSE(item(QStringLiteral("e2ee-setup-screen")));

  // Back out of a second push: false.
  test::Started<bool> left(graph_->seams().pushE2eeSetup());
  ASSERT_TRUE(waitFor([&] { return shown(QStringLiteral("e2ee-already-panel")); }));
  tap(QStringLiteral("e2ee-setup-back"));
  ASSERT_TRUE(waitFor([&] { return left.done(); }));
  EXPECT_FALSE(left.result());
}

TEST_F(E2eeSetupPageTest, TheSetUpPanelFollowsTheSessionAndChangesThePassphrase) {
  const E2eePendingSetup pending = test::runTaskVirtual(session().prepareSetup(kPassphrase), *timers_);
  test::runTaskVirtual(session().commitSetup(pending, false), *timers_);
  open("/settings/encryption");
  ASSERT_TRUE(waitFor([&] { return shown(QStringLiteral("e2ee-already-panel")); }));
  EXPECT_EQ(text(QStringLiteral("e2ee-already-text")),
            QStringLiteral("Your encryption key is unlocked on this device."));
  shots(QStringLiteral("already-unlocked"));

  // The change dialog: the length rule, then a saved passphrase closes it.
  tap(QStringLiteral("e2ee-change-passphrase"));
  ASSERT_TRUE(modalTitled(QStringLiteral("Change Passphrase")));
  EXPECT_EQ(
      item(QStringLiteral("e2ee-new-passphrase"))->property("field").value<QObject*>()->property("echoMode").toInt(),
      2);  // TextInput.Password
  type(QStringLiteral("e2ee-new-passphrase"), QStringLiteral("short"));
  QTest::keyClick(harness_.window(), Qt::Key_Return);
  settle();
  EXPECT_EQ(text(QStringLiteral("e2ee-change-error")), QStringLiteral("Use a passphrase of at least 8 characters."));
  shots(QStringLiteral("change-dialog-error"));
  type(QStringLiteral("e2ee-new-passphrase"), QStringLiteral("battery staple"));
  tap(QStringLiteral("e2ee-save-passphrase"));
  ASSERT_TRUE(modalGone(QStringLiteral("Change Passphrase")));

  // Lock now: the locked form; "Unlock" with the new passphrase brings it back.
  tap(QStringLiteral("e2ee-lock-now"));
  EXPECT_FALSE(session().unlocked());
  EXPECT_EQ(text(QStringLiteral("e2ee-already-text")),
            QStringLiteral("Enter your passphrase to unlock encrypted folders on this device."));
  shots(QStringLiteral("already-locked"));
  tap(QStringLiteral("e2ee-unlock"));
  ASSERT_TRUE(modalTitled(QStringLiteral("Unlock Encryption")));
  type(QStringLiteral("e2ee-passphrase-field"), QStringLiteral("battery staple"));
  tap(QStringLiteral("e2ee-unlock-button"));
  ASSERT_TRUE(modalGone(QStringLiteral("Unlock Encryption")));
  ASSERT_TRUE(session().unlocked());
  EXPECT_TRUE(shown(QStringLiteral("e2ee-lock-now")));

  // The session locking itself (virtual clock) turns the panel to its locked form.
  // One due timer at a time with the loop idle: the connection's probes keep their route.
  test::runTaskVirtual(sleepVirtual(*timers_, E2eeSessionController::kAutoLockMs + 1), *timers_);
  settle();
  EXPECT_FALSE(session().unlocked());
  EXPECT_TRUE(shown(QStringLiteral("e2ee-unlock")));

  // The keys gone from the NAS: the dialog answers setUp, the check shows the passphrase panel.
  forgetKeys();
  tap(QStringLiteral("e2ee-unlock"));
  ASSERT_TRUE(modalTitled(QStringLiteral("Unlock Encryption")));
  type(QStringLiteral("e2ee-passphrase-field"), QStringLiteral("battery staple"));
  tap(QStringLiteral("e2ee-unlock-button"));
  ASSERT_TRUE(waitFor([&] { return shown(QStringLiteral("e2ee-passphrase-setup")); }));
  tap(QStringLiteral("e2ee-passphrase-setup"));
  ASSERT_TRUE(waitFor([&] { return shown(QStringLiteral("e2ee-choose-panel")); }));
}

TEST_F(E2eeSetupPageTest, ThePhoneRecoveryPageLandsOnTheFilesWhenThePanelFinishes) {
  open("/files");
  router().push(QStringLiteral("/settings/encryption/phone-recovery"));
  ASSERT_TRUE(waitFor([&] { return shown(QStringLiteral("e2ee-phone-panel")); }));
  QQuickItem* panel = item(QStringLiteral("e2ee-phone-panel"));
  EXPECT_LE(panel->width(), 480);
  shots(QStringLiteral("phone-recovery"));
  ASSERT_TRUE(QMetaObject::invokeMethod(panel, "completed"));
  settle();
  EXPECT_EQ(router().location(), QStringLiteral("/files"));
  EXPECT_FALSE(item(QStringLiteral("e2ee-phone-recovery-screen")));
  EXPECT_FALSE(router().canPop());
}

}  // namespace
}  // namespace lk
