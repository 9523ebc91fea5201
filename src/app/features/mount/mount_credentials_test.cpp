/*
 * Checks how token replies are parsed, the UUID test, the credential store's layout in secure
 * storage, and the owner check that empties that store. The tests run the real store over an
 * in-memory storage, then look at the raw keys as well as at what the store reads back. Owner
 * tests add a virtual clock, so waits of many seconds are measured without passing, and a settings
 * snapshot that a test alters between runs. Key names are spelled out as literals, so renaming one
 * in the store fails here instead of orphaning values already saved.
 */
#include <gtest/gtest.h>

#include <QJsonDocument>

#include "core/storage/memory_secure_storage.h"
#include "features/mount/mount_credentials.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"

namespace lk {
namespace {

const QString kOwnerA = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");
const QString kOwnerB = QStringLiteral("7C9E6679-7425-40DE-944B-E07FC1F90AE7");

// Text that does not parse gives an empty object here, so a typo in a literal would look like a
// reply without a token.
QJsonObject object(const char* json) { return QJsonDocument::fromJson(json).object(); }

TEST(CredentialFromJsonTest, NeedsNonEmptyTextTokenAndReadsTextIdOnly) {
  EXPECT_EQ(credentialFromJson(object(R"({"id":"t1","token":"abc","x":1})")),
            (MountCredential{QStringLiteral("t1"), QStringLiteral("abc")}));
  EXPECT_EQ(credentialFromJson(object(R"({"token":"abc"})")), (MountCredential{QString(), QStringLiteral("abc")}));
  // A numeric id is dropped rather than refused: the token alone decides whether the reply is
  // usable.
  EXPECT_EQ(credentialFromJson(object(R"({"id":7,"token":"abc"})")).id, QString());
  for (const char* reply : {R"({"id":"t1"})", R"({"token":""})", R"({"token":42})"}) {
    EXPECT_THROW(credentialFromJson(object(reply)), MalformedCredentialException) << reply;
  }
}

TEST(MountTokenLabelTest, NamesThisComputer) {
  EXPECT_EQ(mountTokenLabel(), QStringLiteral("Drive: ") + QSysInfo::machineHostName());
}

TEST(IsUuidTextTest, EitherCaseOnlyTheCanonicalForm) {
  EXPECT_TRUE(isUuidText(kOwnerA));
  EXPECT_TRUE(isUuidText(kOwnerB));
  // Each text breaks one rule: wrong shape, empty, one digit short, braces added, a non-hex first
  // digit, a trailing newline. The newline matters because `$` in a regular expression also
  // matches just before a final one.
  for (const QString& text :
       {QStringLiteral("user-0123abcd"), QString(), kOwnerA.mid(1), QStringLiteral("{") + kOwnerA + "}",
        QString(kOwnerA).replace(0, 1, QStringLiteral("g")), kOwnerA + "\n"}) {
    EXPECT_FALSE(isUuidText(text)) << text.toStdString();
  }
}

class MountCredentialStoreTest : public ::testing::Test {
protected:
  MemorySecureStorage storage;
  SecureMountCredentialStore store{storage};
  // Refers to the stored value itself, so tests can overwrite it; if the key is absent, asking for
  // it inserts an empty string.
  QString& ids() { return storage.values()[QStringLiteral("mount_webdav_token_ids")]; }
};

TEST_F(MountCredentialStoreTest, WritesKeysAndKeepsTheIdListInFirstStoredOrder) {
  test::runTask(store.write(QStringLiteral("dev-b"), {QStringLiteral("1"), QStringLiteral("tb")}));
  test::runTask(store.write(QStringLiteral("dev-a"), {QString(), QStringLiteral("ta")}));
  // The second write for dev-b replaces its credential but must neither move it behind dev-a nor
  // list it twice.
  test::runTask(store.write(QStringLiteral("dev-b"), {QStringLiteral("2"), QStringLiteral("tb2")}));
  EXPECT_EQ(ids(), QStringLiteral(R"(["dev-b","dev-a"])"));
  EXPECT_EQ(storage.values().value(QStringLiteral("mount_webdav_token_dev-a")),
            QStringLiteral(R"({"id":"","token":"ta"})"));
  const auto b = test::runTask(store.read(QStringLiteral("dev-b")));
  EXPECT_EQ(b, (MountCredential{QStringLiteral("2"), QStringLiteral("tb2")}));
  EXPECT_EQ(test::runTask(store.storedDeviceIds()), (QStringList{QStringLiteral("dev-b"), QStringLiteral("dev-a")}));
}

TEST_F(MountCredentialStoreTest, RemoveDropsTheKeyAndOnlyAListedId) {
  test::runTask(store.write(QStringLiteral("dev-a"), {QString(), QStringLiteral("ta")}));
  // Planted straight into the storage, so dev-x has a token but no entry in the id list.
  storage.values()[QStringLiteral("mount_webdav_token_dev-x")] = QStringLiteral(R"({"id":"","token":"tx"})");
  const int writesBefore = storage.calls(MemorySecureStorage::kWrite);
  test::runTask(store.remove(QStringLiteral("dev-x")));
  EXPECT_FALSE(storage.values().contains(QStringLiteral("mount_webdav_token_dev-x")));
  // Removing an unlisted device must leave the list unwritten, so the write count stays the same.
  EXPECT_EQ(storage.calls(MemorySecureStorage::kWrite), writesBefore);
  test::runTask(store.remove(QStringLiteral("dev-a")));
  EXPECT_EQ(ids(), QStringLiteral("[]"));
  EXPECT_EQ(test::runTask(store.read(QStringLiteral("dev-a"))), std::nullopt);
}

// Stored values are held to a stricter form than NAS replies: `{"token":"t"}` has no id and reads
// as none here, while credentialFromJson accepts it with an empty id.
TEST_F(MountCredentialStoreTest, UndecodableValuesReadAsNone) {
  for (const char* value : {"not json", R"({"token":"t"})", R"({"id":"1","token":2})", R"(["t"])"}) {
    storage.values()[QStringLiteral("mount_webdav_token_d")] = QString::fromUtf8(value);
    EXPECT_EQ(test::runTask(store.read(QStringLiteral("d"))), std::nullopt) << value;
  }
  for (const char* list : {"{}", "\"a\"", "[", "7"}) {
    ids() = QString::fromUtf8(list);
    EXPECT_TRUE(test::runTask(store.storedDeviceIds()).isEmpty()) << list;
  }
  // Covers the missing key, which differs from a bad value; ids() cannot be used for this, as it
  // would create the key again.
  storage.values().remove(QStringLiteral("mount_webdav_token_ids"));
  EXPECT_TRUE(test::runTask(store.storedDeviceIds()).isEmpty());
}

// Secure storage whose writes fail from the given one on, as if the program ended there.
class WritesEndAfter final : public SecureStorage {
public:
  WritesEndAfter(MemorySecureStorage& inner, int writes) : inner_(inner), writes_(writes) {}
  QCoro::Task<std::optional<QString>> read(QString key) override { return inner_.read(key); }
  QCoro::Task<void> write(QString key, QString value) override {
    // With writes_ at 1, the first call sees 1 and passes, and the second sees 0 and throws. The
    // function is no coroutine, so the exception leaves the call itself, before any task exists.
    if (writes_-- <= 0) throw SecureStorageError(secure_storage_status::kFailed, QStringLiteral("ended"));
    return inner_.write(key, value);
  }
  QCoro::Task<void> remove(QString key) override { return inner_.remove(key); }
  QCoro::Task<QMap<QString, QString>> readAll() override { return inner_.readAll(); }

private:
  // Shared with the test, which can therefore inspect what was saved before the cut.
  MemorySecureStorage& inner_;
  int writes_;
};

class MountOwnerCheckTest : public ::testing::Test {
protected:
  void seed() {
    test::runTask(store.write(QStringLiteral("dev-a"), {QString(), QStringLiteral("ta")}));
    test::runTask(store.write(QStringLiteral("dev-b"), {QString(), QStringLiteral("tb")}));
  }
  QString& ids() { return storage.values()[QStringLiteral("mount_webdav_token_ids")]; }
  void runCheck() { test::runTaskVirtual(check.wipeStaleOwnerCredentials(), timers, 5); }

  // The order of these members matters: the store refers to the storage, and the check to the
  // timers and the store, so each is built after what it uses.
  test::VirtualTimerSource timers;
  MemorySecureStorage storage;
  SecureMountCredentialStore store{storage};
  // By default the settings have loaded and owner A is signed in. The check gets a copy at each
  // read, so a change made here shows at its next read.
  MountSettingsSnapshot settings{false, kOwnerA};
  int reads = 0;
  MountOwnerCheck check{timers,
                        [this] {
                          ++reads;
                          return settings;
                        },
                        store};
};

TEST_F(MountOwnerCheckTest, ANewOwnerForgetsEveryCredentialThenIsStored) {
  seed();
  storage.values()[QStringLiteral("mount_credentials_owner")] = kOwnerB;
  runCheck();
  EXPECT_FALSE(storage.values().contains(QStringLiteral("mount_webdav_token_dev-a")));
  EXPECT_FALSE(storage.values().contains(QStringLiteral("mount_webdav_token_dev-b")));
  // The wipe leaves an empty list behind, not a missing key.
  EXPECT_EQ(ids(), QStringLiteral("[]"));
  EXPECT_EQ(storage.values().value(QStringLiteral("mount_credentials_owner")), kOwnerA);
}

TEST_F(MountOwnerCheckTest, TheSameOwnerOrANonUuidIdChangesNothing) {
  seed();
  storage.values()[QStringLiteral("mount_credentials_owner")] = kOwnerA;
  runCheck();
  // Neither this id nor the empty one below is a UUID, so no owner is resolved; the check must
  // then keep both the credentials and the recorded owner A.
  settings.profileId = QStringLiteral("user-0123abcd");
  runCheck();
  settings.profileId.clear();
  runCheck();
  EXPECT_EQ(test::runTask(store.storedDeviceIds()), (QStringList{QStringLiteral("dev-a"), QStringLiteral("dev-b")}));
  EXPECT_EQ(storage.values().value(QStringLiteral("mount_credentials_owner")), kOwnerA);
}

TEST_F(MountOwnerCheckTest, SettingsThatNeverLoadCostFifteenSecondsThenTheIdIsUsed) {
  seed();
  settings.isLoading = true;
  const qint64 start = timers.monotonicMs();
  runCheck();
  EXPECT_EQ(timers.monotonicMs() - start, 15'000);
  // One read comes before each of the 150 waits and one after the last: 151 reads, and 150 × 100
  // ms = 15,000 ms.
  EXPECT_EQ(reads, 151);
  EXPECT_EQ(storage.values().value(QStringLiteral("mount_credentials_owner")), kOwnerA);
  // seed() records no owner, and the credentials still go: an unknown owner is treated like a
  // different one.
  EXPECT_TRUE(test::runTask(store.storedDeviceIds()).isEmpty());
}

TEST_F(MountOwnerCheckTest, StopsWaitingOnceTheSettingsLoad) {
  settings.isLoading = true;
  MountOwnerCheck quick{timers,
                        [this] {
                          // The fourth read is the first to see loaded settings, so three waits of
                          // 100 ms pass, 300 ms in all.
                          if (++reads == 4) settings.isLoading = false;
                          return settings;
                        },
                        store};
  const qint64 start = timers.monotonicMs();
  const auto owner = test::runTaskVirtual(quick.resolveOwnerId(), timers, 5);
  EXPECT_EQ(owner, kOwnerA);
  EXPECT_EQ(timers.monotonicMs() - start, 300);
}

TEST_F(MountOwnerCheckTest, ACredentialWriteCutShortLeavesNoTokenPastTheWipe) {
  // Ends the credential's saving at its first write, at its second, or not before a third. If a
  // token were saved before its id was listed, a cut between the two would leave a token that a
  // wipe going by the list cannot find.
  for (int writes = 0; writes <= 2; ++writes) {
    storage.values().clear();
    storage.values()[QStringLiteral("mount_credentials_owner")] = kOwnerB;
    WritesEndAfter ending(storage, writes);
    SecureMountCredentialStore cut(ending);
    try {
      test::runTask(cut.write(QStringLiteral("dev-a"), {QStringLiteral("1"), QStringLiteral("ta")}));
    } catch (const SecureStorageError&) {
    }
    // Runs through the fixture's own store on the same storage, where writes work again, as after
    // a restart.
    runCheck();
    EXPECT_FALSE(storage.values().contains(QStringLiteral("mount_webdav_token_dev-a"))) << writes;
    EXPECT_EQ(storage.values().value(QStringLiteral("mount_credentials_owner")), kOwnerA) << writes;
  }
}

TEST_F(MountOwnerCheckTest, StorageFailureIsLoggedAndThePassGoesOn) {
  seed();
  // The check cannot read the owner now. It must swallow the error and, not knowing whose
  // credentials these are, leave both in place.
  storage.failWith(-1, MemorySecureStorage::kRead);
  EXPECT_NO_THROW(runCheck());
  storage.clearFailure();
  EXPECT_EQ(test::runTask(store.storedDeviceIds()).size(), 2);
}

}  // namespace
}  // namespace lk
