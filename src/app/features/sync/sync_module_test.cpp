/*
 * Tests the sync module as one object that hands out the pair store, the throttle store, the
 * repository and the enrolment controller. A sign-in runs the identity guard with the module's
 * clearing step among its wipe steps, so a change of user reaches the pair store and its files. A
 * second module over the same folder plays a later run of the application.
 */
#include "features/sync/sync_module.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "core/api/api_exception.h"
#include "core/identity/local_identity_guard.h"
#include "core/identity/user_namespace.h"
#include "core/storage/memory_secure_storage.h"
#include "features/sync/sync_enrollment_controller.h"
#include "features/sync/sync_pair_store.h"
#include "features/sync/sync_repository.h"
#include "features/sync/sync_throttle_store.h"
#include "support/test_support.h"

namespace lk {
namespace {

class SyncModuleTest : public ::testing::Test {
protected:
  std::unique_ptr<SyncModule> makeModule() {
    return std::make_unique<SyncModule>(SyncDeps{.appSupportDir = dir.path(), .storage = storage, .timers = &timers});
  }
  // One sign-in through the identity guard, with the sync pairs as its only store.
  void signIn(SyncModule& module, const QString& uid) {
    LocalIdentityWipeTargets targets;
    targets.clearSyncPairs = module.clearSyncPairsStep();
    LocalIdentityGuard::Deps deps;
    deps.storage = storage;
    deps.timers = &timers;
    deps.userNamespace = &ns;
    deps.wipeSteps = localIdentityWipeSteps(std::move(targets));
    deps.log = [](const LogEntry&) {};
    // The guard lives for one call, so what it knows of the previous user has to come from what
    // the fixture keeps between calls, such as storage and ns.
    LocalIdentityGuard guard(std::move(deps));
    test::runTask(guard.ensure(uid));
  }
  QStringList syncFiles() const { return QDir(dir.path()).entryList({"sync_*.json"}, QDir::Files | QDir::Hidden); }
  // Two puts stay below the 25 changes that make the store write by itself, so the flush is what
  // creates sync_pairs.json; baselines are written at once. The folder then holds 1 + 2 = 3 sync
  // files, the number the tests count on.
  QCoro::Task<void> addPairs(FileSyncPairStore& store) {
    for (const char* id : {"pair-1", "pair-2"}) {
      SyncPair pair;
      pair.id = QString::fromLatin1(id);
      co_await store.put(pair);
      Baseline baseline;
      baseline.insert("a.txt", LocalIndexEntry{.path = "a.txt", .size = 1});
      co_await store.putBaseline(pair.id, baseline);
    }
    co_await store.flush();
  }

  test::VirtualTimerSource timers;
  test::TempDir dir;
  UserNamespace ns{dir.path()};
  std::shared_ptr<MemorySecureStorage> storage = std::make_shared<MemorySecureStorage>();
};

TEST_F(SyncModuleTest, AnOwnerChangeLeavesNoPairsAndNoBaselines) {
  auto module = makeModule();
  signIn(*module, "alice");
  test::runTask(addPairs(module->syncPairStore()));
  ASSERT_EQ(syncFiles().size(), 3);

  // The same user again keeps them.
  signIn(*module, "alice");
  EXPECT_EQ(test::runTask(module->syncPairStore().pairs()).size(), 2);
  EXPECT_EQ(syncFiles().size(), 3);

  signIn(*module, "bob");
  EXPECT_TRUE(test::runTask(module->syncPairStore().pairs()).isEmpty());
  // The pairs file stays: clearAll counts two removals, and its flush writes an empty map over the
  // old content.
  EXPECT_EQ(syncFiles(), QStringList{"sync_pairs.json"});
  // A later run of the application reads no pairs either.
  auto later = makeModule();
  EXPECT_TRUE(test::runTask(later->syncPairStore().pairs()).isEmpty());
}

TEST_F(SyncModuleTest, TheStepDoesNothingOnceTheModuleIsGone) {
  auto module = makeModule();
  test::runTask(addPairs(module->syncPairStore()));
  auto step = module->clearSyncPairsStep();
  // The store goes with the module while the step lives on. The three files counted below show
  // that a step run this late deletes nothing.
  module.reset();
  test::runTask(step());
  EXPECT_EQ(syncFiles().size(), 3);
}

TEST_F(SyncModuleTest, TheThrottleLivesInSecureStorage) {
  auto module = makeModule();
  test::runTask(module->syncThrottleStore().write({5, 6}));
  EXPECT_EQ(storage->values().value("sync_throttle"), R"({"uploadKBps":5,"downloadKBps":6})");
}

TEST_F(SyncModuleTest, TheSyncApiAsksForTheClientAtEachCall) {
  int asked = 0;
  SyncModule module(SyncDeps{
      .appSupportDir = dir.path(), .storage = storage, .timers = &timers, .files = nullptr, .mainClient = [&asked] {
        ++asked;
        return std::shared_ptr<HttpClient>();
      }});
  EXPECT_EQ(module.syncRepository(), module.syncRepository());
  // The enrolment loads on first use; without a client it fails as not connected.
  SyncEnrollmentController& enrollment = module.syncEnrollmentController();
  ASSERT_TRUE(test::waitUntil([&] { return !enrollment.state().isLoading; }));
  EXPECT_EQ(enrollment.state().errorCode, QStringLiteral("RUNTIME_NOT_CONNECTED"));
  EXPECT_THROW(test::runTask(module.syncRepository()->folders()), ApiException);
  // One request comes from the enrolment load and one from folders(): the empty client of the
  // first is not kept, and fetching the repository itself asks for nothing.
  EXPECT_EQ(asked, 2);
}

}  // namespace
}  // namespace lk
