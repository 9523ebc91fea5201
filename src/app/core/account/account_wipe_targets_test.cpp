/*
 * Checks that a change of owner removes the previous user's account data from secure storage and
 * nothing unrelated. The test fills the storage through the real stores, records the old owner,
 * then runs the identity guard for another user and looks at the keys that remain.
 */
#include "core/account/account_wipe_targets.h"

#include "core/account/account_card_test_fixture.h"
#include "core/account/revocation_store.h"
#include "core/account/tombstones.h"
#include "core/identity/user_namespace.h"

namespace lk {
namespace {

struct OwnerChange : test::CardStoreFixture {
  // The directory must be declared before the namespace, which is initialised from its path.
  test::TempDir dir;
  UserNamespace ns{dir.path()};

  void ensure(const QString& newOwner) {
    LocalIdentityWipeTargets targets;
    // The revocation and tombstone stores are new objects over the same storage, so the wipe has
    // to work from what is stored, not from what the test's own instances remember.
    setAccountWipeSteps(targets, {store, std::make_shared<RevocationPendingStore>(storage),
                                  std::make_shared<SecureTombstoneNotifiedStore>(storage)});
    LocalIdentityGuard::Deps deps;
    deps.storage = storage;
    deps.timers = &timers;
    deps.userNamespace = &ns;
    deps.wipeSteps = localIdentityWipeSteps(std::move(targets));
    LocalIdentityGuard guard(std::move(deps));
    run(guard.ensure(newOwner));
  }
};

TEST_F(OwnerChange, TheNewOwnerInheritsNoAccountState) {
  // What the previous owner's run left, through the real stores.
  putCloudCard(AccountCard{});
  run(store->upsertNas(test::nasEntry("theirs"), true));
  run(store->read(false));  // a read that reaches the cloud records the owner
  RevocationPendingStore queue(storage);
  run(queue.add(QStringLiteral("theirs"), QStringLiteral("reg")));
  SecureTombstoneNotifiedStore marks(storage);
  run(marks.markNotified(QStringLiteral("theirs")));
  // Recording the old user as owner is what makes the later call a change of owner.
  storage->values()[QString::fromLatin1(LocalIdentityGuard::kOwnerKey)] = *uid;
  storage->values()[QStringLiteral("unrelated")] = QStringLiteral("kept");
  // Proves that all four keys exist beforehand; otherwise the checks for their absence could pass
  // without anything having been wiped.
  const QStringList before = storage->values().keys();
  for (const char* key :
       {"cached_account_card", "cached_account_card_owner", "pending_revocations", "tombstone_notified_theirs"})
    ASSERT_TRUE(before.contains(QString::fromLatin1(key))) << key;

  ensure(QStringLiteral("another-user"));

  const QStringList after = storage->values().keys();
  for (const QString& key : after) {
    // The prefix matches both the cached card and its owner key.
    EXPECT_FALSE(key.startsWith(QStringLiteral("cached_account_card"))) << key.toStdString();
    EXPECT_FALSE(key.startsWith(QStringLiteral("tombstone_notified_"))) << key.toStdString();
    EXPECT_NE(key, QStringLiteral("pending_revocations"));
  }
  EXPECT_EQ(storage->values().value(QStringLiteral("unrelated")), QStringLiteral("kept"));
  EXPECT_EQ(storage->values().value(QString::fromLatin1(LocalIdentityGuard::kOwnerKey)),
            QStringLiteral("another-user"));
}

}  // namespace
}  // namespace lk
