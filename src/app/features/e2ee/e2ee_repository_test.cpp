/*
 * Runs the repository against a fake NAS and a fake cloud, and checks both what the NAS received
 * and what the caller gets back. The fixture signs a user in, then builds client, uploader and
 * repository in that order, joined by providers that read the fixture's members at each call.
 * Tests pass tasks to run, or to codeOf and typeError, which turn an expected exception into a
 * value; answer plants a canned response before a call.
 */
#include "features/e2ee/e2ee_repository.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/api/api_exception.h"
#include "core/utils/json/json_read.h"
#include "fakes/cloud_routes.h"
#include "fakes/data_plane_routes.h"
#include "fakes/e2ee_routes.h"
#include "fakes/fake_cloud.h"
#include "fakes/fake_nas.h"
#include "fakes/file_api_routes.h"
#include "fakes/upload_routes.h"
#include "features/e2ee/e2ee_crypto.h"
#include "features/files/upload/uploader.h"
#include "support/nas_test_client.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"

namespace lk {
namespace {

namespace fk = fakes;

QCoro::Task<void> neverOffline() { co_return; }

// Parsing makes comparisons independent of field order; a body that is not JSON throws and fails
// the test.
nlohmann::json bodyOf(const fk::HttpRequest& request) { return nlohmann::json::parse(request.body); }

class E2eeRepositoryTest : public ::testing::Test {
public:
  void SetUp() override {
    fk::installCloudRoutes(cloud_);
    // The E2EE routes get the cloud as well, since a release is judged by an ID token that the
    // cloud issued.
    fk::installE2eeRoutes(nas_, &cloud_);
    uid_ = cloud_.addUser("me@example.test").uid;
    userId_ = fk::addMembership(nas_, uid_, "me@example.test", "owner");
    client_ = test::nasTestClient(nas_.baseUrl(), nas_.signIn(userId_).accessToken, timers_);
    // The lambda reads client_ when it is called, not now, so a test can swap the member and leave
    // the uploader and repository as they are.
    uploader_ =
        std::make_unique<Uploader>([this] { return client_; }, nullptr, [] { return false; }, neverOffline, timers_);
    repository_ = std::make_unique<E2eeRepository>([this] { return client_; }, [this] { return uploader_.get(); },
                                                   [this](const QString& nasId) {
                                                     // Both providers return the same uploader, so this
                                                     // record is the only sign that the lookup by id was
                                                     // used.
                                                     askedNas_ = nasId;
                                                     return uploader_.get();
                                                   });
  }
  void TearDown() override {
    // The uploader goes before the client it works through is closed. A test that swaps client_
    // has to close its own client and put the first one back.
    uploader_.reset();
    client_->close();
  }

  template <typename T>
  auto run(QCoro::Task<T> task) {
    return test::runTaskVirtual(std::move(task), timers_);
  }
  // The code of the ApiException a call throws; "(none)" without one.
  template <typename T>
  QString codeOf(QCoro::Task<T> task) {
    // Only ApiException is caught: another type leaves the helper and fails the test instead of
    // passing for "(none)".
    try {
      run(std::move(task));
    } catch (const ApiException& e) {
      return e.code();
    }
    return QStringLiteral("(none)");
  }
  template <typename T>
  bool typeError(QCoro::Task<T> task) {
    // False means that the call succeeded; an exception of another type is not swallowed.
    try {
      run(std::move(task));
    } catch (const JsonFormatError&) {
      return true;
    }
    return false;
  }
  void answer(const char* method, const char* path, int status, std::string body) {
    // The fault covers a single request, so each check plants its own answer right before its call
    // and leaves nothing behind for the next.
    nas_.server().setFault(method, path, fk::Fault{.status = status, .body = std::move(body), .times = 1});
  }

  // Filler bytes, with a different letter for each field, that no passphrase is meant to open.
  // kdfParams stays at its default, which the first test expects to find in the request.
  static WrappedKeys sampleKeys() {
    WrappedKeys keys;
    keys.kdfSalt = QByteArray(16, 's');
    keys.wrappedMasterKey = QByteArray(61, 'w');
    keys.verifier = QByteArray(32, 'v');
    return keys;
  }

  // Declared first and so destroyed last, because the client and the uploader are both built on
  // it.
  test::VirtualTimerSource timers_;
  fk::FakeCloud cloud_;
  fk::FakeNas nas_;
  std::string uid_;
  std::string userId_;
  std::shared_ptr<HttpClient> client_;
  std::unique_ptr<Uploader> uploader_;
  std::unique_ptr<E2eeRepository> repository_;
  QString askedNas_;
};

TEST_F(E2eeRepositoryTest, KeysAreNoneUntilSetAndGoBackWithExactlyFourKeys) {
  EXPECT_EQ(run(repository_->getKeys()), std::nullopt) << "a NAS where encryption was never set up";
  run(repository_->putKeys(sampleKeys()));
  const std::optional<WrappedKeys> read = run(repository_->getKeys());
  ASSERT_TRUE(read);
  ASSERT_TRUE(read->createdAt) << "the NAS sets it";
  EXPECT_EQ(read->wrappedMasterKey, sampleKeys().wrappedMasterKey);
  // A record read with a time is written back without it.
  run(repository_->putKeys(*read));
  const auto puts = nas_.server().requests("PUT", fk::kE2eeKeysRoute);
  // Stops here on a wrong count, since the loop below would pass without checking anything if the
  // list were empty.
  ASSERT_EQ(puts.size(), 2u);
  for (const auto& put : puts) {
    const nlohmann::json body = bodyOf(put);
    // The count catches an extra field under whatever name, which the check for created_at alone
    // would miss.
    EXPECT_EQ(body.size(), 4u) << put.body;
    EXPECT_FALSE(body.contains("created_at"));
    EXPECT_EQ(body["kdf_params"],
              nlohmann::json({{"algorithm", "argon2id"}, {"memory", 65536}, {"iterations", 3}, {"parallelism", 4}}));
  }
}

TEST_F(E2eeRepositoryTest, OnlyTheMissingKeysCodeIsNoneAndBadAnswersAreTypeErrors) {
  answer("GET", fk::kE2eeKeysRoute, 403, R"({"error_code":"PERMISSION_DENIED","message":"no"})");
  EXPECT_EQ(codeOf(repository_->getKeys()), QLatin1String("PERMISSION_DENIED"));
  // A 404 with a different code must still throw, which shows that the status alone does not mean
  // that there are no keys.
  answer("GET", fk::kE2eeKeysRoute, 404, R"({"error_code":"NOT_FOUND_FILE","message":"no"})");
  EXPECT_EQ(codeOf(repository_->getKeys()), QLatin1String("NOT_FOUND_FILE"));
  // Valid JSON of the wrong shape: first an array in place of the record, then a record whose salt
  // is a number.
  answer("GET", fk::kE2eeKeysRoute, 200, "[1]");
  EXPECT_TRUE(typeError(repository_->getKeys()));
  answer("GET", fk::kE2eeKeysRoute, 200, R"({"kdf_salt":5})");
  EXPECT_TRUE(typeError(repository_->getKeys()));
  answer("GET", fk::kE2eeRecoveryRoute, 200, R"({"enabled":"yes"})");
  EXPECT_TRUE(typeError(repository_->getRecovery()));
  // Two fields are valid base64 and one is not: a lone "A" carries six bits, too few for a byte.
  // The bad field has to fail the whole answer.
  answer("POST", fk::kE2eeReleaseRoute, 200, R"({"escrow_id":"AA==","rk_nas":"AA==","wrapped_master_key":"A"})");
  EXPECT_TRUE(typeError(repository_->release(QStringLiteral("t"))));
}

TEST_F(E2eeRepositoryTest, TheNasHalfIsPutReadAndDeleted) {
  // Recovery that was never turned on is a normal answer with enabled false, unlike missing keys,
  // which the NAS reports as an error.
  EXPECT_FALSE(run(repository_->getRecovery()).enabled);
  run(repository_->putRecovery(QStringLiteral("AAECAwQFBgcICQoLDA0ODw=="), QStringLiteral("cms="),
                               QStringLiteral("d21r")));
  // Compared as text, so the order of the fields counts too, and the base64 arguments must arrive
  // exactly as given.
  EXPECT_EQ(nas_.server().requests("PUT", fk::kE2eeRecoveryRoute).back().body,
            R"({"escrow_id":"AAECAwQFBgcICQoLDA0ODw==","rk_nas":"cms=","wrapped_master_key":"d21r"})");
  const RecoveryStatus on = run(repository_->getRecovery());
  EXPECT_TRUE(on.enabled);
  EXPECT_TRUE(on.createdAt);
  EXPECT_EQ(on.lastUsedAt, std::nullopt);
  run(repository_->deleteRecovery());
  // The first delete removed the record, so the second is refused, and the repository passes that
  // refusal on.
  EXPECT_EQ(codeOf(repository_->deleteRecovery()), QLatin1String("NOT_FOUND_E2EE_RECOVERY"));
}

TEST_F(E2eeRepositoryTest, ReleaseNeedsACurrentCloudTokenOfTheCaller) {
  run(repository_->putRecovery(QStringLiteral("AAECAwQFBgcICQoLDA0ODw=="), QStringLiteral("cms="),
                               QStringLiteral("d21r")));
  const QString token = QString::fromStdString(cloud_.issueIdToken(uid_));
  const RecoveryRelease release = run(repository_->release(token));
  // The model holds decoded bytes: the escrow id is the 16 bytes 00 to 0f, "cms=" is "rk" and
  // "d21r" is "wmk".
  EXPECT_EQ(release.escrowId, QByteArray::fromHex("000102030405060708090a0b0c0d0e0f"));
  EXPECT_EQ(release.rkNas, QByteArrayLiteral("rk"));
  EXPECT_EQ(release.wrappedMasterKey, QByteArrayLiteral("wmk"));
  EXPECT_EQ(bodyOf(nas_.server().requests("POST", fk::kE2eeReleaseRoute).back()),
            nlohmann::json({{"reauth_token", token.toStdString()}}));
  // The release itself sets this time; the test above finds it empty after a put alone.
  EXPECT_TRUE(run(repository_->getRecovery()).lastUsedAt);

  // The second user is a member of the same NAS with a valid token, but the client is signed in as
  // the first, so the mismatch between the two is what gets refused.
  const std::string otherUid = cloud_.addUser("other@example.test").uid;
  fk::addMembership(nas_, otherUid, "other@example.test");
  EXPECT_EQ(codeOf(repository_->release(QString::fromStdString(cloud_.issueIdToken(otherUid)))),
            QLatin1String("PERMISSION_DENIED"));
  // The very token that worked above now fails, so its age is the only difference.
  cloud_.expireIdTokens(uid_);
  EXPECT_EQ(codeOf(repository_->release(token)), QLatin1String("AUTH_REAUTH_STALE"));

  // A new token is needed here: with the expired one, the refusals below could not be told from a
  // stale token.
  const QString fresh = QString::fromStdString(cloud_.issueIdToken(uid_));
  struct Command {
    // A pointer to member lets one loop set a different counter of the fake's state on each pass.
    int fk::E2eeNasState::*count;
    const char* code;
  };
  for (const Command& c : {Command{&fk::E2eeNasState::reauthStale, "AUTH_REAUTH_STALE"},
                           Command{&fk::E2eeNasState::rateLimited, "RATE_LIMIT_E2EE_RECOVERY"},
                           Command{&fk::E2eeNasState::recoveryNotFound, "NOT_FOUND_E2EE_RECOVERY"}}) {
    {
      // The inner block frees the mutex before the release is sent; holding it while waiting for
      // the answer could block a route that needs the same state.
      fk::E2eeNasState& st = fk::e2eeNasState(nas_);
      std::lock_guard lock(st.mutex);
      st.*c.count = 1;
    }
    EXPECT_EQ(codeOf(repository_->release(fresh)), QLatin1String(c.code));
  }
  // The same token and record still give an equal result, so neither the first release nor the
  // refusals used them up.
  EXPECT_EQ(run(repository_->release(fresh)), release) << "each command answers once";
}

TEST_F(E2eeRepositoryTest, EncryptedFoldersCarryTheirSealedNameAndWrappedKey) {
  const QByteArray folderKey = generateRandomKey();
  const QByteArray master = generateRandomKey();
  // The folder key is wrapped under the master key, but the name is sealed under the folder key
  // itself, so reading the name takes both steps.
  const FolderKeyMeta meta{wrapKey(folderKey, master), sealName(QStringLiteral("Taxes"), folderKey)};
  const FileEntry root = run(repository_->createRootFolder(meta, QStringLiteral("root")));
  EXPECT_EQ(nas_.server().requests("POST", fk::kE2eeFoldersRoute).back().body,
            (R"({"parent_id":"root","wrapped_folder_key":")" + e2ee_base64::encode(meta.wrappedFolderKey) +
             R"(","sealed_name":")" + meta.sealedName + R"("})")
                .toStdString());
  EXPECT_TRUE(root.encrypted());
  EXPECT_TRUE(root.isFolder());
  ASSERT_TRUE(root.e2eeMeta);
  // Opening the returned metadata with the real keys shows that the key and the name came back
  // from the NAS undamaged.
  const E2eeMeta rootMeta = decodeE2eeMeta(*root.e2eeMeta);
  EXPECT_EQ(unwrapKey(rootMeta.wrappedKey, master), folderKey);
  EXPECT_EQ(unsealName(rootMeta.sealedName, folderKey), QStringLiteral("Taxes"));

  const QByteArray childKey = generateRandomKey();
  // One level down the parent's folder key takes the master key's place: it seals the child's name
  // and wraps the child's key.
  const QString sealedChild = sealName(QStringLiteral("2026"), folderKey);
  const FileEntry child = run(repository_->mkdirInherit(root.id, sealedChild, wrapKey(childKey, folderKey)));
  const nlohmann::json mkdir = bodyOf(nas_.server().requests("POST", "/api/v1/files/mkdir").back());
  EXPECT_EQ(mkdir.size(), 3u);
  EXPECT_EQ(mkdir["parent_id"], root.id.toStdString());
  EXPECT_EQ(mkdir["name"], sealedChild.toStdString());
  EXPECT_TRUE(child.encrypted());
  ASSERT_TRUE(child.e2eeMeta);
  EXPECT_EQ(unwrapKey(decodeE2eeMeta(*child.e2eeMeta).wrappedKey, folderKey), childKey);
  // The repository hands back the sealed text as the name; unsealing is left to the caller.
  EXPECT_EQ(child.name, sealedChild);

  {
    fk::E2eeNasState& st = fk::e2eeNasState(nas_);
    std::lock_guard lock(st.mutex);
    // Sharing the parent is the only change: the same call with the same arguments succeeded at
    // the start of the test.
    st.sharedFolders.insert("root");
  }
  EXPECT_EQ(codeOf(repository_->createRootFolder(meta, QStringLiteral("root"))),
            QLatin1String("PERMISSION_E2EE_ANCESTOR_SHARED"));
}

TEST_F(E2eeRepositoryTest, AnUploadCarriesTheWrappedKeyOnceInTheFormOfItsPath) {
  // Both keys are thrown away because nothing is opened here; the test only follows the wrapped
  // bytes to the NAS and back.
  const QByteArray fileKey = wrapKey(generateRandomKey(), generateRandomKey());
  const QString k = e2ee_base64::encode(fileKey);
  const QString smallName = QStringLiteral("c21hbGw=");
  const QString largeName = QStringLiteral("bGFyZ2U=");
  const FileEntry small =
      run(repository_->uploadInherit(QStringLiteral("up-small"), std::nullopt, {}, {}, QStringLiteral("root"),
                                     smallName, UploadSource::fromBytes(QByteArray(4096, 'a')), fileKey));
  // One byte over a piece is the smallest content that needs a second one: a full piece and a
  // piece of one byte, hence the two PUTs expected below.
  const qint64 large = uploader_->pieceSize() + 1;
  const FileEntry big = run(repository_->uploadInherit(QStringLiteral("up-large"), QStringLiteral("nas-2"), {}, {},
                                                       QStringLiteral("root"), largeName,
                                                       UploadSource::fromBytes(QByteArray(large, 'b')), fileKey));
  EXPECT_EQ(askedNas_, QLatin1String("nas-2")) << "the named NAS's uploader";

  // Below the piece size: one request with the header and no session.
  const auto singles = nas_.server().requests("POST", fk::kSingleUploadRoute);
  ASSERT_EQ(singles.size(), 1u);
  const fk::HttpRequest& single = singles[0];
  const QByteArray header = QByteArray::fromStdString(single.header("X-E2EE-Meta"));
  // Undoing the outer base64 gives the JSON, in which the key is still the base64 text k.
  EXPECT_EQ(QByteArray::fromBase64(header), R"({"wrapped_file_key":")" + k.toLatin1() + R"("})");
  EXPECT_EQ(single.header("X-Filename"), smallName.toStdString());
  EXPECT_EQ(single.header("X-Idempotency-Key"), "up-small");
  EXPECT_EQ(single.header("Content-Type"), "application/octet-stream");

  // Above it: the session's body carries the same text, no piece the header.
  const auto opens = nas_.server().requests("POST", fk::kUploadSessionsRoute);
  ASSERT_EQ(opens.size(), 1u);
  const nlohmann::json open = bodyOf(opens[0]);
  EXPECT_EQ(open["e2ee_wrapped_file_key"], k.toStdString());
  EXPECT_EQ(open["filename"], largeName.toStdString());
  EXPECT_EQ(open["mime"], "application/octet-stream");
  EXPECT_EQ(open["idempotency_key"], "up-large");
  EXPECT_FALSE(opens[0].hasHeader("X-E2EE-Meta"));
  const auto pieces = nas_.server().requests("PUT", fk::kUploadPieceRoute);
  EXPECT_EQ(pieces.size(), 2u);
  for (const auto& piece : pieces) EXPECT_FALSE(piece.hasHeader("X-E2EE-Meta"));
  for (const auto& complete : nas_.server().requests("POST", fk::kUploadCompleteRoute))
    EXPECT_FALSE(complete.hasHeader("X-E2EE-Meta"));

  // The NAS lists both as encrypted, with the key and the sealed name as their metadata.
  for (const FileEntry& uploaded : {small, big}) {
    SCOPED_TRACE(uploaded.name.toStdString());
    // Reads the fake's own entry rather than the answer to the upload, to check what was really
    // stored.
    const std::optional<fk::FakeEntry> listed = fk::entryOf(nas_, uploaded.id.toStdString());
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->storageKind, "e2ee");
    // The entry is written out as text and parsed again because the fake and the app use different
    // JSON libraries.
    const FileEntry read = FileEntry::fromJson(
        QJsonDocument::fromJson(QByteArray::fromStdString(fk::fileEntryJson(*listed).dump())).object());
    EXPECT_TRUE(read.encrypted());
    ASSERT_TRUE(read.e2eeMeta);
    const E2eeMeta meta = decodeE2eeMeta(*read.e2eeMeta);
    EXPECT_EQ(meta.wrappedKey, fileKey);
    EXPECT_EQ(meta.sealedName, uploaded.name);
  }
}

TEST_F(E2eeRepositoryTest, EachCallTakesTheClientOfTheActiveNasThen) {
  fk::FakeNas other;
  fk::installE2eeRoutes(other);
  const std::string otherUser = other.addUser("me@example.test", "Me", "owner").id;
  // Keeps the first client alive while client_ points to the other, so that it can be put back for
  // the last check and for TearDown.
  std::shared_ptr<HttpClient> first = client_;
  run(repository_->putKeys(sampleKeys()));
  client_ = test::nasTestClient(other.baseUrl(), other.signIn(otherUser).accessToken, timers_);
  EXPECT_EQ(run(repository_->getKeys()), std::nullopt) << "the other NAS has no keys";
  EXPECT_EQ(other.server().requestCount("GET", fk::kE2eeKeysRoute), 1);
  // Only the PUT has gone to the first NAS so far; a repository that held on to its first client
  // would have sent the GET there.
  EXPECT_EQ(nas_.server().requestCount("GET", fk::kE2eeKeysRoute), 0);
  client_->close();
  client_ = first;
  EXPECT_TRUE(run(repository_->getKeys()));
}

TEST_F(E2eeRepositoryTest, WithoutAClientOrUploaderNothingIsSent) {
  // These providers are set but answer null, which is how a missing NAS looks to the repository.
  E2eeRepository none([] { return std::shared_ptr<HttpClient>(); }, [] { return static_cast<Uploader*>(nullptr); },
                      [](const QString&) { return static_cast<Uploader*>(nullptr); });
  EXPECT_EQ(codeOf(none.getKeys()), QLatin1String("RUNTIME_NOT_CONNECTED"));
  // Covers the uploader lookup, which is separate from the client lookup above but has to end in
  // the same code.
  EXPECT_EQ(codeOf(none.uploadInherit(QStringLiteral("u"), std::nullopt, {}, {}, QStringLiteral("root"),
                                      QStringLiteral("bmFtZQ=="), UploadSource::fromBytes("x"), QByteArray(61, 'k'))),
            QLatin1String("RUNTIME_NOT_CONNECTED"));
  EXPECT_EQ(nas_.server().requests().size(), 0u);
}

}  // namespace
}  // namespace lk
