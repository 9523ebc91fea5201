// The backup screen and its restore dialog through LarkspenApp, over the real
// controllers against a fake NAS on virtual time, with screenshots.

#include <gtest/gtest.h>

#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>

#include <algorithm>
#include <memory>
#include <string>

#include "app/app_graph.h"
#include "core/account/account_card_store.h"
#include "core/network/connection_manager.h"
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

constexpr char kBody[] = R"(
    BackupScreen {
        objectName: "page"
        anchors.fill: parent
    }
)";

class BackupAdminPageTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { test::prepareStyledPageSuite(); }

  BackupAdminPageTest() {
    fk::installSettingsRoutes(nas_);
    fk::installBackupAdminRoutes(nas_);
    AppGraph::Overrides overrides = test::pageOverrides(timers_, &messenger_, dir_.path());
    overrides.accountCardStore = cards_;
    graph_ = test::providePageGraph(harness_.engine(), std::move(overrides));
  }
  ~BackupAdminPageTest() override { test::drainEvents(); }

  void signIn(const char* role) {
    const auto user = nas_.addUser(std::string(role) + "@example.test", "Ana Lima", role);
    const auto pair = nas_.signIn(user.id);
    test::runTaskVirtual(
        graph_->nasTokenStore()->save(QString::fromStdString(nas_.deviceId()), QString::fromStdString(pair.accessToken),
                                      QString::fromStdString(pair.refreshToken)),
        *timers_, 300);
    AccountCard card;
    CardNasEntry entry;
    entry.deviceId = QString::fromStdString(nas_.deviceId());
    entry.name = QStringLiteral("Larkspen NAS");
    entry.role = QString::fromLatin1(role);
    card.nases = {entry};
    card.activeDeviceId = entry.deviceId;
    cards_->card = card;
    ConnectionProfile profile;
    profile.deviceId = entry.deviceId;
    profile.deviceName = QStringLiteral("Larkspen NAS");
    profile.lan.ips = {QString::fromStdString(nas_.server().host())};
    profile.lan.port = nas_.port();
    test::runTaskVirtual(graph_->connectionManager().configure(profile), *timers_, 300);
    test::markSignedIn(*graph_);
  }
  void settle() {
    test::drainEvents();
    harness_.frame();
  }
  BackupAdminController& backup() { return graph_->backupAdminController(); }
  void loaded() {
    root_ = qobject_cast<QQuickItem*>(
        harness_.loadKit(test::pageWithNotices("import Larkspen.Admin.Backup", kBody), 1280, 800));
    ASSERT_TRUE(root_) << harness_.lastError().toStdString();
    graph_->setScreenContext(root_);
    settle();
    test::runTaskVirtual(graph_->settings().settingsController().reload(), *timers_);
    ASSERT_TRUE(test::settleUntil([this] { settle(); }, [this] { return !backup().state().isLoading; }));
    settle();
  }
  QQuickItem* item(const QString& name) const { return test::visibleItemNamed(harness_.window(), name); }
  bool shown(const QString& name) const {
    QQuickItem* found = item(name);
    return found && found->isVisible();
  }
  // Scrolls the page's list so that the target is on screen: a tap outside the window is lost.
  void reveal(QQuickItem* target) {
    for (QQuickItem* up = target->parentItem(); up; up = up->parentItem()) {
      const QVariant contentHeight = up->property("contentHeight");
      if (!contentHeight.isValid() || !up->property("contentY").isValid()) continue;
      QQuickItem* content = up->property("contentItem").value<QQuickItem*>();
      if (!content) continue;
      const qreal y = target->mapToItem(content, QPointF(0, 0)).y();
      const qreal maxY = std::max<qreal>(0, contentHeight.toReal() - up->height());
      up->setProperty("contentY", std::clamp<qreal>(y - up->height() / 3, 0, maxY));
      settle();
      return;
    }
  }
  void tap(const QString& name) {
    QQuickItem* target = item(name);
    ASSERT_TRUE(target) << name.toStdString();
    reveal(target);
    harness_.click(harness_.at(target, target->width() / 2, target->height() / 2));
    settle();
  }
  void type(const QString& name, const QString& text) {
    QQuickItem* field = item(name);
    ASSERT_TRUE(field) << name.toStdString();
    field->setProperty("text", text);
    settle();
  }
  void shots(const QString& name) {
    test::pageShots(harness_, root_, name, [this] { settle(); });
  }
  RestoreDialogModel* dialogModel() {
    QObject* body = harness_.findObject(QStringLiteral("restore-dialog"));
    return body ? qobject_cast<RestoreDialogModel*>(body->property("model").value<QObject*>()) : nullptr;
  }
  void seedDrives() {
    nas_.withState([](fk::NasState& s) {
      s.drives.clear();
      s.drives.push_back(fk::NasDrive{.id = "drive-a", .name = "Photos Drive"});
      s.drives.push_back(fk::NasDrive{.id = "drive-b", .name = "Archive"});
      s.drives.push_back(fk::NasDrive{.id = "drive-c", .name = "Scratch"});
    });
  }

  std::shared_ptr<test::VirtualTimerSource> timers_ = std::make_shared<test::VirtualTimerSource>();
  test::KitHarness harness_;
  QTemporaryDir dir_;
  QObject messenger_;
  fk::FakeNas nas_;
  std::shared_ptr<test::SeededCardStore> cards_ = std::make_shared<test::SeededCardStore>();
  AppGraph* graph_ = nullptr;
  QQuickItem* root_ = nullptr;
};

TEST_F(BackupAdminPageTest, WithoutAPassphraseTheFormRefusesShortOnesBeforeAnyRequest) {
  seedDrives();
  signIn("admin");
  loaded();
  EXPECT_TRUE(shown(QStringLiteral("backup-passphrase-unset")));
  EXPECT_TRUE(shown(QStringLiteral("backup-passphrase-form")));
  EXPECT_TRUE(shown(QStringLiteral("backup-local-empty"))) << "no USB task";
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
  EXPECT_TRUE(fk::backupAdminCalls(nas_, "PUT", "/api/v1/admin/backup/passphrase").empty());
  // 12 with the spaces: sent as typed; the form closes once the passphrase is set.
  type(QStringLiteral("backup-passphrase-new"), QStringLiteral(" abcdefghij "));
  type(QStringLiteral("backup-passphrase-confirm"), QStringLiteral(" abcdefghij "));
  tap(QStringLiteral("backup-passphrase-save"));
  ASSERT_TRUE(
      test::settleUntil([this] { settle(); }, [this] { return shown(QStringLiteral("backup-passphrase-set")); }));
  EXPECT_FALSE(shown(QStringLiteral("backup-passphrase-form")));
  EXPECT_EQ(fk::backupAdminCalls(nas_, "PUT", "/api/v1/admin/backup/passphrase").front().body["passphrase"],
            " abcdefghij ");
}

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
  ASSERT_TRUE(test::settleUntil([this] { settle(); }, [this] { return dialogModel() != nullptr; }));
  RestoreDialogModel* d = dialogModel();
  shots(QStringLiteral("backup-restore-pick"));
  tap(QStringLiteral("restore-continue"));
  EXPECT_EQ(d->step(), QStringLiteral("confirm"));
  type(QStringLiteral("restore-confirmation"), QStringLiteral("RESTORE"));
  shots(QStringLiteral("backup-restore-confirm"));
  tap(QStringLiteral("restore-send-code"));
  ASSERT_TRUE(test::settleUntil([this] { settle(); }, [d] { return d->step() == QLatin1String("otp"); }));
  // The code pushed on the event stream fills the field.
  ASSERT_TRUE(test::settleUntil([this] { settle(); },
                                [this] {
                                  return item(QStringLiteral("restore-code")) &&
                                         item(QStringLiteral("restore-code"))->property("text") ==
                                             QStringLiteral("135790");
                                }));
  shots(QStringLiteral("backup-restore-otp"));
  tap(QStringLiteral("restore-stage"));
  ASSERT_TRUE(test::settleUntil([this] { settle(); }, [d] { return d->step() == QLatin1String("done"); }));
  shots(QStringLiteral("backup-restore-done"));
  tap(QStringLiteral("restore-done"));
  // The load after staging brings the banner.
  ASSERT_TRUE(
      test::settleUntil([this] { settle(); }, [this] { return shown(QStringLiteral("backup-staged-banner")); }));
  reveal(item(QStringLiteral("backup-staged-banner")));
  shots(QStringLiteral("backup-configured-staged"));
  tap(QStringLiteral("backup-staged-cancel"));
  ASSERT_TRUE(
      test::settleUntil([this] { settle(); }, [this] { return !shown(QStringLiteral("backup-staged-banner")); }));
}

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
