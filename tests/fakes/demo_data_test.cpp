// The fake-nas tool's demo data: the key record and encrypted folders open with the
// client's own encryption code, and deletes land in the trash that Undo restores from.

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>

#include <gmock/gmock.h>

#include "features/e2ee/e2ee_api_models.h"
#include "features/e2ee/e2ee_crypto.h"
#include "features/e2ee/e2ee_models.h"
#include "features/e2ee/recovery_escrow.h"
#include "core/api/cloud_api_client.h"
#include "fakes/cloud_routes.h"
#include "fakes/e2ee_routes.h"
#include "fakes/fake_cloud.h"
#include "fakes/fake_nas.h"
#include "fakes/file_api_routes.h"
#include "fakes/qt_fetch.h"
#include "fakes/sharing_routes.h"
#include "fakes/tool/demo_encryption.h"
#include "fakes/trash_on_delete.h"

namespace lk::fakes {
namespace {

// Reads the seeded data back along the client's own key chain: the passphrase gives the KEK, the
// KEK unwraps the master key, the master key unwraps a folder's key, and a folder key unseals
// names.
TEST(DemoEncryption, RecordUnlocksWithThePassphraseAndFoldersUnseal) {
  FakeNas nas(FakeNas::Options{.host = "127.0.0.1", .port = 0});
  installFileApiRoutes(nas);
  const std::string passphrase = "it's a 'demo' passphrase";
  seedDemoEncryption(nas, passphrase);
  const nlohmann::ordered_json record = *e2eeNasState(nas).keys;
  // The fake keeps its record as nlohmann JSON while the client parses a QJsonObject, so the
  // record crosses over as text.
  const WrappedKeys keys =
      WrappedKeys::fromJson(QJsonDocument::fromJson(QByteArray::fromStdString(record.dump())).object());
  EXPECT_EQ(keys.kdfParams, KdfParams::defaults());

  // Salt and KDF parameters come from the record itself, since a client holds nothing else but the
  // passphrase.
  const QByteArray kek = deriveKek(QString::fromStdString(passphrase), keys.kdfSalt, keys.kdfParams);
  EXPECT_TRUE(verifierMatches(makeVerifier(kek), keys.verifier));
  // Only the case of the last letter differs, so the verifier has to tell apart even near misses.
  const QByteArray wrongKek = deriveKek(QStringLiteral("it's a 'demo' passphrasE"), keys.kdfSalt, keys.kdfParams);
  EXPECT_FALSE(verifierMatches(makeVerifier(wrongKek), keys.verifier));
  const QByteArray master = unwrapKey(keys.wrappedMasterKey, kek);
  // Fatal on purpose: the folder keys below are unwrapped with this key, so going on without it
  // would only add misleading failures.
  ASSERT_EQ(master.size(), kE2eeKeyBytes);

  const std::optional<FakeEntry> vault = entryOf(nas, "demo-vault");
  // ASSERT rather than EXPECT, because the lines below dereference the optional.
  ASSERT_TRUE(vault);
  EXPECT_EQ(vault->parentId, kDefaultRootId);
  EXPECT_EQ(vault->storageKind, "e2ee");
  // The entry holds its metadata as base64 text around an encoded blob, so it is decoded twice
  // before the wrapped key can be read.
  const E2eeMeta vaultMeta = decodeE2eeMeta(QByteArray::fromBase64(QByteArray::fromStdString(vault->e2eeMeta)));
  const QByteArray vaultKey = unwrapKey(vaultMeta.wrappedKey, master);
  EXPECT_EQ(unsealName(QString::fromStdString(vault->name), vaultKey), QString::fromUtf8(kDemoVaultName));
  // The sealed name is held twice, in the entry and inside its metadata, and both copies must be
  // identical.
  EXPECT_EQ(vaultMeta.sealedName, QString::fromStdString(vault->name));

  // Inside: the name under the parent's key, the folder's own key under the master key.
  const std::optional<FakeEntry> child = entryOf(nas, "demo-vault-tax");
  ASSERT_TRUE(child);
  EXPECT_EQ(child->parentId, vault->id);
  EXPECT_EQ(unsealName(QString::fromStdString(child->name), vaultKey), QString::fromUtf8(kDemoVaultChildName));
  const E2eeMeta childMeta = decodeE2eeMeta(QByteArray::fromBase64(QByteArray::fromStdString(child->e2eeMeta)));
  // Unwrapping with the master key, not vaultKey, shows that a nested folder's key does not depend
  // on its parent's key.
  EXPECT_EQ(unwrapKey(childMeta.wrappedKey, master).size(), kE2eeKeyBytes);
}

// The cases pin a length of 8 to 128 with both ends allowed, and the characters. The umlaut case
// is 10 bytes long and the tab case 12, so both are refused for what they contain, not for their
// length.
TEST(DemoEncryption, PassphraseRules) {
  struct Case {
    std::string passphrase;
    bool ok;
  } cases[] = {
      {"1234567", false},
      {"12345678", true},
      {"spaces in it ok", true},
      {std::string(128, 'a'), true},
      {std::string(129, 'a'), false},
      {"p\xc3\xa4sswort1", false},
      {"tab\there ok?", false},
  };
  // The function returns a problem or nothing, so an acceptable passphrase is the one that
  // converts to false.
  for (const Case& c : cases) EXPECT_EQ(!demoPassphraseProblem(c.passphrase), c.ok) << c.passphrase;
  FakeNas nas(FakeNas::Options{.host = "127.0.0.1", .port = 0});
  // Five characters are too few. The seed has to throw before it stores a record, which the next
  // check confirms.
  EXPECT_THROW(seedDemoEncryption(nas, "short"), std::invalid_argument);
  EXPECT_FALSE(e2eeNasState(nas).keys);
}

// Turns the fakes' JSON into the type the client's parsers take, by way of its text form.
QJsonObject qtObject(const nlohmann::json& json) {
  return QJsonDocument::fromJson(QByteArray::fromStdString(json.dump())).object();
}

// Both halves, read as the client reads them, give back the master key the passphrase's
// record wraps: the phone path of the unlock dialog ends in the same key.
TEST(DemoEncryption, PhoneRecoveryHalvesUnwrapToTheRecordsMasterKey) {
  FakeNas nas(FakeNas::Options{.host = "127.0.0.1", .port = 0});
  FakeCloud cloud(FakeCloud::Options{"127.0.0.1", 0, false});
  installCloudRoutes(cloud);
  installFileApiRoutes(nas);
  const std::string passphrase = "quiet harbour 42";
  // The seed returns the plain master key, which the recovery seed below needs to make its two
  // halves.
  const std::string master = seedDemoEncryption(nas, passphrase);
  seedDemoPhoneRecovery(nas, cloud, "demo-uid", master);

  const WrappedKeys keys = WrappedKeys::fromJson(qtObject(*e2eeNasState(nas).keys));
  const QByteArray recordMaster =
      unwrapKey(keys.wrappedMasterKey, deriveKek(QString::fromStdString(passphrase), keys.kdfSalt, keys.kdfParams));
  EXPECT_EQ(recordMaster, QByteArray::fromStdString(master));

  // What the dialog reads before it offers the phone: on, never used.
  QNetworkAccessManager nam;
  // The status is fetched over HTTP with a signed-in owner's token, so the route and its answer
  // are checked along with the stored state.
  QNetworkRequest req = test::requestFor(nas.baseUrl() + kE2eeRecoveryRoute);
  const NasUser user = nas.addUser("demo@larkspen.test", "Demo", "owner");
  req.setRawHeader("Authorization", QByteArray::fromStdString("Bearer " + nas.signIn(user.id).accessToken));
  const test::Fetched answer = test::fetch(nam, req, "GET", {});
  ASSERT_EQ(answer.status, 200);
  const RecoveryStatus status = RecoveryStatus::fromJson(qtObject(answer.json()));
  EXPECT_TRUE(status.enabled);
  EXPECT_FALSE(status.lastUsedAt);
  ASSERT_TRUE(status.createdAt);
  // The NAS half is taken straight from the fake's state and parsed as a release, so no release
  // request is made here.
  const nlohmann::ordered_json nasHalf = *e2eeNasState(nas).recovery;
  const RecoveryRelease release = RecoveryRelease::fromJson(qtObject(nasHalf));

  nlohmann::json stored;
  {
    // The state is copied under its mutex, and the checks after this block work on the copy with
    // the lock already released.
    CloudRoutesState& st = cloudRoutes(cloud);
    std::lock_guard lock(st.mutex);
    ASSERT_EQ(st.recoveryHalves.count(nas.deviceId()), 1u);  // kept under the NAS's device id
    stored = st.recoveryHalves.at(nas.deviceId());
  }
  EXPECT_EQ(stored["uid"], "demo-uid");
  const std::optional<RecoveryHalf> cloudHalf = cloud_answers::recoveryHalf(qtObject(stored["half"]));
  ASSERT_TRUE(cloudHalf);
  EXPECT_EQ(cloudHalf->escrowId, QString::fromStdString(nasHalf["escrow_id"].get<std::string>()));
  EXPECT_EQ(cloudHalf->createdAt, *status.createdAt);  // one moment on both sides

  // The cloud half arrives as base64 text, whereas the parsed release already gives its half as
  // bytes.
  const QByteArray rkCloud = QByteArray::fromBase64(cloudHalf->rkCloud.toLatin1());
  EXPECT_EQ(unwrapEscrow(rkCloud, release.rkNas, release.escrowId, release.wrappedMasterKey), recordMaster);
  // The halves are not interchangeable: swapped, they unwrap nothing.
  EXPECT_ANY_THROW(unwrapEscrow(release.rkNas, rkCloud, release.escrowId, release.wrappedMasterKey));
}

// Each test starts with a signed-in owner and this tree: Documents holds notes.txt and the folder
// Old, and Old holds letter.txt.
class TrashOnDeleteTest : public ::testing::Test {
protected:
  void SetUp() override {
    sendDeletesToTrash(nas_);
    sendDeletesToTrash(nas_);  // idempotent
    const NasUser user = nas_.addUser("owner@larkspen.test", "Owner", "owner");
    token_ = nas_.signIn(user.id).accessToken;
    putEntry(nas_, {.id = "docs", .name = "Documents", .parentId = kDefaultRootId, .isDir = true});
    putEntry(nas_, {.id = "old", .name = "Old", .parentId = "docs", .isDir = true});
    putEntry(nas_, {.id = "notes", .name = "notes.txt", .parentId = "docs"}, std::string("milk"));
    putEntry(nas_, {.id = "letter", .name = "letter.txt", .parentId = "old"}, std::string("dear"));
  }
  // Sends a request as the owner and returns the answer. A null body, the default, goes out as no
  // bytes at all instead of the JSON text "null".
  test::Fetched call(const QByteArray& method, const std::string& path, const nlohmann::json& body = nullptr) {
    QNetworkRequest req = test::requestFor(nas_.baseUrl() + path);
    req.setRawHeader("Authorization", QByteArray::fromStdString("Bearer " + token_));
    req.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    return test::fetch(nam_, req, method, body.is_null() ? QByteArray() : QByteArray::fromStdString(body.dump()));
  }
  nlohmann::json trash() { return call("GET", "/api/v1/trash?limit=200").json()["items"]; }

  // Declared before the network manager, so it is destroyed after it and outlives the client side
  // of the connections.
  FakeNas nas_{FakeNas::Options{.host = "127.0.0.1", .port = 0}};
  QNetworkAccessManager nam_;
  std::string token_;
};

TEST_F(TrashOnDeleteTest, DeletedEntriesBecomeRowsAndRestoreBringsTheTreeBack) {
  // "letter" goes with its folder: one row for "old", none for what it held.
  ASSERT_EQ(call("DELETE", kFilesRoute, {{"file_ids", {"old", "notes", "letter", "missing"}}}).status, 204);
  EXPECT_FALSE(entryOf(nas_, "old"));
  EXPECT_FALSE(entryOf(nas_, "letter"));
  const nlohmann::json rows = trash();
  // Four ids make two rows: "letter" is covered by the row of its folder, and "missing" names no
  // entry, yet the request still answers 204.
  ASSERT_EQ(rows.size(), 2u) << rows.dump();
  // "notes" comes after "old" in the request, so its row is the newer one.
  const nlohmann::json& notes = rows[0];  // newest first
  EXPECT_EQ(notes["file_id"], "notes");
  EXPECT_EQ(notes["name"], "notes.txt");
  EXPECT_EQ(notes["is_dir"], false);
  EXPECT_EQ(notes["original_parent_id"], "docs");
  // The path is built from the names of the entries, not their ids, and starts below the root.
  EXPECT_EQ(notes["original_path"], "/Documents/notes.txt");
  EXPECT_EQ(notes["size_bytes"], 4);
  // Compared as text, which agrees with time order as long as both stamps share one fixed-width
  // layout.
  EXPECT_GT(notes["expires_at"].get<std::string>(), notes["deleted_at"].get<std::string>());
  EXPECT_EQ(rows[1]["file_id"], "old");
  EXPECT_EQ(rows[1]["is_dir"], true);

  // Restoring goes by the id of the trash row, which is separate from the id of the file.
  const std::string oldRow = rows[1]["id"];
  ASSERT_EQ(call("POST", "/api/v1/trash/" + oldRow + "/restore").status, 204);
  ASSERT_TRUE(entryOf(nas_, "old"));
  EXPECT_EQ(entryOf(nas_, "old")->parentId, "docs");
  ASSERT_TRUE(entryOf(nas_, "letter"));
  EXPECT_EQ(entryOf(nas_, "letter")->parentId, "old");
  // Fetching the content shows that the bytes came back too, not just the entry in the tree.
  EXPECT_EQ(call("GET", "/api/v1/files/letter/content").text(), "dear");
  ASSERT_EQ(trash().size(), 1u);
  // Restoring a row twice finds nothing the second time.
  EXPECT_EQ(call("POST", "/api/v1/trash/" + oldRow + "/restore").status, 404);

  // Emptying the trash forgets the held entries for good.
  const std::string notesRow = trash()[0]["id"];
  ASSERT_EQ(call("DELETE", "/api/v1/trash").status, 204);
  EXPECT_TRUE(trash().empty());
  // Entries are held here for a later restore, so an empty trash must leave none behind.
  EXPECT_TRUE(sharingState(nas_).heldEntries.empty());
  EXPECT_FALSE(entryOf(nas_, "notes"));
}

// The NAS cannot read a sealed name, so the trash row must carry the sealed text and the metadata
// unchanged for the client to unseal.
TEST_F(TrashOnDeleteTest, EncryptedEntriesKeepTheirSealedNameAndMetadata) {
  FakeEntry sealed{.id = "vault", .name = "c2VhbGVk", .parentId = kDefaultRootId, .isDir = true};
  sealed.storageKind = "e2ee";
  sealed.e2eeMeta = e2eeMetaText("wrapped_folder_key", "AAAA", "c2VhbGVk");
  putEntry(nas_, sealed);
  ASSERT_EQ(call("DELETE", kFilesRoute, {{"file_ids", {"vault"}}}).status, 204);
  const nlohmann::json row = trash()[0];
  EXPECT_EQ(row["name"], "c2VhbGVk");
  EXPECT_EQ(row["storage_kind"], "e2ee");
  EXPECT_EQ(row["e2ee_meta"], sealed.e2eeMeta);
  // A malformed body deletes nothing.
  EXPECT_EQ(call("DELETE", kFilesRoute, nlohmann::json::array({"docs"})).status, 204);
  // The body was a bare array instead of an object with file_ids. The answer is 204 either way, so
  // only the entry's survival shows that nothing was deleted.
  EXPECT_TRUE(entryOf(nas_, "docs"));
}

}  // namespace
}  // namespace lk::fakes
