/*
 * Runs the owner check, the wipe and the namespace bootstrap against fake stores on a virtual
 * clock, so the 2 s limits are measured exactly without real waiting. Each fake store notes its
 * name, its start time and the owner recorded at that moment, then succeeds, throws or waits on a
 * latch. The fixture's ensure() drives one sign-in to its end by draining events and jumping to
 * the next timer; a bootstrap held by the latch can still be running afterwards. Tests then
 * compare the notes, the log lines, the stored owner and whether the per-user root is available.
 */
#include "core/identity/local_identity_guard.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <vector>

#include "core/bugreport/log_entry.h"
#include "core/identity/user_namespace.h"
#include "core/identity/users_registry.h"
#include "core/storage/memory_secure_storage.h"
#include "core/storage/refusal_remembering_storage.h"
#include "core/utils/pending.h"
#include "support/test_support.h"

namespace lk {
namespace {

// The storage key the guard reads and writes, used here to plant an owner and to look at the
// result.
const QString kOwner = QString::fromLatin1(LocalIdentityGuard::kOwnerKey);

// Something a fake store waits on until the test opens it; close() makes a new one.
struct Latch {
  std::shared_ptr<Pending<>> opened = Pending<>::create();
  Pending<>& wait() { return *opened; }
  void release() { opened->set(); }
  // Call release() first: a coroutine still waiting on the old object can no longer be reached
  // through this latch.
  void close() { opened = Pending<>::create(); }
};

// How a fake store behaves when the guard runs it.
enum class Fault { none, hang, throwNow, throwLater, ownerGone };

// The names of the wipe targets, in the order the guard must run them.
const std::vector<QString> kWipeOrder = {
    "account card", "connection cache", "active tokens",  "all nas tokens",   "revocations",    "tombstones",
    "sync pairs",   "backup ledger",    "backup reviews", "local backup set", "purge sessions", "configure",
};

// Members are shared by all guards a test makes, so a second ensure() sees the storage, registry
// and clock as the first one left them.
class LocalIdentityGuardTest : public ::testing::Test {
protected:
  void TearDown() override {
    // Lets every held coroutine finish, so nothing outlives the fixture.
    hold.release();
    storage->release();
    test::drainEvents();
  }

  // A fake store: records that it ran and when, then behaves as told.
  QCoro::Task<void> fakeStore(QString name) {
    ran.push_back(name);
    startedAt.push_back(timers.monotonicMs());
    // Read at the start of the step, so a test can prove that the old owner was still recorded
    // while the wipe ran.
    ownerWhenRun.push_back(storage->values().value(kOwner));
    const Fault fault = faults.value(name, Fault::none);
    // The message looks like a secret on purpose: the exact log comparison fails if more than the
    // error's type name is logged.
    if (fault == Fault::throwNow) throw SecureStorageError(secure_storage_status::kFailed, "token abc.def.ghi leaked");
    if (fault == Fault::ownerGone) throw OwnerGone{};
    // Both faults wait on the latch and so overrun the limit; they differ only after the release,
    // when one returns and the other throws.
    if (fault == Fault::hang || fault == Fault::throwLater) co_await hold.wait();
    if (fault == Fault::throwLater) throw std::runtime_error("later failure with a secret");
  }
  LocalIdentityGuard::Step step(const QString& name) {
    // Nothing runs until the guard calls the step, so the notes show when each store was really
    // reached.
    return [this, name] { return fakeStore(name); };
  }

  LocalIdentityGuard::Deps deps() {
    LocalIdentityWipeTargets t;
    t.clearCachedAccountCard = step("account card");
    t.clearConnectionCache = step("connection cache");
    t.clearActiveTokens = step("active tokens");
    t.clearAllNasTokens = step("all nas tokens");
    t.clearPendingRevocations = step("revocations");
    t.clearTombstoneNotices = step("tombstones");
    t.clearSyncPairs = step("sync pairs");
    t.clearBackupLedger = step("backup ledger");
    t.clearBackupReviews = step("backup reviews");
    t.clearLocalBackupSet = step("local backup set");
    // Not a coroutine and with no start time noted: it shares the last wipe step with configure,
    // so a full wipe gives 12 names in ran but 11 entries in startedAt.
    t.purgeAllSessions = [this] { ran.push_back("purge sessions"); };
    t.configureWithoutProfile = step("configure");

    LocalIdentityGuard::Deps d;
    // Lets a test put a wrapper between the guard and the in-memory storage while still inspecting
    // the latter.
    d.storage = guardStorage ? guardStorage : storage;
    d.timers = &timers;
    d.userNamespace = &ns;
    d.wipeSteps = localIdentityWipeSteps(std::move(t));
    d.migrateOfflineNamespace = [this](QString uid, std::optional<QString> previous) { return migrate(uid, previous); };
    d.registry = &registry;
    d.cancelMandateForOwner = [this](QString uid) { return cancelMandate(uid); };
    // Flattened to component|level|message so that a test can compare a whole entry as one string.
    d.log = [this](const LogEntry& e) { logs.push_back(e.component() + '|' + e.level() + '|' + e.message()); };
    return d;
  }

  QCoro::Task<void> migrate(QString uid, std::optional<QString> previous) {
    // Noted before any fault, so a failed or stuck migration still shows that it was tried and
    // with which previous owner.
    bootstrap.push_back("migrate " + uid + " from " + previous.value_or("none"));
    if (migrationFault == Fault::hang || migrationFault == Fault::throwLater) co_await hold.wait();
    if (migrationFault != Fault::none && migrationFault != Fault::hang) throw std::runtime_error("migration");
  }
  QCoro::Task<void> cancelMandate(QString uid) {
    bootstrap.push_back("mandate " + uid);
    co_return;
  }

  // Runs ensure on virtual time, moving the clock only when everything waits.
  void ensure(std::optional<QString> uid) {
    // The guard is gone when this helper returns; a bootstrap still running lives on through its
    // own share of the dependencies.
    LocalIdentityGuard guard(deps());
    test::Started<void> run(guard.ensure(std::move(uid)));
    // The bound turns a run that never completes into a failed assertion instead of an endless
    // loop.
    for (int i = 0; i < 100 && !run.done(); ++i) {
      test::drainEvents();
      if (!run.done()) timers.advanceToNext();
    }
    ASSERT_TRUE(run.done());
    run.result();
  }

  // The per-user root once everything settled, or none while it still waits.
  std::optional<QString> rootNow() {
    test::Started<QString> root(ns.currentAppSupportRoot());
    test::drainEvents();
    if (!root.done()) return std::nullopt;
    return root.result();
  }

  test::VirtualTimerSource timers;
  test::TempDir dir;
  // Built from dir, and registry from ns and timers, so the order of these declarations matters.
  UserNamespace ns{dir.path()};
  UsersRegistry registry{ns, timers};
  std::shared_ptr<MemorySecureStorage> storage = std::make_shared<MemorySecureStorage>();
  std::shared_ptr<SecureStorage> guardStorage;  // set: used instead of storage
  QHash<QString, Fault> faults;
  Fault migrationFault = Fault::none;
  Latch hold;
  std::vector<QString> ran;
  std::vector<qint64> startedAt;
  std::vector<QString> ownerWhenRun;
  std::vector<QString> bootstrap;
  std::vector<QString> logs;
};

TEST_F(LocalIdentityGuardTest, FirstSignInRecordsTheOwnerAndBootstrapsWithoutWiping) {
  ensure("alice");

  EXPECT_TRUE(ran.empty());
  EXPECT_EQ(storage->values().value(kOwner), "alice");
  EXPECT_EQ(ns.currentUid(), "alice");
  EXPECT_EQ(bootstrap, (std::vector<QString>{"migrate alice from none", "mandate alice"}));
  const auto entries = registry.all();
  ASSERT_EQ(entries.size(), 1);
  EXPECT_EQ(entries.value(UserNamespace::slugFor("alice")).value("uid").toString(), "alice");
  EXPECT_EQ(rootNow(), ns.dirForUid("alice"));
  EXPECT_TRUE(logs.empty());
  // A step that ends early must cancel its limit timer; a leftover here would later fire for
  // nothing.
  EXPECT_EQ(timers.pendingCount(), 0);
}

TEST_F(LocalIdentityGuardTest, SameUserAgainWipesNothingAndRefreshesTheRegistry) {
  storage->values().insert(kOwner, "alice");
  ensure("alice");
  // Holds lastSeenAt after the first run, to compare with the same field after the second.
  const QString firstSeen = registry.all().value(UserNamespace::slugFor("alice")).value("lastSeenAt").toString();
  // Without moving the clock both sign-ins would carry the same time and the refresh could not be
  // seen.
  timers.advance(60'000);
  ensure("alice");

  EXPECT_TRUE(ran.empty());
  // The owner already matches, so the guard returns before writing; planting the value directly is
  // not counted as a call.
  EXPECT_EQ(storage->calls(MemorySecureStorage::kWrite), 0);
  EXPECT_EQ(bootstrap.back(), "mandate alice");
  EXPECT_EQ(bootstrap.front(), "migrate alice from alice");
  const QString lastSeen = registry.all().value(UserNamespace::slugFor("alice")).value("lastSeenAt").toString();
  EXPECT_NE(lastSeen, firstSeen);
}

TEST_F(LocalIdentityGuardTest, AnotherUserWipesEveryStoreInOrderBeforeTheOwnerChanges) {
  storage->values().insert(kOwner, "alice");
  ensure("bob");

  EXPECT_EQ(ran, kWipeOrder);
  // The owner is rewritten only after the last step.
  for (const QString& owner : ownerWhenRun) EXPECT_EQ(owner, "alice");
  EXPECT_EQ(storage->values().value(kOwner), "bob");
  EXPECT_EQ(ns.currentUid(), "bob");
  // The bootstrap gets the owner read before the wipe, not the one recorded after it.
  EXPECT_EQ(bootstrap.front(), "migrate bob from alice");
  EXPECT_EQ(rootNow(), ns.dirForUid("bob"));
  // No time passed: every step completed at once.
  for (qint64 t : startedAt) EXPECT_EQ(t, 0);
  EXPECT_TRUE(logs.empty());
}

TEST_F(LocalIdentityGuardTest, FailingStepsAreLimitedLoggedByTypeAndSkipped) {
  struct Case {
    Fault fault;
    qint64 delayOfNextStep;
    const char* logged;
  };
  // The faulty store is third in the order. Those that wait cost the full limit, and those that
  // throw at once cost no time.
  const Case cases[] = {
      {Fault::hang, 2000, "wipe step 3 of 11 timed out"},
      {Fault::throwNow, 0, "wipe step 3 of 11 failed: SecureStorageError"},
      {Fault::throwLater, 2000, "wipe step 3 of 11 timed out"},
      {Fault::ownerGone, 0, "wipe step 3 of 11 failed: owner gone"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.fault));
    // The case before left "bob" as owner, and without a change of owner no wipe would run.
    storage->values().insert(kOwner, "alice");
    ran.clear();
    startedAt.clear();
    logs.clear();
    faults = {{"active tokens", c.fault}};
    // The clock runs on between cases: the first ends at 2000, where the second starts, so times
    // are compared as differences.
    const qint64 start = timers.monotonicMs();

    ensure("bob");

    EXPECT_EQ(ran, kWipeOrder);
    ASSERT_EQ(startedAt.size(), 11u);
    EXPECT_EQ(startedAt[2], start);
    // Exactly the limit, and only for the step after the stuck one.
    EXPECT_EQ(startedAt[3] - startedAt[2], c.delayOfNextStep);
    // Steps 4 to 11 start at the same moment, so one stuck store delays the rest once and not once
    // per step.
    EXPECT_EQ(startedAt[10], startedAt[3]);
    EXPECT_EQ(storage->values().value(kOwner), "bob");
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0], QString("identity|warn|") + c.logged);
    EXPECT_EQ(timers.pendingCount(), 0);
    // Lets the stuck store finish, then gives the next case a closed latch to wait on.
    hold.release();
    hold.close();
  }
}

TEST_F(LocalIdentityGuardTest, OwnerThatCannotBeReadOpensTheGateAndChangesNothing) {
  for (const bool hangs : {true, false}) {
    SCOPED_TRACE(hangs);
    // Fresh storage for each round, so that neither the held read nor the call counts carry over.
    storage = std::make_shared<MemorySecureStorage>();
    storage->values().insert(kOwner, "alice");
    if (hangs) {
      storage->hold(MemorySecureStorage::kRead, kOwner);
    } else {
      storage->failWith(secure_storage_status::kFailed, MemorySecureStorage::kRead);
    }
    bootstrap.clear();
    logs.clear();
    const qint64 start = timers.monotonicMs();

    ensure("bob");

    // A read that hangs costs the full limit, while one that fails is given up at once.
    EXPECT_EQ(timers.monotonicMs() - start, hangs ? 2000 : 0);
    EXPECT_TRUE(ran.empty());
    // An unreadable owner is not the same as none: the bootstrap would need to know the previous
    // owner, so it is not started.
    EXPECT_TRUE(bootstrap.empty());
    EXPECT_TRUE(registry.all().isEmpty());
    EXPECT_EQ(storage->calls(MemorySecureStorage::kWrite), 0);
    EXPECT_EQ(storage->values().value(kOwner), "alice");
    // Bound, and the per-user root no longer waits.
    EXPECT_EQ(rootNow(), ns.dirForUid("bob"));
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_TRUE(logs[0].startsWith("identity|warn|owner check skipped")) << logs[0].toStdString();
    // Lets the held read finish before the next round replaces this storage.
    storage->release();
  }
}

TEST_F(LocalIdentityGuardTest, NoUserDoesNothingAtAll) {
  ns.setCurrentUid(QString("earlier"));
  // An absent id and an empty one must take the same path.
  for (const std::optional<QString>& uid : {std::optional<QString>(), std::optional<QString>(QString())}) {
    ensure(uid);
  }
  EXPECT_EQ(ns.currentUid(), "earlier");
  // Not even the owner is read.
  EXPECT_EQ(storage->totalCalls(), 0);
  EXPECT_TRUE(bootstrap.empty());
  EXPECT_TRUE(ran.empty());
  // The root is available at once, which shows that no gate was set for the missing user.
  EXPECT_EQ(rootNow(), ns.dirForUid("earlier"));
}

TEST_F(LocalIdentityGuardTest, RefusedKeychainRecordsNothingAndWipesNothing) {
  // An owner stored by an earlier run, then the keychain refuses access.
  storage->values().insert(kOwner, "alice");
  storage->failWith(secure_storage_status::kCancelled);
  guardStorage = std::make_shared<RefusalRememberingStorage>(storage, [](const QString&) {});

  ensure("bob");

  EXPECT_TRUE(ran.empty());
  EXPECT_EQ(storage->values().value(kOwner), "alice");
  // The wrapper turns the refused read into "no value" rather than an error, so the guard takes
  // the first sign-in path: it bootstraps, wipes nothing and tries to record the owner.
  EXPECT_EQ(bootstrap.front(), "migrate bob from none");
  ASSERT_EQ(logs.size(), 1u);
  // Only the write fails, and that leaves the single warning.
  EXPECT_EQ(logs[0], "identity|warn|recording the owner failed: SecureStorageError");
}

TEST_F(LocalIdentityGuardTest, PerUserRootWaitsForTheBootstrapWhichRunsBesideTheWipe) {
  storage->values().insert(kOwner, "alice");
  // The migration is the first bootstrap step and has no time limit, so it holds up the later
  // steps and the gate until the latch opens.
  migrationFault = Fault::hang;

  ensure("bob");

  // The wipe and the owner record did not wait for the bootstrap...
  EXPECT_EQ(ran, kWipeOrder);
  EXPECT_EQ(storage->values().value(kOwner), "bob");
  // ...but per-user paths do.
  test::Started<QString> root(ns.currentAppSupportRoot());
  test::drainEvents();
  EXPECT_FALSE(root.done());
  // The registry entry comes after the migration, so it is missing until the release below.
  EXPECT_TRUE(registry.all().isEmpty());

  hold.release();
  test::drainEvents();
  ASSERT_TRUE(root.done());
  EXPECT_EQ(root.result(), ns.dirForUid("bob"));
  EXPECT_EQ(registry.all().size(), 1);
}

TEST_F(LocalIdentityGuardTest, FailedBootstrapStepsAreSkippedAndTheGateStillOpens) {
  // The first fault fails while ensure() runs, the second only after the release, when ensure()
  // has already completed.
  for (const Fault fault : {Fault::throwNow, Fault::throwLater}) {
    SCOPED_TRACE(static_cast<int>(fault));
    migrationFault = fault;
    bootstrap.clear();
    logs.clear();
    // The round before opened the latch; left open, the later failure would come at once.
    hold.close();
    // "none" in the first round and "carol" in the second, as the first sign-in recorded her.
    const QString previous = storage->values().value(kOwner, "none");

    ensure("carol");
    hold.release();
    test::drainEvents();

    // The mandate step still ran after the failed migration, and the registry entry between them
    // was written too.
    EXPECT_EQ(bootstrap, (std::vector<QString>{"migrate carol from " + previous, "mandate carol"}));
    EXPECT_EQ(registry.all().size(), 1);
    EXPECT_EQ(rootNow(), ns.dirForUid("carol"));
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0], "identity|warn|namespace bootstrap: offline migration failed: runtime_error");
  }
}

TEST_F(LocalIdentityGuardTest, LastStepWaitsForTheConnectionManager) {
  storage->values().insert(kOwner, "alice");
  faults = {{"configure", Fault::hang}};

  ensure("bob");

  // Purged first, then configured; the owner waited for the configure limit.
  EXPECT_EQ(ran.back(), "configure");
  // Both names come from step 11, so the purge is done even though the configuration never
  // finishes within the limit.
  EXPECT_EQ(ran[ran.size() - 2], "purge sessions");
  // The clock starts at 0 and the other ten steps take no time, so this is the limit of the last
  // step alone.
  EXPECT_EQ(timers.monotonicMs(), 2000);
  EXPECT_EQ(logs, (std::vector<QString>{"identity|warn|wipe step 11 of 11 timed out"}));
}

}  // namespace
}  // namespace lk
