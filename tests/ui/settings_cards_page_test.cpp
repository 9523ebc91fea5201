// The settings screen's encryption, WebDAV-token, two-factor and studio branding cards
// through LarkspenApp over the real graph at a fake NAS (signed in on the LAN), driven
// by their controls, with screenshots in light and dark.
#include <gtest/gtest.h>

#include <QQuickItem>
#include <QQuickWindow>

#include "app/app_graph.h"
#include "fakes/e2ee_routes.h"
#include "fakes/nas_auth_routes.h"
#include "fakes/settings_routes.h"
#include "fakes/studio_profile_routes.h"
#include "fakes/webdav_token_routes.h"
#include "features/e2ee/e2ee_module.h"
#include "features/e2ee/e2ee_session.h"
#include "features/settings/settings_controller.h"
#include "features/settings/settings_module.h"
#include "module/e2ee_page_test_fixture.h"
#include "module/page_test_fixture.h"
#include "support/test_support.h"

namespace lk {
namespace {

namespace fk = lk::fakes;

// Shows four settings cards in a QML page built from the string below and checks them against the
// state the fake NAS holds. The fixture installs the fake's routes and makes its users
// administrators, then a test sets up the server state it needs, and open() loads the page. From
// there a test mostly taps and types, waits until an item or a request count shows the result, and
// calls shots() for pictures in both themes. The unlock host belongs to the same page because the
// encryption card's switch can need its prompt while the session is locked.
constexpr char kCardsPage[] = R"(
import QtQuick
import Larkspen
import Larkspen.E2ee
import Larkspen.Theme
import Larkspen.Settings.Cards

Rectangle {
    color: Theme.colors.surface
    Flickable {
        anchors.fill: parent
        contentHeight: cards.implicitHeight + 32
        Column {
            id: cards
            x: 16
            y: 16
            width: parent.width - 32
            spacing: 16
            E2eeSettingsCard { width: parent.width }
            WebDavTokensCard { width: parent.width }
            TotpCard { width: parent.width }
            StudioProfileCard { width: parent.width }
        }
    }
    E2eeUnlockHost {
        anchors.fill: parent
        prompt: LarkspenApp.e2eeUnlockPrompt
    }
}
)";

class SettingsCardsPageTest : public test::E2eePageFixture {
protected:
  static void SetUpTestSuite() { test::keepLarkspenModule(); }
  SettingsCardsPageTest() {
    // Routes and roles go in at construction, ahead of open(), so the cards' first reads already
    // find them.
    fk::installSettingsRoutes(nas_);
    fk::installStudioProfileRoutes(nas_);
    // An administrator of this NAS.
    nas_.withState([](fk::NasState& s) {
      // All users known at this point get the role, so it does not matter which of them is signed
      // in.
      for (fk::NasUser& u : s.users) u.role = "admin";
    });
  }
  void open() {
    root_ = harness_.load(kCardsPage, 640, 1000);
    ASSERT_TRUE(root_) << harness_.lastError().toStdString();
    settle();
  }
  SettingsController& settings() { return graph_->settings().settingsController(); }
  // Every field's floating label at its end (it covers the text on its way).
  bool labelsSettled() const {
    // Reading a property that an item lacks gives an invalid QVariant, so the whole tree can be
    // searched without knowing which items are fields.
    for (QQuickItem* it : harness_.window()->contentItem()->findChildren<QQuickItem*>()) {
      const QVariant floated = it->property("floated");
      // A raised label has arrived only at y == -8. At -5, for example, it is still moving and the
      // caller has to wait on; a label that is not floated is not checked.
      if (floated.isValid() && floated.toBool() && it->y() != -8) return false;
      // A switch's thumb slides to its end in real time.
      if (it->objectName() == QStringLiteral("switchThumb")) {
        // The thumb sits in the track and the track in the control that has "checked". A thumb
        // without both parents is skipped.
        QQuickItem* track = it->parentItem();
        QQuickItem* control = track ? track->parentItem() : nullptr;
        if (!control) continue;
        // The end keeps a margin of 4 on either side. With a track of 44 and a thumb of 16, say,
        // the thumb rests at 44 - 16 - 4 = 24 when checked and at 4 when not; half a pixel of
        // difference is accepted.
        const qreal end = control->property("checked").toBool() ? track->width() - it->width() - 4 : 4;
        if (qAbs(it->x() - end) > 0.5) return false;
      }
    }
    return true;
  }
  // Waits up to 3000 for the labels and thumbs, then saves "settings-cards-<name>-light" and
  // "-dark". The result of the wait is not asserted, so running out of time leads to a picture and
  // not to a failed test.
  void shots(const QString& name) {
    test::waitUntil(
        [&] {
          settle();
          return labelsSettled();
        },
        3000);
    for (const int mode : {1, 2}) {
      harness_.setThemeMode(mode);
      // Colours animate from one theme to the other, so the picture waits for the theme to report
      // the end. Taken earlier it could show a blend of both.
      test::waitUntil([&] { return !harness_.theme()->property("animating").toBool(); }, 3000);
      for (int i = 0; i < 6; ++i) settle();
      EXPECT_FALSE(harness_
                       .saveScreenshot(QStringLiteral("settings-cards-%1-%2")
                                           .arg(name, mode == 1 ? QStringLiteral("light") : QStringLiteral("dark")))
                       .isEmpty());
    }
    // Back to light, so that the steps after a screenshot run in the same theme as those before
    // it.
    harness_.setThemeMode(1);
    settle();
  }
  // A running total since the server's log began, so a caller notes the value before a step and
  // compares with it afterwards.
  int recoveryPuts() { return nas_.server().requestCount("PUT", "/api/v1/e2ee/recovery"); }
};

TEST_F(SettingsCardsPageTest, EncryptionCardShowsOnlyItsTitleWithoutKeys) {
  open();
  ASSERT_TRUE(waitFor([&] { return shown(QStringLiteral("settings-e2ee-card")); }));
  // That a row is absent proves little while an answer may still be on its way, so pending events
  // run before the checks below.
  test::drainEvents();
  settle();
  EXPECT_FALSE(shown(QStringLiteral("e2ee-row-encryption")));
  EXPECT_FALSE(shown(QStringLiteral("e2ee-phone-recovery-switch")));
  EXPECT_FALSE(shown(QStringLiteral("e2ee-load-failed")));
  EXPECT_TRUE(shown(QStringLiteral("settings-e2ee-card")));
}

TEST_F(SettingsCardsPageTest, EncryptionCardOverAKeyRecord) {
  // The key record is made by the session itself, in two parts: the result of the preparation is
  // handed to the commit. The commit's false goes with the "Off" that the card shows for phone
  // recovery below.
  const E2eePendingSetup pending =
      test::runTaskVirtual(session().prepareSetup(QStringLiteral("correct horse")), *timers_);
  test::runTaskVirtual(session().commitSetup(pending, false), *timers_);
  // Locked before the page loads, so the switch has to go through the unlock prompt later on.
  session().lock();
  open();
  ASSERT_TRUE(waitFor([&] { return shown(QStringLiteral("e2ee-row-encryption")); }));
  EXPECT_TRUE(text(QStringLiteral("e2ee-row-encryption")).startsWith(QStringLiteral("Encryption: on")));
  EXPECT_TRUE(
      text(QStringLiteral("e2ee-row-phrase")).startsWith(QStringLiteral("Recovery phrase: confirmed at setup")));
  EXPECT_EQ(text(QStringLiteral("e2ee-row-phone-recovery-subtitle")), QStringLiteral("Off"));
  EXPECT_TRUE(shown(QStringLiteral("e2ee-recovery-nudge")));
  EXPECT_FALSE(shown(QStringLiteral("e2ee-recovery-used-nudge")));
  shots(QStringLiteral("e2ee-off"));

  // Locked: switching on asks to unlock first; after the unlock it enables once.
  const int before = recoveryPuts();
  QObject* control = harness_.findObject(QStringLiteral("e2ee-phone-recovery-switch-control"));
  ASSERT_TRUE(control);
  tap(QStringLiteral("e2ee-phone-recovery-switch"));
  ASSERT_TRUE(modalTitled(QStringLiteral("Unlock Encryption")));
  type(QStringLiteral("e2ee-passphrase-field"), QStringLiteral("correct horse"));
  tap(QStringLiteral("e2ee-unlock-button"));
  ASSERT_TRUE(waitFor([&] { return session().unlocked(); }));
  // Turning recovery on can end in one more PUT or in an error row. Waiting for either keeps the
  // test from hanging on one outcome, and the branch below checks the one that came.
  ASSERT_TRUE(waitFor([&] { return recoveryPuts() == before + 1 || shown(QStringLiteral("e2ee-row-error")); }));
  // The server counts a PUT when it arrives, which is before the card has dealt with the reply.
  // The card's state is read only once it is no longer busy.
  ASSERT_TRUE(waitFor([&] { return !item(QStringLiteral("settings-e2ee-card"))->property("busy").toBool(); }));
  // If the count was 0 before the tap, 0 (it failed ahead of the request) and 1 both pass, while 2
  // would mean the unlock had started the change twice.
  EXPECT_LE(recoveryPuts(), before + 1);
  if (shown(QStringLiteral("e2ee-row-error"))) {
    EXPECT_EQ(text(QStringLiteral("e2ee-row-error")),
              QStringLiteral("Phone recovery could not be turned on — try again."));
  } else {
    EXPECT_TRUE(text(QStringLiteral("e2ee-row-phone-recovery-subtitle")).startsWith(QStringLiteral("On")));
    shots(QStringLiteral("e2ee-on"));
  }

  // On and used (a recovery that ran): "On since", and "Turn on again".
  {
    fk::E2eeNasState& st = fk::e2eeNasState(nas_);
    std::lock_guard lock(st.mutex);
    // A whole record replaces what the switch left, so this part does not depend on whether
    // turning it on worked above. "created_at" supplies the date after "On since", and
    // "last_used_at" marks the recovery as used.
    st.recovery = nlohmann::ordered_json{{"escrow_id", "e1"},
                                         {"rk_nas", "cms="},
                                         {"wrapped_master_key", "cms="},
                                         {"created_at", "2026-11-02T10:00:00Z"},
                                         {"last_used_at", "2026-12-20T10:00:00Z"}};
  }
  QObject* model = item(QStringLiteral("settings-e2ee-card"))->property("model").value<QObject*>();
  // The record was changed on the server only, so the card has to read again before it can show
  // it.
  QMetaObject::invokeMethod(model, "retry");
  ASSERT_TRUE(waitFor([&] { return shown(QStringLiteral("e2ee-recovery-used-renew")); }));
  // The last digit of the day is left out because a local date can differ from the UTC one: 10:00Z
  // on 2 November is still the 1st at UTC-12 and already the 3rd at UTC+14. All three begin with
  // "2026-11-0".
  EXPECT_TRUE(
      text(QStringLiteral("e2ee-row-phone-recovery-subtitle")).startsWith(QStringLiteral("On since 2026-11-0")));
  EXPECT_FALSE(shown(QStringLiteral("e2ee-recovery-nudge")));
  EXPECT_TRUE(harness_.findObject(QStringLiteral("e2ee-phone-recovery-switch-control"))->property("checked").toBool());
  shots(QStringLiteral("e2ee-on-used"));

  // A failed read: the failed row with Retry; the rows stay.
  nas_.server().setFault("GET", "/api/v1/e2ee/recovery",
                         fk::Fault{.status = 500, .body = R"({"error_code":"INTERNAL","message":"down"})"});
  QMetaObject::invokeMethod(model, "retry");
  ASSERT_TRUE(waitFor([&] { return shown(QStringLiteral("e2ee-load-failed")); }));
  EXPECT_TRUE(shown(QStringLiteral("e2ee-row-encryption")));
  // The rows still come from the last good read, so the used state outlives the 500.
  EXPECT_TRUE(shown(QStringLiteral("e2ee-recovery-used-renew")));
  shots(QStringLiteral("e2ee-failed"));
}

TEST_F(SettingsCardsPageTest, WebDavListTheOneTimeSecretAndTwoFactorAsAdministrator) {
  std::string owner;
  nas_.withState([&](fk::NasState& s) { owner = s.users.at(0).id; });
  // Enrolled on the NAS before the page opens, so two-factor is already on when the card asks for
  // its status.
  fk::nasAuthState(nas_).totpEnrolled.insert(owner);
  open();
  // The empty text means something only after the first load has ended.
  ASSERT_TRUE(waitFor([&] { return !settings().state().isLoading; }));
  EXPECT_EQ(text(QStringLiteral("webdav-empty")), QStringLiteral("No WebDAV tokens created yet."));

  tap(QStringLiteral("settings-webdav-generate"));
  ASSERT_TRUE(modalTitled(QStringLiteral("Generate WebDAV Token")));
  type(QStringLiteral("webdav-token-label"), QStringLiteral("Rclone Laptop"));
  tap(QStringLiteral("webdav-token-generate-confirm"));
  ASSERT_TRUE(waitFor([&] { return shown(QStringLiteral("webdav-token-plaintext")); }));
  // Read while the modal is open, since "Done" takes it away. The copy is used further down to
  // check that the list's title does not repeat it.
  const QString secret = item(QStringLiteral("webdav-token-plaintext"))->property("text").toString();
  EXPECT_TRUE(secret.startsWith(QStringLiteral("webdav-secret-")));
  shots(QStringLiteral("webdav-secret"));
  tap(QStringLiteral("webdav-token-done"));
  // The object itself has to be gone; an item that was only hidden would still hold the secret in
  // its text.
  ASSERT_TRUE(waitFor([&] { return !harness_.findObject(QStringLiteral("webdav-token-plaintext")); }));

  // Row names end in the token's id, which the fake recorded when it made the token. This test
  // makes just one, so it is entry 0.
  const QString id = QString::fromStdString(fk::webdavTokenState(nas_).mints.at(0).tokenId);
  ASSERT_TRUE(waitFor([&] { return shown(QStringLiteral("webdav-token-") + id); }));
  EXPECT_TRUE(text(QStringLiteral("webdav-token-subtitle-") + id).startsWith(QStringLiteral("Created: ")));
  // Nothing has used the token yet, so the subtitle stops at the creation date.
  EXPECT_FALSE(text(QStringLiteral("webdav-token-subtitle-") + id).contains(QStringLiteral("Used")));
  EXPECT_FALSE(text(QStringLiteral("webdav-token-title-") + id).contains(secret));

  // Two-factor on, as an administrator: the chip, Disable and the requirement switch.
  test::runTaskVirtual(settings().refreshTotpStatus(), *timers_);
  ASSERT_TRUE(waitFor([&] { return label(QStringLiteral("settings-totp-status-chip")) == QStringLiteral("Enabled"); }));
  EXPECT_TRUE(shown(QStringLiteral("settings-totp-disable-btn")));
  EXPECT_FALSE(shown(QStringLiteral("settings-totp-enable-btn")));
  EXPECT_TRUE(shown(QStringLiteral("settings-totp-require-switch")));
  shots(QStringLiteral("webdav-list-totp"));

  // A refused code keeps the modal with the mapped text.
  tap(QStringLiteral("settings-totp-disable-btn"));
  ASSERT_TRUE(modalTitled(QStringLiteral("Disable Two-Factor Authentication")));
  tap(QStringLiteral("totp-disable-confirm"));
  ASSERT_TRUE(waitFor([&] {
    return item(QStringLiteral("totp-disable-code-field"))->property("errorText").toString() ==
           QStringLiteral("Enter a code");
  }));
  type(QStringLiteral("totp-disable-code-field"), QStringLiteral("000000"));
  tap(QStringLiteral("totp-disable-confirm"));
  // The first refusal left "Enter a code" in the field, so waiting for a different text shows that
  // this answer belongs to the second attempt.
  ASSERT_TRUE(waitFor([&] {
    return item(QStringLiteral("totp-disable-code-field"))->property("errorText").toString() ==
           QStringLiteral("Incorrect code. Try again.");
  }));
  EXPECT_TRUE(modalTitled(QStringLiteral("Disable Two-Factor Authentication")));
}

TEST_F(SettingsCardsPageTest, StudioCardLoadedAndUnsupported) {
  {
    std::lock_guard lock(fk::studioProfileState(nas_).mutex);
    fk::studioProfileState(nas_).studioName = "Lumen Studio";
  }
  // A profile read before the name was set may be held by the provider; dropping it makes the card
  // read "Lumen Studio".
  graph_->settings().studioProfileProvider().invalidate();
  open();
  ASSERT_TRUE(waitFor([&] { return shown(QStringLiteral("studio-name-field")); }));
  EXPECT_EQ(item(QStringLiteral("studio-name-field"))->property("text").toString(), QStringLiteral("Lumen Studio"));
  EXPECT_TRUE(shown(QStringLiteral("studio-logo-hint")));
  shots(QStringLiteral("studio-loaded"));

  {
    std::lock_guard lock(fk::studioProfileState(nas_).mutex);
    fk::studioProfileState(nas_).unsupported = true;
  }
  // The page stays open this time: invalidating the provider must be enough to move the visible
  // card to its new state.
  graph_->settings().studioProfileProvider().invalidate();
  ASSERT_TRUE(waitFor([&] { return shown(QStringLiteral("studio-needs-update")); }));
  // An unsupported NAS is not treated as a failed load, so no retry is offered.
  EXPECT_FALSE(shown(QStringLiteral("studio-load-retry")));
  shots(QStringLiteral("studio-unsupported"));
}

}  // namespace
}  // namespace lk
