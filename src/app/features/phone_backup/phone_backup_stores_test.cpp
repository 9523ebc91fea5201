/*
 * Checks the two stores against an in-memory secure storage, comparing the exact text they leave
 * under each key as well as what they read back. The first tests go through a shared fixture: they
 * plant raw values in the storage map, run one store task to its end and look at the map again.
 * Later ones make writes fail on purpose and count storage calls. The last builds a whole backup
 * module with a ledger file and runs the identity guard over it, to see which data a change of
 * user removes.
 */
#include "features/phone_backup/phone_backup_stores.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTime>

#include <gtest/gtest.h>

#include "core/identity/local_identity_guard.h"
#include "core/identity/user_namespace.h"
#include "core/storage/memory_secure_storage.h"
#include "features/phone_backup/backup_checksum_ledger.h"
#include "features/phone_backup/phone_backup_module.h"
#include "support/test_support.h"

namespace lk {
namespace {

const QString kIds = QString::fromLatin1(PhoneBackupLocalSet::kKey);

class PhoneBackupStoresTest : public ::testing::Test {
protected:
  // Declared before both stores because their initialisers use it: members are built in order of
  // declaration.
  std::shared_ptr<MemorySecureStorage> storage = std::make_shared<MemorySecureStorage>();
  PhoneBackupLocalSet localSet{storage};
  PhoneBackupRunStore runStore{storage};
};

TEST_F(PhoneBackupStoresTest, LocalSetReadsOnlyArraysOfStringsAndWritesTheWholeList) {
  // One row per stored value. "ids" is what a read gives before any change, and "written" is the
  // text expected under the key at the end, with nullopt for no key at all.
  struct Case {
    const char* name;
    std::optional<QString> stored;
    std::function<QCoro::Task<void>(PhoneBackupLocalSet&)> change;  // none: only read
    QStringList ids;                                                // read before the change
    std::optional<QString> written;
  };
  // The factories copy their argument into the returned lambda, since it runs in the loop below,
  // long after the factory's own parameter is gone.
  const auto add = [](QStringList ids) { return [ids](PhoneBackupLocalSet& set) { return set.add(ids); }; };
  const auto remove = [](QString id) { return [id](PhoneBackupLocalSet& set) { return set.remove(id); }; };
  // Rows with an empty change only read, and there "written" equals "stored": reading a bad value
  // gives no ids but must not repair or delete the text. The "add to a bad value" row shows that
  // the next write is what replaces it.
  const std::vector<Case> cases = {
      {"absent", std::nullopt, {}, {}, std::nullopt},
      {"not json", QStringLiteral("b,c"), {}, {}, QStringLiteral("b,c")},
      {"numbers", QStringLiteral("[1,2]"), {}, {}, QStringLiteral("[1,2]")},
      {"mixed", QStringLiteral(R"(["a",2])"), {}, {}, QStringLiteral(R"(["a",2])")},
      {"object", QStringLiteral(R"({"a":"b"})"), {}, {}, QStringLiteral(R"({"a":"b"})")},
      {"add keeps present first",
       QStringLiteral(R"(["b","c"])"),
       add({"a", "b", "a"}),
       {"b", "c"},
       QStringLiteral(R"(["b","c","a"])")},
      {"add to a bad value starts over", QStringLiteral("[1]"), add({"x"}), {}, QStringLiteral(R"(["x"])")},
      {"remove present", QStringLiteral(R"(["b","c"])"), remove("b"), {"b", "c"}, QStringLiteral(R"(["c"])")},
      {"remove when absent writes []", std::nullopt, remove("b"), {}, QStringLiteral("[]")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The loop shares one fixture, so each row has to start without what the row before it wrote.
    storage->values().clear();
    if (c.stored) storage->values()[kIds] = *c.stored;
    EXPECT_EQ(test::runTask(localSet.ids()), c.ids);
    if (c.change) test::runTask(c.change(localSet));
    // Asks contains() first, because value() alone would give an empty string for an absent key
    // and hide the difference.
    EXPECT_EQ(storage->values().contains(kIds) ? std::optional<QString>(storage->values().value(kIds)) : std::nullopt,
              c.written);
  }
  storage->values()[kIds] = QStringLiteral(R"(["a"])");
  test::runTask(localSet.clear());
  EXPECT_FALSE(storage->values().contains(kIds));
}

TEST_F(PhoneBackupStoresTest, ReviewListsReadStrictlyAndWriteTheirKeysInOrder) {
  const QString key = QStringLiteral("phone_backup_review_job-1");
  // The first size, 5000000000, is above the 32-bit limit of 4294967295, so it survives only if it
  // stays a 64-bit integer on the way out and back. The second item covers size zero and no
  // thumbnail.
  const QList<ReviewItem> items = {
      {QStringLiteral("k1"), QStringLiteral("IMG_1.HEIC"), 5000000000LL, QStringLiteral("asset-1")},
      {QStringLiteral("folder:f:/a.txt"), QStringLiteral("a.txt"), 0, std::nullopt}};
  test::runTask(runStore.savePendingReview(QStringLiteral("job-1"), items));
  // Compares the text itself, so a change in key order or spacing, or a null thumbnail left out,
  // fails here even if the list would still read back equal.
  EXPECT_EQ(
      storage->values().value(key),
      QStringLiteral(R"([{"item_key":"k1","name":"IMG_1.HEIC","size_bytes":5000000000,)"
                     R"("thumbnail_asset_id":"asset-1"},)"
                     R"({"item_key":"folder:f:/a.txt","name":"a.txt","size_bytes":0,"thumbnail_asset_id":null}])"));
  EXPECT_EQ(test::runTask(runStore.pendingReview(QStringLiteral("job-1"))), items);

  // Saving an empty list must overwrite the two items rather than leave them or drop the key.
  test::runTask(runStore.savePendingReview(QStringLiteral("job-1"), {}));
  EXPECT_EQ(storage->values().value(key), QStringLiteral("[]"));
  EXPECT_TRUE(test::runTask(runStore.pendingReview(QStringLiteral("job-1"))).isEmpty());

  // Put first in most of the arrays below. The empty result then proves that one bad element
  // discards the good one before it, not merely itself.
  const QString good = QStringLiteral(R"({"item_key":"k","name":"n","size_bytes":1,"thumbnail_asset_id":null})");
  const QString unreadable[] = {
      QStringLiteral("not json"),
      QStringLiteral(R"({"item_key":"k"})"),
      QStringLiteral("[%1,%2]").arg(good, QStringLiteral(R"({"item_key":"k","name":"n"})")),  // no size_bytes
      QStringLiteral("[%1,%2]").arg(good, QStringLiteral(R"({"item_key":"k","name":"n","size_bytes":1.5})")),
      QStringLiteral("[%1,%2]").arg(good, QStringLiteral(R"({"item_key":"k","name":"n","size_bytes":"1"})")),
      QStringLiteral("[%1,%2]").arg(good, QStringLiteral(R"({"item_key":3,"name":"n","size_bytes":1})")),
      QStringLiteral("[%1,%2]").arg(good, QStringLiteral(R"({"item_key":"k","name":"n","size_bytes":1,)"
                                                         R"("thumbnail_asset_id":7})")),
      QStringLiteral("[%1,7]").arg(good),
  };
  for (const QString& stored : unreadable) {
    SCOPED_TRACE(stored.toStdString());
    storage->values()[key] = stored;
    EXPECT_TRUE(test::runTask(runStore.pendingReview(QStringLiteral("job-1"))).isEmpty());
  }
  // The counterpart to the bad rows: thumbnail_asset_id is the one key that may be missing without
  // emptying the list.
  storage->values()[key] = QStringLiteral(R"([{"item_key":"k","name":"n","size_bytes":1}])");
  EXPECT_EQ(test::runTask(runStore.pendingReview(QStringLiteral("job-1"))).size(), 1);  // absent reads as null

  test::runTask(runStore.clearPendingReview(QStringLiteral("job-1")));
  EXPECT_FALSE(storage->values().contains(key));
}

TEST_F(PhoneBackupStoresTest, ClearAllDeletesOnlyReviewKeysOneAfterAnother) {
  // Two keys to delete and three to keep. "phone_backup_reviews" is the near miss: it shares all
  // of the prefix but the final underscore.
  storage->values() = {{QStringLiteral("phone_backup_review_1"), QStringLiteral("[]")},
                       {QStringLiteral("phone_backup_review_2"), QStringLiteral("[]")},
                       {kIds, QStringLiteral(R"(["1"])")},
                       {QStringLiteral("phone_backup_reviews"), QStringLiteral("x")},
                       {QStringLiteral("other"), QStringLiteral("y")}};
  test::runTask(runStore.clearAll());
  EXPECT_EQ(storage->values().keys(),
            QStringList({QStringLiteral("other"), kIds, QStringLiteral("phone_backup_reviews")}));
  // One read of everything and two removals, so the keys that stay were not even offered for
  // deletion.
  EXPECT_EQ(storage->calls(MemorySecureStorage::kReadAll), 1);
  EXPECT_EQ(storage->calls(MemorySecureStorage::kRemove), 2);
}

TEST_F(PhoneBackupStoresTest, ARefusedWriteReachesTheCaller) {
  // Only writes are made to fail. The read inside add and remove still succeeds and finds nothing,
  // so the error caught here comes from the write that follows; remove gets that far although the
  // id was not in the list.
  storage->failWith(secure_storage_status::kFailed, MemorySecureStorage::kWrite);
  EXPECT_THROW(test::runTask(localSet.add({QStringLiteral("a")})), SecureStorageError);
  EXPECT_THROW(test::runTask(localSet.remove(QStringLiteral("a"))), SecureStorageError);
  EXPECT_THROW(test::runTask(runStore.savePendingReview(QStringLiteral("1"), {})), SecureStorageError);
}

// The module's stores as the identity guard wipes them when another user signs in:
// the local set, every review list and the ledger file go; nothing else does.
TEST(PhoneBackupWipe, AnOwnerChangeWipesTheLocalSetTheReviewsAndTheLedgerFile) {
  QTemporaryDir dir;
  const QString folder = dir.path();
  auto storage = std::make_shared<MemorySecureStorage>();
  // The module and the guard further down share this storage object, so the guard acts on the very
  // entries the module's stores write.
  PhoneBackupModule module(PhoneBackupDeps{.storage = storage, .applicationSupportDir = [folder] { return folder; }});
  const QDateTime time(QDate(2024, 3, 5), QTime(14, 7, 9), Qt::LocalTime);
  test::runTask(module.phoneBackupLocalSet()->add({QStringLiteral("job-1")}));
  test::runTask(module.phoneBackupRunStore()->savePendingReview(QStringLiteral("job-1"), {}));
  test::runTask(module.phoneBackupRunStore()->savePendingReview(QStringLiteral("job-2"), {}));
  test::runTask(module.backupChecksumLedger()->put(QStringLiteral("A"), BackupPartKind::still, time, "x"));
  // The ledger has to be on disk before the check below; otherwise the file's absence at the end
  // would prove nothing about the wipe.
  test::runTask(module.backupChecksumLedger()->flush());
  const QString ledgerFile = QDir(folder).filePath(QStringLiteral("backup_checksum_ledger.json"));
  ASSERT_TRUE(QFile::exists(ledgerFile));
  // The recorded owner differs from the user passed to ensure(), and this mismatch is what sets
  // off the wipe. The theme entry has nothing to do with the backup and shows that unrelated
  // settings stay.
  storage->values()[QString::fromLatin1(LocalIdentityGuard::kOwnerKey)] = QStringLiteral("first-user");
  storage->values()[QStringLiteral("theme_mode")] = QStringLiteral("dark");

  LocalIdentityWipeTargets targets;
  // The module's steps must be put into the targets before these are moved into the guard's list
  // of steps.
  setPhoneBackupWipeSteps(targets, module.wipeStores());
  test::VirtualTimerSource timers;
  UserNamespace ns(folder);
  LocalIdentityGuard::Deps deps;
  deps.storage = storage;
  // The guard is handed plain pointers to the timers and the namespace. Both are declared before
  // it and so are destroyed after it.
  deps.timers = &timers;
  deps.userNamespace = &ns;
  deps.wipeSteps = localIdentityWipeSteps(std::move(targets));
  LocalIdentityGuard guard(std::move(deps));
  test::runTask(guard.ensure(QStringLiteral("second-user")));

  EXPECT_FALSE(QFile::exists(ledgerFile));
  // The same ledger object must have forgotten the entry as well: a deleted file alone would not
  // show that a copy in memory is gone.
  EXPECT_EQ(test::runTask(module.backupChecksumLedger()->get(QStringLiteral("A"), BackupPartKind::still, time)),
            std::nullopt);
  // No local set and neither review list is left. The owner key is still present after the wipe.
  EXPECT_EQ(storage->values().keys(),
            QStringList({QString::fromLatin1(LocalIdentityGuard::kOwnerKey), QStringLiteral("theme_mode")}));
  EXPECT_EQ(storage->values().value(QStringLiteral("theme_mode")), QStringLiteral("dark"));
}

}  // namespace
}  // namespace lk
