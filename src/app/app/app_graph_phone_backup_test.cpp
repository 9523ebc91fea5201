// photo backup: the root's schedule follows the local backups of the active NAS, also
// across a rebuilt NAS client, and the background task runs the due ones.

#include <gtest/gtest.h>

#include "app/app_graph_nas_test_fixture.h"
#include "core/api/token_store.h"
#include "core/network/connection_manager.h"
#include "fakes/data_plane_routes.h"
#include "fakes/file_api_routes.h"
#include "fakes/phone_backup_routes.h"
#include "fakes/upload_routes.h"
#include "features/phone_backup/phone_backup_stores.h"
#include "features/phone_backup/phone_folder_source.h"

namespace lk {
namespace {

namespace fk = fakes;

// Runs the graph's backup schedule and its due-backup run against fake NASes. The fixture gives a
// NAS one folder backup "a", signs its user in, adds "a" to the local set and configures the
// connection last, so each test starts with that backup known on both sides. One test moves to a
// second NAS and watches the applied schedule change; the other judges the runs by the requests
// the NAS received. prepare must come before signIn for the same NAS, since it records the user
// that signIn looks up.
class AppGraphPhoneBackupTest : public test::AppGraphNasFixture {
protected:
  AppGraphPhoneBackupTest() : AppGraphNasFixture("nas-backup-1") {}

  void SetUp() override {
    prepare(*nas_, true);
    signIn(*nas_);
    // Added once for the graph. The second NAS in the rebuild test also names its backup "a", so
    // it counts as local there without another add.
    run(graph_->phoneBackup().phoneBackupLocalSet()->add({QStringLiteral("a")}));
    run(graph_->connectionManager().configure(profile()));
  }
  // A NAS holding backup "a" of the signed-in user, Wi-Fi only or not.
  void prepare(fk::FakeNas& nas, bool wifiOnly) {
    fk::installFileApiRoutes(nas);
    fk::installUploadRoutes(nas);
    fk::installPhoneBackupRoutes(nas);
    fk::installDataPlaneRoutes(nas);
    const std::string user = nas.addUser("owner@example.test", "Owner", "owner").id;
    // Keyed by the NAS object's address. signIn reads it with operator[], which would insert an
    // empty user id for a NAS that was not prepared.
    users_[&nas] = user;
    nas.withState([](fk::NasState& s) {
      fk::NasDrive drive;
      drive.id = "drive-1";
      drive.name = "Main drive";
      drive.totalBytes = 1000 * 1000;
      s.drives = {drive};
    });
    fk::FakeEntry target;
    target.id = "tf-a";
    target.name = "Invoices";
    target.parentId = fk::kDefaultRootId;
    target.isDir = true;
    fk::putEntry(nas, target);
    nlohmann::ordered_json record = fk::phoneBackupRecord("a", user, "folder");
    record["source_id"] = FakePhoneFolderSource::kFolderId;
    record["wifi_only"] = wifiOnly;
    fk::PhoneBackupState& st = fk::phoneBackups(nas);
    // Held until the function returns, so the push onto the fake's job list is covered.
    std::lock_guard lock(st.mutex);
    fk::PhoneBackupJob job;
    job.record = record;
    st.jobs.push_back(std::move(job));
  }
  void signIn(fk::FakeNas& nas) {
    const auto pair = nas.signIn(users_[&nas]);
    run(graph_->nasTokenStore()->save(QString::fromStdString(nas.deviceId()), QString::fromStdString(pair.accessToken),
                                      QString::fromStdString(pair.refreshToken)));
  }
  // Empty until a schedule has been applied. An empty optional never equals a string, so the waits
  // below keep polling until then.
  std::optional<QString> applied() { return graph_->phoneBackup().phoneBackupSchedule().lastApplied(); }

  std::map<const fk::FakeNas*, std::string> users_;
};

TEST_F(AppGraphPhoneBackupTest, TheScheduleFollowsTheActiveNasAcrossAClientRebuild) {
  // Called once only: the second registration below has to follow from the change of NAS by
  // itself.
  graph_->seams().syncBackupSchedule();
  EXPECT_TRUE(test::waitUntil([&] { return applied() == QStringLiteral("register unmetered=true"); }));

  // Another NAS becomes the active one: a new client, a new list, a new registration.
  fk::FakeNas::Options options;
  // A device id of its own gives this NAS a separate token entry. Its backup is not Wi-Fi only, so
  // the expected text turns from unmetered=true to unmetered=false.
  options.deviceId = "nas-backup-2";
  fk::FakeNas other(options);
  prepare(other, false);
  signIn(other);
  ConnectionProfile next;
  next.deviceId = QStringLiteral("nas-backup-2");
  next.lan.ips = {QString::fromStdString(other.server().host())};
  next.lan.port = other.port();
  run(graph_->connectionManager().configure(next));
  EXPECT_TRUE(test::waitUntil([&] { return applied() == QStringLiteral("register unmetered=false"); }));
  EXPECT_GE(other.server().requestCount("GET", "/api/v1/phone-backups"), 1);
  // The graph is a fixture member and would outlive the local fake NAS, so it is ended here,
  // before that NAS is destroyed at the end of the test.
  graph_.reset();
  test::drainEvents();
}

TEST_F(AppGraphPhoneBackupTest, TheBackgroundTaskRunsTheDueBackupsAndTheOnOpenCheckNone) {
  run(graph_->seams().backupOnResume());
  graph_->seams().backupOnAuthenticated(AppLifecycleState::resumed);
  test::drainEvents();
  EXPECT_EQ(nas_->server().requestCount("POST", "/api/v1/phone-backups/a/check"), 0);  // never eligible here

  // The link check of a test run answers `other`: a Wi-Fi-only backup waits.
  run(graph_->seams().runAllDueBackups());
  // A waiting backup is still read once and has its state written once; only the check is left
  // out.
  EXPECT_EQ(nas_->server().requestCount("GET", "/api/v1/phone-backups/a"), 1);
  EXPECT_EQ(nas_->server().requestCount("POST", "/api/v1/phone-backups/a/check"), 0);
  EXPECT_EQ(nas_->server().requestCount("PUT", "/api/v1/phone-backups/a/state"), 1);

  {
    // The inner block gives the mutex back before the next run, whose requests would stall if a
    // handler needed it.
    std::lock_guard lock(fk::phoneBackups(*nas_).mutex);
    fk::phoneBackups(*nas_).job("a")->record["wifi_only"] = false;
  }
  run(graph_->seams().runAllDueBackups());
  // Counts run from the start of the test: it was 0 after the first run, so this 1 belongs to the
  // second.
  EXPECT_EQ(nas_->server().requestCount("POST", "/api/v1/phone-backups/a/check"), 1);
}

}  // namespace
}  // namespace lk
