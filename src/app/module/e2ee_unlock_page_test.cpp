// The unlock dialog through LarkspenApp, offscreen: the root window's host shown by
// ensureE2eeUnlocked against a fake NAS with a key record, each panel driven by its
// controls, with screenshots in light and dark at 1280 and 500 px.

#include <gtest/gtest.h>

#include <QQuickItem>
#include <QQuickWindow>

#include "app/app_graph.h"
#include "core/storage/memory_secure_storage.h"
#include "fakes/browser_driver.h"
#include "fakes/cloud_routes.h"
#include "fakes/e2ee_routes.h"
#include "fakes/fake_cloud.h"
#include "fakes/fake_identity.h"
#include "fakes/fake_nas.h"
#include "features/auth/signin/browser_loopback_auth_service.h"
#include "features/auth/signin/sign_in_errors.h"
#include "features/auth/signin/sign_in_test_support.h"
#include "features/e2ee/e2ee_module.h"
#include "features/e2ee/e2ee_session.h"
#include "features/e2ee/e2ee_unlock_prompt.h"
#include "module/app_entry.h"
#include "module/e2ee_page_test_fixture.h"
#include "module/page_test_fixture.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"
#include "ui/kit_test_support.h"

namespace lk {
namespace {

namespace fk = lk::fakes;

// The host fills the root, so the dialog is laid out against the window's real size. The tests
// open it through the prompt owned by graph_, so the prompt bound here has to be that same object
// or no modal would ever appear.
constexpr char kHostPage[] = R"(
import QtQuick
import Larkspen
import Larkspen.E2ee
import Larkspen.Theme
Rectangle {
    anchors.fill: parent
    color: Theme.colors.surface
    E2eeUnlockHost {
        anchors.fill: parent
        prompt: LarkspenApp.e2eeUnlockPrompt
    }
}
)";

class E2eeUnlockPageTest : public test::E2eePageFixture {
protected:
  static void SetUpTestSuite() { test::keepLarkspenModule(); }

  E2eeUnlockPageTest() : E2eeUnlockPageTest(true) {}
  // Passing false leaves graph_ for the derived fixture to build, which E2eeBrowserPanelTest does
  // in SetUp so that its own auth service is part of the overrides.
  explicit E2eeUnlockPageTest(bool withGraph) : E2eePageFixture(withGraph) {}

  // Saves four images per name, one for each pair of theme and width. shots("offer") gives
  // e2ee-unlock-offer-light-1280, -light-500, -dark-1280 and -dark-500. It may be called while a
  // dialog is open, because it only changes the theme and the size.
  void shots(const QString& name) {
    for (const int mode : {1, 2}) {
      harness_.setThemeMode(mode);
      // A theme change is animated, and a grab taken too early would show blended colours. The
      // result of the wait is not checked, so after 3 seconds the shot is taken anyway.
      test::waitUntil([&] { return !harness_.theme()->property("animating").toBool(); }, 3000);
      for (const int width : {1280, 500}) {
        harness_.window()->resize(width, 800);
        // The root's width is set along with the window's, so the page under test is laid out at
        // the width named in the file.
        root_->setProperty("width", width);
        // Several rounds, because one layout pass can trigger the next, for instance when text
        // wraps and changes a height.
        for (int i = 0; i < 4; ++i) settle();
        EXPECT_FALSE(harness_
                         .saveScreenshot(QStringLiteral("e2ee-unlock-%1-%2-%3")
                                             .arg(name, mode == 1 ? QStringLiteral("light") : QStringLiteral("dark"))
                                             .arg(width))
                         .isEmpty());
      }
    }
    // Back to light at 1280 by 800, so the taps that follow a screenshot meet the layout they had
    // before it.
    harness_.setThemeMode(1);
    harness_.window()->resize(1280, 800);
    root_->setProperty("width", 1280);
    settle();
  }
};

TEST_F(E2eeUnlockPageTest, TheDialogWalksItsPanelsAndUnlocks) {
  root_ = harness_.load(kHostPage, 1280, 800);
  ASSERT_TRUE(root_) << harness_.lastError().toStdString();
  settle();

  // No key record: the not-set-up text and "Set up encryption", which closes with setUp.
  {
    // The task ends only when the dialog closes, so it is started and left pending while the
    // controls are driven. show() answers with a string naming how the dialog closed, whereas
    // ensureUnlocked() answers with a bool.
    test::Started<QString> opened(graph_->e2ee().unlockPrompt().show());
    ASSERT_TRUE(modalTitled(QStringLiteral("Unlock Encryption")));
    // Any text does here: the refusal comes from the missing key record, not from comparing
    // passphrases.
    type(QStringLiteral("e2ee-passphrase-field"), QStringLiteral("anything"));
    tap(QStringLiteral("e2ee-unlock-button"));
    ASSERT_TRUE(waitFor([&] { return shown(QStringLiteral("e2ee-passphrase-setup")); }));
    EXPECT_EQ(text(QStringLiteral("e2ee-passphrase-error")),
              QStringLiteral("Encryption isn't set up on this account yet"));
    shots(QStringLiteral("not-set-up"));
    tap(QStringLiteral("e2ee-passphrase-setup"));
    ASSERT_TRUE(waitFor([&] { return opened.done(); }));
    EXPECT_EQ(opened.result(), QStringLiteral("setUp"));
  }

  // The pending setup is kept for the whole test, because its recovery phrase is typed into the
  // recovery panel further down.
  const E2eePendingSetup pending =
      test::runTaskVirtual(session().prepareSetup(QStringLiteral("correct horse")), *timers_);
  // Preparing alone leaves the session as it was for this test's purpose; the commit is what must
  // happen before the session counts as unlocked.
  test::runTaskVirtual(session().commitSetup(pending, false), *timers_);
  ASSERT_TRUE(session().unlocked());
  // Unlocked: true at once, nothing shown.
  EXPECT_TRUE(test::runTaskVirtual(graph_->e2ee().unlockPrompt().ensureUnlocked(), *timers_));
  EXPECT_FALSE(harness_.findObject(QStringLiteral("appModal")));

  // Locking leaves the key record in place, so from here the dialog can check a passphrase instead
  // of reporting that encryption isn't set up.
  session().lock();
  // This one task spans the rest of the test: the same prompt goes through passphrase, choice
  // sheet, recovery phrase and offer, and answers only at the end.
  test::Started<bool> ensured(graph_->e2ee().unlockPrompt().ensureUnlocked());
  ASSERT_TRUE(modalTitled(QStringLiteral("Unlock Encryption")));
  EXPECT_EQ(label(QStringLiteral("e2ee-unlock-button")), QStringLiteral("Unlock"));
  EXPECT_EQ(label(QStringLiteral("e2ee-forgot-button")), QStringLiteral("Forgot your passphrase?"));
  shots(QStringLiteral("passphrase"));

  // A wrong passphrase, by Enter: its text; typing clears it.
  type(QStringLiteral("e2ee-passphrase-field"), QStringLiteral("wrong horse"));
  // The key goes to the window, so it works only while the focus is where Enter submits the
  // passphrase.
  QTest::keyClick(harness_.window(), Qt::Key_Return);
  ASSERT_TRUE(waitFor([&] { return shown(QStringLiteral("e2ee-passphrase-error")); }));
  EXPECT_EQ(text(QStringLiteral("e2ee-passphrase-error")),
            QStringLiteral("That passphrase is incorrect. Try again, or use your recovery phrase."));
  // The set-up button belongs to the missing key record, and here there is one.
  EXPECT_FALSE(shown(QStringLiteral("e2ee-passphrase-setup")));
  shots(QStringLiteral("wrong-passphrase"));
  // A real key press, so the error is cleared by an edit as a user would make it.
  QTest::keyClick(harness_.window(), 'x');
  settle();
  EXPECT_FALSE(shown(QStringLiteral("e2ee-passphrase-error")));

  // Forgot: the choice sheet, the phone option off on this NAS.
  tap(QStringLiteral("e2ee-forgot-button"));
  ASSERT_TRUE(modalTitled(QStringLiteral("Forgot your passphrase?")));
  shots(QStringLiteral("forgot-sheet"));
  tap(QStringLiteral("e2ee-forgot-phrase"));
  ASSERT_TRUE(waitFor([&] { return shown(QStringLiteral("e2ee-recovery-panel")); }));

  // 23 words, then the phrase: the offer with its warning; "Skip for now" closes.
  QStringList words = pending.recoveryPhrase.split(u' ');
  // The first 23 of the 24 words. The word count is refused with its own message, which names the
  // number found.
  type(QStringLiteral("e2ee-phrase-field"), words.mid(0, 23).join(u' '));
  tap(QStringLiteral("e2ee-phrase-unlock-button"));
  ASSERT_TRUE(waitFor([&] { return shown(QStringLiteral("e2ee-phrase-error")); }));
  EXPECT_EQ(text(QStringLiteral("e2ee-phrase-error")),
            QStringLiteral("Recovery phrase must be exactly 24 words, got 23"));
  shots(QStringLiteral("recovery-phrase-error"));
  // The corrected phrase clears the error by itself, before the button is pressed again.
  type(QStringLiteral("e2ee-phrase-field"), pending.recoveryPhrase);
  EXPECT_FALSE(shown(QStringLiteral("e2ee-phrase-error")));
  tap(QStringLiteral("e2ee-phrase-unlock-button"));
  ASSERT_TRUE(waitFor([&] { return shown(QStringLiteral("e2ee-offer-panel")); }));
  EXPECT_TRUE(shown(QStringLiteral("e2ee-offer-warning")));
  // Seven characters, one short of the minimum of eight.
  type(QStringLiteral("e2ee-new-passphrase-field"), QStringLiteral("1234567"));
  tap(QStringLiteral("e2ee-save-button"));
  // Read without waiting, so the length check has to answer within the tap itself. The offer stays
  // open after it, which the skip below relies on.
  EXPECT_EQ(text(QStringLiteral("e2ee-offer-error")), QStringLiteral("Use a passphrase of at least 8 characters."));
  shots(QStringLiteral("offer"));
  tap(QStringLiteral("e2ee-skip-button"));
  ASSERT_TRUE(waitFor([&] { return ensured.done(); }));
  // Skipping still answers true: the phrase has already unlocked the session, and the offer was
  // only about choosing a new passphrase.
  EXPECT_TRUE(ensured.result());
  EXPECT_TRUE(session().unlockedWithPhrase());
}

TEST_F(E2eeUnlockPageTest, ThePhonePanelOnTheTestIdentitySendsACode) {
  // The panel stands alone here, without the host or a modal. Its width is the smaller of 432 and
  // the parent's width less 48: at 1280 that is min(432, 1232) and at 500 min(432, 452), so it is
  // 432 in both screenshots.
  root_ = harness_.load(R"(
import QtQuick
import Larkspen.E2ee
import Larkspen.Theme
Rectangle {
    anchors.fill: parent
    color: Theme.colors.surface
    E2eePhoneRecoveryPanel { objectName: "panel"; x: 24; y: 24; width: Math.min(432, parent.width - 48) }
}
)",
                        1280, 800);
  ASSERT_TRUE(root_) << harness_.lastError().toStdString();
  settle();
  // The two buttons exclude each other: this identity sends a code from the panel, while the
  // browser identity of the fixture below gets the continue button.
  EXPECT_FALSE(shown(QStringLiteral("e2ee-phone-continue")));
  EXPECT_TRUE(shown(QStringLiteral("e2ee-phone-send")));
  EXPECT_EQ(label(QStringLiteral("e2ee-phone-send")), QStringLiteral("Send code"));
  shots(QStringLiteral("phone-code-path"));
}

// The panel with the desktop's browser identity on the fake web login: the phone
// confirmed in the browser for another account.
class E2eeBrowserPanelTest : public E2eeUnlockPageTest {
protected:
  E2eeBrowserPanelTest() : E2eeUnlockPageTest(false) {}
  void SetUp() override {
    uid_ = cloud_.addUser("ada@example.test", "Ada Lovelace").uid;
    otherUid_ = cloud_.addUser("bo@example.test", "Bo").uid;
    fk::installCloudRoutes(cloud_);
    // Built before the graph, because the overrides must already hold it when the graph is made.
    // The fixture keeps its own pointer to start the sign-in on the very service the graph uses.
    service_ = test::browserIdentityFor(identity_.baseUrl(), browser_, *storage_, *timers_);
    AppGraph::Overrides overrides = test::pageOverrides(timers_, &messenger_, dir_.path());
    overrides.firebaseAuth = service_;
    graph_ = test::providePageGraph(harness_.engine(), std::move(overrides));
    // The sign-in waits for the browser's answer, so it is only started here; post() plays the
    // browser, and the wait after it lets the task finish.
    test::Started<FirebaseAuthCredential> run(service_->signInWithBrowser());
    post(identity_.handoffPayload(uid_));
    ASSERT_TRUE(test::waitUntil([&] { return run.done(); }));
    ASSERT_FALSE(run.failed());
  }
  // Answers the next browser round. browserOpened_ is the number of rounds expected so far: the
  // sign-in in SetUp is 1, the phone confirmation in the test is 2. Waiting for that exact count
  // keeps an answer from being posted before its page has been opened.
  void post(nlohmann::json payload) {
    const size_t opened = ++browserOpened_;
    ASSERT_TRUE(test::waitUntil([&] { return browser_.openedCount() == opened; }));
    auto answer = browser_.post(std::move(payload));
    test::awaitFuture(answer);
  }

  // Declared before identity_, which is constructed from it.
  fk::FakeCloud cloud_;
  fk::FakeIdentity identity_{cloud_};
  fk::BrowserDriver browser_;
  std::shared_ptr<MemorySecureStorage> storage_ = std::make_shared<MemorySecureStorage>();
  std::shared_ptr<BrowserLoopbackAuthService> service_;
  std::string uid_;
  std::string otherUid_;
  size_t browserOpened_ = 0;
};

TEST_F(E2eeBrowserPanelTest, AnotherAccountsPhoneIsRefusedAndThePhaseStays) {
  root_ = harness_.load(R"(
import QtQuick
import Larkspen.E2ee
import Larkspen.Theme
Rectangle {
    anchors.fill: parent
    color: Theme.colors.surface
    E2eePhoneRecoveryPanel { objectName: "panel"; x: 24; y: 24; width: Math.min(432, parent.width - 48) }
}
)",
                        1280, 800);
  ASSERT_TRUE(root_) << harness_.lastError().toStdString();
  settle();
  EXPECT_EQ(label(QStringLiteral("e2ee-phone-continue")), QStringLiteral("Continue in browser"));
  EXPECT_FALSE(shown(QStringLiteral("e2ee-phone-send")));
  shots(QStringLiteral("phone-browser"));
  tap(QStringLiteral("e2ee-phone-continue"));
  // The label changes within the tap, before the browser has answered.
  EXPECT_EQ(label(QStringLiteral("e2ee-phone-continue")), QStringLiteral("Waiting\u2026"));
  // The signed-in account is uid_, so a valid answer for otherUid_ is what the panel has to turn
  // down.
  post(identity_.handoffPayload(otherUid_));
  // The purpose tells this round from the sign-in that went through the same browser driver in
  // SetUp.
  EXPECT_EQ(browser_.purpose(), "phone-reauth");
  ASSERT_TRUE(waitFor([&] { return shown(QStringLiteral("e2ee-phone-browser-error")); }));
  EXPECT_EQ(text(QStringLiteral("e2ee-phone-browser-error")), QString::fromUtf8(PhoneReauthException::kText));
  // The button works again and the phase is still "phone", so the user can retry with the right
  // account.
  EXPECT_TRUE(item(QStringLiteral("e2ee-phone-continue"))->isEnabled());
  EXPECT_EQ(harness_.findObject(QStringLiteral("panel"))->property("phase").toString(), QStringLiteral("phone"));
  shots(QStringLiteral("phone-browser-refused"));
}

}  // namespace
}  // namespace lk
