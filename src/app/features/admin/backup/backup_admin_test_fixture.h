#pragma once

// The backup administration at the fake NAS on virtual time: the settings fixture's
// signed-in administrator, the NAS's backup routes, and a controller made over the
// same client.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "fakes/backup_admin_routes.h"
#include "features/admin/backup/backup_admin_controller.h"
#include "features/settings/settings_controller_test_fixture.h"

namespace lk::test {

class BackupAdminFixture : public SettingsControllerFixture {
protected:
  void SetUp() override {
    SettingsControllerFixture::SetUp();
    fakes::installBackupAdminRoutes(nas);
  }
  void TearDown() override {
    backup.reset();
    SettingsControllerFixture::TearDown();
  }

  // What the NAS holds, under its lock.
  template <typename F>
  void withBackups(F change) {
    fakes::BackupAdminNasState& st = fakes::backupAdminState(nas);
    std::lock_guard lock(st.mutex);
    change(st);
  }
  std::vector<fakes::SettingsCall> calls(const char* method, const std::string& path) {
    return fakes::backupAdminCalls(nas, method, path);
  }
  BackupAdminDeps backupDeps() {
    BackupAdminDeps d;
    d.repository = [this] { return repository(); };
    d.activeNasId = [this] { return activeNas; };
    return d;
  }
  // A new controller whose posted first load has run.
  BackupAdminController& loadedBackup() {
    backup = std::make_unique<BackupAdminController>(backupDeps());
    EXPECT_TRUE(waitUntil([this] { return !backup->state().isLoading; }));
    return *backup;
  }

  static const std::string kConfig;
  static const std::string kRuns;
  static const std::string kRestore;

  QString activeNas = QStringLiteral("nas-a");
  std::unique_ptr<BackupAdminController> backup;
};

inline const std::string BackupAdminFixture::kConfig = "/api/v1/admin/backup/config";
inline const std::string BackupAdminFixture::kRuns = "/api/v1/admin/backup/runs";
inline const std::string BackupAdminFixture::kRestore = "/api/v1/admin/backup/restore";

}  // namespace lk::test
