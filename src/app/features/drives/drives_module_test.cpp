#include <gtest/gtest.h>

#include <memory>

#include "fakes/data_plane_routes.h"
#include "fakes/fake_nas.h"
#include "fakes/file_api_routes.h"
#include "features/drives/drive_groups.h"
#include "features/drives/drives_module.h"
#include "features/files/drive_browse_cache.h"
#include "features/files/files_repository.h"
#include "support/connection_manager_fixture.h"
#include "support/nas_test_client.h"

namespace lk {
namespace {

using connmgr_test::kDeviceId;

// The drives module on its own: a real connection manager routed to a fake NAS, the
// NAS's client as the main client, and the files feature's repository and browse
// cache as the deps hand them over.
class DrivesModuleTest : public connmgr_test::ConnectionManagerFixture {
protected:
  void SetUp() override {
    ConnectionManagerFixture::SetUp();
    fakes::installDataPlaneRoutes(nas_);
    fakes::installFileApiRoutes(nas_);
    nas_.withState([](fakes::NasState& s) {
      s.drives = {{.id = "d1", .name = "", .totalBytes = 1000, .usedBytes = 250, .label = "Main"},
                  {.id = "d2", .name = "", .totalBytes = 500, .usedBytes = 100, .label = "Gone", .isAvailable = false}};
    });
    fakes::addDriveRoot(nas_, "d1", "d1-root");
    fakes::putEntry(nas_, fakes::FakeEntry{.id = "f1", .name = "notes.txt", .parentId = "d1-root", .driveId = "d1"});
    const auto user = nas_.addUser("owner@example.test", "Owner", "owner");
    client_ = test::nasTestClient(nas_.baseUrl(), nas_.signIn(user.id).accessToken, timers_);
    files_ = std::make_shared<FilesRepository>([this] { return client_; }, nullptr, timers_);
    start();
    run(manager_->configure(profile(nas_)));
    module_ = std::make_unique<DrivesModule>(DrivesDeps{
        .connection = manager_.get(),
        .mainClient = [this] { return client_; },
        .sessionClient = {},
        .filesRepository = [this] { return files_; },
        .driveBrowseCache = [this] { return &cache_; },
    });
  }
  void TearDown() override {
    module_.reset();
    test::drainEvents();
    client_->close();
    ConnectionManagerFixture::TearDown();
  }

  int driveReads() { return nas_.server().requestCount("GET", "/api/v1/drives"); }
  static QString nasId() { return QString::fromLatin1(kDeviceId); }
  static bool showsTheDrive(const DriveGroupsState& state) {
    return state.hasValue && !state.isLoading && state.groups.size() == 1 && state.groups[0].drives.size() == 1 &&
           state.groups[0].drives[0].id == QStringLiteral("d1");
  }

  fakes::FakeNas nas_{connmgr_test::nasOptions()};
  std::shared_ptr<HttpClient> client_;
  std::shared_ptr<FilesRepository> files_;
  DriveBrowseCache cache_{timers_};
  std::unique_ptr<DrivesModule> module_;
};

TEST_F(DrivesModuleTest, TheGroupsReadTheConnectedNasAndPrefetchItsDrivesIntoTheFilesCache) {
  DriveGroupsController& groups = module_->driveGroups();
  run(groups.reload());

  const DriveGroupsState& state = groups.state();
  ASSERT_TRUE(showsTheDrive(state));  // the unavailable drive is left out
  const NasDriveGroup& group = state.groups[0];
  EXPECT_EQ(group.id, nasId());
  EXPECT_EQ(group.name, QStringLiteral("Home"));
  EXPECT_TRUE(group.online);
  EXPECT_TRUE(group.isActive);
  EXPECT_EQ(group.totalBytes(), 1000);
  EXPECT_EQ(driveReads(), 1);

  // The active NAS's drive is browsed through the files repository into the cache.
  ASSERT_TRUE(test::waitUntil([&] { return cache_.read(nasId(), QStringLiteral("d1")).has_value(); }));
  const CachedBrowse cached = *cache_.read(nasId(), QStringLiteral("d1"));
  ASSERT_EQ(cached.browse.files.size(), 1);
  EXPECT_EQ(cached.browse.files[0].name, QStringLiteral("notes.txt"));
}

TEST_F(DrivesModuleTest, TheGroupsFollowTheConnectionWithoutAReload) {
  DriveGroupsController& groups = module_->driveGroups();
  run(groups.reload());
  ASSERT_TRUE(showsTheDrive(groups.state()));
  const int reads = driveReads();

  // The connection loses its NAS: no group, and nothing is asked of the NAS.
  manager_->signOutReset();
  ASSERT_TRUE(test::waitUntil([&] { return !groups.state().isLoading && groups.state().groups.isEmpty(); }));
  EXPECT_TRUE(groups.state().hasValue);
  EXPECT_EQ(driveReads(), reads);

  // Routed to it again: the group and its drive come back by themselves.
  run(manager_->configure(profile(nas_)));
  ASSERT_TRUE(test::waitUntil([&] { return showsTheDrive(groups.state()); }));
  EXPECT_GT(driveReads(), reads);
  EXPECT_TRUE(groups.state().groups[0].isActive);
}

}  // namespace
}  // namespace lk
