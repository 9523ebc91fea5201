// The backup screen and its restore dialog through LarkspenApp, over the real
// controllers against a fake NAS on virtual time, with screenshots.

#include <gtest/gtest.h>

#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>

#include <algorithm>
#include <memory>
#include <string>

#include "app/app_graph.h"
#include "core/account/account_card_store.h"
#include "core/network/connection_manager.h"
#include "core/utils/shell/notice_queue.h"
#include "fakes/backup_admin_routes.h"
#include "fakes/events_routes.h"
#include "fakes/fake_http_server.h"
#include "fakes/fake_nas.h"
#include "fakes/settings_routes.h"
#include "features/admin/backup/backup_admin_controller.h"
#include "features/admin/backup/restore_dialog_model.h"
#include "features/settings/settings_controller.h"
#include "module/app_entry.h"
#include "module/page_test_fixture.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"
#include "ui/kit_test_support.h"

namespace lk {
namespace {

namespace fk = fakes;

// The body has no layout of its own: the screen fills whatever size the window is given, which the
// resize steps depend on.
constexpr char kBody[] = R"(
    BackupScreen {
        objectName: "page"
        anchors.fill: parent
    }
)";

// Fixture for the backup screen. Unlike a fixture that signs in by itself, it leaves the role to
// the test, and the order matters: seed the drives and backups in nas_, call signIn() with a role,
// then loaded(), which returns once the controller has finished its first load. Later changes to
// the fake show up after another load.
class BackupAdminPageTest : public test::PageTest {
protected:
  // The card store is put into the overrides before the graph takes them. The fixture keeps its
  // own reference to the same store, which lets signIn() add a card to it after the graph is
  // built.
  BackupAdminPageTest() {
    fk::installSettingsRoutes(nas_);
    fk::installBackupAdminRoutes(nas_);
    AppGraph::Overrides overrides = test::pageOverrides(timers_, &messenger_, dir_.path());
    overrides.accountCardStore = cards_;
    graph_ = test::providePageGraph(harness_.engine(), std::move(overrides));
  }
  // Handles the events still queued while the fake NAS, the timers and the card store exist.
  ~BackupAdminPageTest() override { test::drainEvents(); }

  void signIn(const char* role) {
    test::signInAs(*graph_, nas_, *timers_, std::string(role) + "@example.test", "Ana Lima", role);
    // The card of the active NAS is stored before the activation, and both calls use the same NAS
    // name.
    test::seedActiveNas(*cards_, nas_, QString::fromLatin1(role), QStringLiteral("Larkspen NAS"));
    test::activateOnLan(*graph_, nas_, *timers_, QStringLiteral("Larkspen NAS"));
    test::markSignedIn(*graph_);
  }
  BackupAdminController& backup() { return graph_->backupAdminController(); }
  // Loads the page and waits for its data. A failed ASSERT in here ends this helper and not the
  // test that called it.
  void loaded() {
    root_ = qobject_cast<QQuickItem*>(
        harness_.loadKit(test::pageWithNotices("import Larkspen.Admin.Backup", kBody), 1280, 800));
    ASSERT_TRUE(root_) << harness_.lastError().toStdString();
    graph_->setScreenContext(root_);
    settle();
    // The settings reload runs as a task on virtual time, so it needs the timer source to get to
    // its end. After that the backup controller's own load is awaited separately.
    test::runTaskVirtual(graph_->settings().settingsController().reload(), *timers_);
    ASSERT_TRUE(waitFor([this] { return !backup().state().isLoading; }));
    settle();
  }
  // Scrolls the page's list so that the target is on screen: a tap outside the window is lost.
  void reveal(QQuickItem* target) override {
    // Climbs from the target to the nearest ancestor that scrolls, recognised by its contentHeight
    // and contentY properties, and moves that one alone. Without such an ancestor nothing happens.
    for (QQuickItem* up = target->parentItem(); up; up = up->parentItem()) {
      const QVariant contentHeight = up->property("contentHeight");
      if (!contentHeight.isValid() || !up->property("contentY").isValid()) continue;
      QQuickItem* content = up->property("contentItem").value<QQuickItem*>();
      if (!content) continue;
      // Measured within the content and not the window, so the result does not depend on how far
      // the list is scrolled already.
      const qreal y = target->mapToItem(content, QPointF(0, 0)).y();
      // Content shorter than the view would give a negative limit, and clamp needs its upper bound
      // to be no less than the lower one.
      const qreal maxY = std::max<qreal>(0, contentHeight.toReal() - up->height());
      // Puts the target a third of the way down the view. With a view of 600 and content of 2000,
      // a target at 900 scrolls to 700, one at 100 stays at 0 and one at 1900 stops at 1400.
      up->setProperty("contentY", std::clamp<qreal>(y - up->height() / 3, 0, maxY));
      settle();
      return;
    }
  }
  // Sets the property instead of sending keys, so the new text replaces what was there and the
  // field needs no focus.
  void type(const QString& name, const QString& text) {
    QQuickItem* field = item(name);
    ASSERT_TRUE(field) << name.toStdString();
    field->setProperty("text", text);
    settle();
  }
  // The item lies inside the window and inside the modal's visible box, unscrolled.
  void expectOnScreenInModal(const QString& name) {
    QQuickItem* target = item(name);
    ASSERT_TRUE(target) << name.toStdString();
    QObject* box = modal();
    ASSERT_TRUE(box);
    // The modal's own x and y are compared with scene coordinates below, so the check relies on
    // the modal being placed relative to the window's origin.
    const QRectF shown(box->property("x").toReal(), box->property("y").toReal(), box->property("width").toReal(),
                       box->property("height").toReal());
    const QRectF at = target->mapRectToScene(QRectF(0, 0, target->width(), target->height()));
    const QRectF window(QPointF(0, 0), QSizeF(harness_.window()->size()));
    EXPECT_TRUE(window.contains(at)) << name.toStdString() << " at y " << at.y() << ".." << at.bottom();
    EXPECT_TRUE(shown.contains(at)) << name.toStdString() << " at y " << at.bottom() << ", modal ends at "
                                    << shown.bottom();
    // An item could also be in view because something scrolled to it. A contentY of 0 shows that
    // the layout itself leaves room for it.
    QObject* scroll = harness_.findObject(QStringLiteral("modalScroll"));
    ASSERT_TRUE(scroll);
    EXPECT_EQ(scroll->property("contentY").toReal(), 0) << "the modal needed no scrolling";
  }
  // The root item is resized along with the window, so that the page is laid out again at the new
  // size.
  void resize(int width, int height) {
    harness_.window()->resize(width, height);
    root_->setSize(QSizeF(width, height));
    settle();
  }
  NoticeQueue& notices() { return graph_->notices(); }
  // Null until the dialog exists, so callers wait for a result. The model is reached through the
  // dialog, so the pointer should not be used after the dialog has closed.
  RestoreDialogModel* dialogModel() {
    QObject* body = harness_.findObject(QStringLiteral("restore-dialog"));
    return body ? qobject_cast<RestoreDialogModel*>(body->property("model").value<QObject*>()) : nullptr;
  }
  void seedDrives() {
    nas_.withState([](fk::NasState& s) {
      // Drops the drives the fake starts with, so the ids used in the object names below are the
      // ones listed here.
      s.drives.clear();
      // The list's display name is the label (no mount path: no drive to mount).
      s.drives.push_back(fk::NasDrive{.id = "drive-a", .name = "Photos Drive", .label = "Photos Drive"});
      s.drives.push_back(fk::NasDrive{.id = "drive-b", .name = "Archive", .label = "Archive"});
      s.drives.push_back(fk::NasDrive{.id = "drive-c", .name = "Scratch", .label = "Scratch"});
    });
  }

  std::shared_ptr<test::VirtualTimerSource> timers_ = std::make_shared<test::VirtualTimerSource>();
  QTemporaryDir dir_;
  QObject messenger_;
  fk::FakeNas nas_;
  std::shared_ptr<test::SeededCardStore> cards_ = std::make_shared<test::SeededCardStore>();
  AppGraph* graph_ = nullptr;
};

TEST_F(BackupAdminPageTest, WithoutAPassphraseTheFormRefusesShortOnesBeforeAnyRequest) {
  seedDrives();
  signIn("admin");
  loaded();
  EXPECT_TRUE(shown(QStringLiteral("backup-passphrase-unset")));
  EXPECT_TRUE(shown(QStringLiteral("backup-passphrase-form")));
  EXPECT_TRUE(shown(QStringLiteral("backup-local-empty"))) << "no USB task";
  // The buttons are there but disabled: without a passphrase there is neither a backup to run nor
  // one to restore.
  EXPECT_FALSE(item(QStringLiteral("backup-run-now"))->isEnabled());
  EXPECT_FALSE(item(QStringLiteral("backup-restore-open"))->isEnabled());
  EXPECT_TRUE(shown(QStringLiteral("backup-history-empty")));
  shots(QStringLiteral("backup-no-passphrase"));

  // 11 characters with the spaces at the ends counted: refused here.
  type(QStringLiteral("backup-passphrase-new"), QStringLiteral(" abcdefghi "));
  type(QStringLiteral("backup-passphrase-confirm"), QStringLiteral(" abcdefghi "));
  tap(QStringLiteral("backup-passphrase-save"));
  EXPECT_EQ(item(QStringLiteral("backup-passphrase-problem"))->property("message").toString(),
            QStringLiteral("Passphrase must be at least 12 characters."));
  // The refusal has to come from the page itself, so the log of the NAS must hold no request.
  EXPECT_TRUE(fk::backupAdminCalls(nas_, "PUT", "/api/v1/admin/backup/passphrase").empty());
  // 12 with the spaces: sent as typed; the form closes once the passphrase is set.
  type(QStringLiteral("backup-passphrase-new"), QStringLiteral(" abcdefghij "));
  type(QStringLiteral("backup-passphrase-confirm"), QStringLiteral(" abcdefghij "));
  tap(QStringLiteral("backup-passphrase-save"));
  ASSERT_TRUE(waitFor([this] { return shown(QStringLiteral("backup-passphrase-set")); }));
  EXPECT_FALSE(shown(QStringLiteral("backup-passphrase-form")));
  // The refused attempt sent nothing, so the first logged request is this one. Its body must still
  // have both spaces, since a trimmed passphrase would be a different one.
  EXPECT_EQ(fk::backupAdminCalls(nas_, "PUT", "/api/v1/admin/backup/passphrase").front().body["passphrase"],
            " abcdefghij ");
}

// Walks the dialog through its steps in order: pick a run, confirm, enter the code, done. The last
// part checks what the staged restore leaves on the page behind it.
TEST_F(BackupAdminPageTest, AnAdministratorStagesARestoreThroughEveryStep) {
  seedDrives();
  fk::seedDemoBackups(nas_);
  {
    fk::BackupAdminNasState& st = fk::backupAdminState(nas_);
    std::lock_guard lock(st.mutex);
    st.config["needs_full_disk_access"] = true;
    st.config["configured"] = true;
    st.config["endpoint"] = "s3.eu-central-1.example.test";
    st.config["bucket"] = "larkspen-backups";
    // Fixes the code the NAS will issue next, so the test can recognise it when it appears in the
    // field.
    st.nextOtp = "135790";
    st.config["default_paths"].erase("drive-c");
  }
  signIn("admin");
  loaded();
  // drive-c is in neither map: not listed. drive-b is on its defaults.
  EXPECT_TRUE(shown(QStringLiteral("backup-drive-drive-a")));
  EXPECT_TRUE(shown(QStringLiteral("backup-drive-default-drive-b")));
  EXPECT_FALSE(shown(QStringLiteral("backup-drive-drive-c")));
  EXPECT_TRUE(shown(QStringLiteral("backup-run-disk-access")));
  EXPECT_EQ(item(QStringLiteral("backup-s3-endpoint"))->property("text").toString(),
            QStringLiteral("s3.eu-central-1.example.test"));
  tap(QStringLiteral("backup-restore-open"));
  ASSERT_TRUE(waitFor([this] { return dialogModel() != nullptr; }));
  // Valid while the dialog is open; the steps below use it up to "done" and not after the dialog
  // closes.
  RestoreDialogModel* d = dialogModel();
  // Each row: the generation, and under it the kind as sent and the target.
  ASSERT_TRUE(item(QStringLiteral("restore-run-subtitle-0")));
  EXPECT_EQ(item(QStringLiteral("restore-run-subtitle-0"))->property("text").toString(),
            QStringLiteral("incremental · /mnt/usb-backup"));
  shots(QStringLiteral("backup-restore-pick"));
  tap(QStringLiteral("restore-continue"));
  EXPECT_EQ(d->step(), QStringLiteral("confirm"));
  type(QStringLiteral("restore-confirmation"), QStringLiteral("RESTORE"));
  // The smaller window: the notes scroll, the field and the buttons stay in view.
  resize(900, 700);
  for (const char* name : {"restore-confirmation", "restore-send-code", "restore-cancel-confirm"})
    expectOnScreenInModal(QString::fromLatin1(name));
  // Back to the usual size, so the screenshots that follow share one format.
  resize(1280, 800);
  shots(QStringLiteral("backup-restore-confirm"));
  tap(QStringLiteral("restore-send-code"));
  ASSERT_TRUE(waitFor([d] { return d->step() == QLatin1String("otp"); }));
  // The code pushed on the event stream fills the field.
  ASSERT_TRUE(waitFor([this] {
    return item(QStringLiteral("restore-code")) &&
           item(QStringLiteral("restore-code"))->property("text") == QStringLiteral("135790");
  }));
  shots(QStringLiteral("backup-restore-otp"));
  tap(QStringLiteral("restore-stage"));
  ASSERT_TRUE(waitFor([d] { return d->step() == QLatin1String("done"); }));
  shots(QStringLiteral("backup-restore-done"));
  // A QPointer turns null when its object is deleted. This tells a dialog that is really gone from
  // one that has just faded out.
  QPointer<QObject> shownModal = modal();
  ASSERT_TRUE(shownModal);
  tap(QStringLiteral("restore-done"));
  // Done closes the dialog: it fades out and goes before the page is shot.
  ASSERT_TRUE(waitFor([&shownModal] { return shownModal.isNull(); }));
  EXPECT_EQ(modal(), nullptr);
  // The load after staging brings the banner.
  ASSERT_TRUE(waitFor([this] { return shown(QStringLiteral("backup-staged-banner")); }));
  // The banner may lie outside the visible part of the page; it is scrolled into view for the
  // screenshot.
  reveal(item(QStringLiteral("backup-staged-banner")));
  shots(QStringLiteral("backup-configured-staged"));
  tap(QStringLiteral("backup-staged-cancel"));
  ASSERT_TRUE(waitFor([this] { return !shown(QStringLiteral("backup-staged-banner")); }));
}

// Signed in as an administrator with a full history, so neither the role nor an empty list can be
// the reason why the button is disabled. What is missing is one run that succeeded.
TEST_F(BackupAdminPageTest, RestoreStaysInactiveWithoutASuccessfulRun) {
  seedDrives();
  fk::seedDemoBackups(nas_);
  {
    fk::BackupAdminNasState& st = fk::backupAdminState(nas_);
    std::lock_guard lock(st.mutex);
    for (auto& run : st.runs) run["status"] = "failed";
  }
  signIn("admin");
  loaded();
  QQuickItem* open = item(QStringLiteral("backup-restore-open"));
  ASSERT_TRUE(open);
  EXPECT_FALSE(open->isEnabled());
}

TEST_F(BackupAdminPageTest, TheSameErrorFromTwoOperationsInARowShowsTwoSnackbars) {
  seedDrives();
  fk::seedDemoBackups(nas_);
  {
    fk::BackupAdminNasState& st = fk::backupAdminState(nas_);
    std::lock_guard lock(st.mutex);
    st.config["configured"] = true;
  }
  // A member's S3 writes are refused with one text by the NAS.
  signIn("member");
  loaded();
  // The sum counts notices whether they are showing or waiting. Starting from 0, the first gives 1
  // + 0 = 1 and the second, queued behind it, 1 + 1 = 2. Looking at the message alone could not
  // tell the two apart, because their text is the same.
  const int before = notices().serial() + notices().queued();
  const auto noticesSeen = [this] { return notices().serial() + notices().queued(); };
  tap(QStringLiteral("backup-s3-save"));
  ASSERT_TRUE(waitFor([&] { return noticesSeen() == before + 1; }));
  EXPECT_EQ(notices().message(), QStringLiteral("Administrators only"));
  // The button is disabled while the save runs, so its return marks the end of the first operation
  // before the second starts.
  ASSERT_TRUE(waitFor([this] { return item(QStringLiteral("backup-s3-save"))->isEnabled(); }));
  // The first snack bar is still up: the second one waits behind it.
  tap(QStringLiteral("backup-s3-remove"));
  ASSERT_TRUE(waitFor([this] { return harness_.findObject(QStringLiteral("backup-s3-remove-confirm")); }));
  // The confirm button is tapped after the fade-in has finished, at full opacity.
  ASSERT_TRUE(waitFor([this] { return modal()->property("opacity").toReal() == 1; }));
  tap(QStringLiteral("backup-s3-remove-confirm"));
  ASSERT_TRUE(waitFor([&] { return noticesSeen() == before + 2; }));
  // The request did reach the NAS, so the second notice is its answer and not a check made on the
  // page.
  EXPECT_EQ(fk::backupAdminCalls(nas_, "DELETE", "/api/v1/admin/backup/config").size(), 1u);
  // Dismissing the first notice brings up the one behind it. If equal texts were merged, no
  // message would be left here.
  notices().dismiss();
  settle();
  EXPECT_EQ(notices().message(), QStringLiteral("Administrators only"));
  EXPECT_TRUE(item(QStringLiteral("backup-s3-save"))->isVisible()) << "no load ran: the cards stay";
}

// Uses the same seeded backups as the administrator's test, so the controls missing here are
// missing because of the role. The passphrase status stays visible without the button to change
// it.
TEST_F(BackupAdminPageTest, AMemberSeesTheStatusWithoutControls) {
  seedDrives();
  fk::seedDemoBackups(nas_);
  signIn("member");
  loaded();
  EXPECT_TRUE(shown(QStringLiteral("backup-passphrase-set")));
  EXPECT_FALSE(shown(QStringLiteral("backup-passphrase-change")));
  EXPECT_FALSE(shown(QStringLiteral("backup-passphrase-form")));
  EXPECT_FALSE(shown(QStringLiteral("backup-folder-add-drive-a")));
  EXPECT_FALSE(shown(QStringLiteral("backup-drive-use-defaults-drive-a")));
  EXPECT_TRUE(shown(QStringLiteral("backup-s3-save"))) << "the same for everyone";
}

}  // namespace
}  // namespace lk
