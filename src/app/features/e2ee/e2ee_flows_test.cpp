/*
 * Runs the encrypted-folder flows against a fake NAS and checks both sides: what the user gets
 * back, and what the NAS received and stores. The fixture sets up encryption for each test, keeps
 * the master key for comparison and makes a folder for downloads. Tests create entries through the
 * flows, then read them again from the NAS to get their current version, sealed name and metadata.
 * Some change the stored entries directly, to stand for a damaged name or a shortened file. One
 * test needs no NAS and checks where sealed copies wait on disk.
 */
#include "features/e2ee/e2ee_flows.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "core/api/api_exception.h"
#include "core/utils/sha256.h"
#include "features/e2ee/e2ee_api_models.h"
#include "features/e2ee/e2ee_exceptions.h"
#include "features/e2ee/e2ee_session_test_fixture.h"
#include "features/e2ee/sealed_stream.h"
#include "features/files/save/save_to_device.h"
#include "support/upload_bytes.h"

namespace lk {
namespace {

using e2ee_test::E2eeFixture;
namespace fk = fakes;

// Spelled out rather than taken from E2eeFlows, so that a change to the user's text fails a test.
constexpr const char* kUnreadable = "Encrypted (unreadable)";
constexpr const char* kCorrupt = "This item could not be decrypted. It may be corrupted or tampered with.";

QStringList namesOf(const QList<FileEntry>& entries) {
  QStringList names;
  for (const FileEntry& e : entries) names.append(e.name);
  return names;
}

class E2eeFlowsTest : public E2eeFixture {
public:
  void SetUp() override {
    E2eeFixture::SetUp();
    // setUp() is the fixture's encryption setup, not this SetUp(). It needs the base SetUp() to
    // have run.
    master_ = setUp().masterKey;
    out_ = dir_.file(QStringLiteral("out"));
    ASSERT_TRUE(QDir().mkpath(out_));
    sealed_ = dir_.file(QStringLiteral("sealed"));
    ASSERT_TRUE(QDir().mkpath(sealed_));
  }

  E2eeFlows& flows() { return a_->flows(); }
  // Reads the entry afresh, with the version and sealed name the NAS has now; renames need that
  // version.
  FileEntry get(const QString& id) { return run(a_->files().get(id)); }
  FileEntry root() { return run(a_->files().root()); }
  QList<FileEntry> listed(const QString& folderId) { return run(a_->files().list(folderId)).files; }
  // The listing arrives with sealed names, so the result shows only what decorateE2EEEntries did
  // to it.
  QList<FileEntry> decorated(const std::optional<FileEntry>& parent, const QString& folderId) {
    return run(flows().decorateE2EEEntries(parent, listed(folderId)));
  }
  FileEntry upload(const FileEntry& folder, const QString& name, const QByteArray& bytes,
                   std::function<bool()> cancelled = {}) {
    EncryptedUploadRequest request;
    request.folder = folder;
    // The counter gives each upload its own idempotency key, so a second upload is not taken for a
    // repeat of the first.
    request.idempotencyKey = QStringLiteral("up:e2ee:") + QString::number(++uploads_);
    request.isCancelled = cancelled ? std::move(cancelled) : [] { return false; };
    request.fileName = name;
    request.source = UploadSource::fromBytes(bytes);
    return run(flows().uploadEncrypted(std::move(request)));
  }
  QByteArray readFile(const QString& path) {
    QFile file(path);
    // A file that cannot be opened gives this text, which keeps it distinct from an empty file in
    // comparisons.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
  }
  QStringList filesIn(const QString& folder) {
    // Hidden files are included so that a leftover with a leading dot is found. Subfolders are not
    // searched.
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
  }
  // Everything the NAS got and keeps, as text: request targets, headers and bodies,
  // and every entry's name and metadata.
  std::string everythingTheNasHolds() {
    std::string all;
    for (const fk::HttpRequest& request : nas_.server().requests()) {
      all += request.target + "\n" + request.body + "\n";
      for (const auto& [name, value] : request.headers) all += name + ": " + value + "\n";
    }
    // Only the root listing is read here; names and keys of nested items are covered by the
    // recorded request bodies.
    for (const FileEntry& entry : listed(root().id)) {
      all += entry.name.toStdString() + "\n";
      if (entry.e2eeMeta) all += entry.e2eeMeta->toStdString() + "\n";
    }
    return all;
  }

  int uploads_ = 0;
  QByteArray master_;
  QString out_;
  QString sealed_;
};

TEST_F(E2eeFlowsTest, FoldersGoToTheirEndpointsWithNothingPlainOnTheNas) {
  const FileEntry top = run(flows().createEncryptedFolder(root(), QStringLiteral("Tax 2024")));
  EXPECT_EQ(nas_.server().requestCount("POST", fk::kE2eeFoldersRoute), 1);
  EXPECT_TRUE(top.encrypted());
  // The parent is read again so that its metadata comes from the NAS, as it would in the browser.
  const FileEntry nested = run(flows().createEncryptedFolder(get(top.id), QStringLiteral("Receipts")));
  EXPECT_EQ(nas_.server().requestCount("POST", "/api/v1/files/mkdir"), 1);
  // Still one: the nested folder went through mkdir instead of the route for top folders.
  EXPECT_EQ(nas_.server().requestCount("POST", fk::kE2eeFoldersRoute), 1);
  EXPECT_TRUE(nested.encrypted());

  // The top folder's name opens under its own key, the nested one's under the parent's.
  const QByteArray topKey = run(flows().folderKeyFor(get(top.id)));
  EXPECT_EQ(unsealName(get(top.id).name, topKey), QStringLiteral("Tax 2024"));
  EXPECT_EQ(unsealName(get(nested.id).name, topKey), QStringLiteral("Receipts"));
  const QByteArray nestedKey = run(flows().folderKeyFor(get(nested.id)));
  EXPECT_EQ(unwrapKey(decodeE2eeMeta(*get(nested.id).e2eeMeta).wrappedKey, master_), nestedKey)
      << "wrapped under the master key";

  const std::string held = everythingTheNasHolds();
  // Each secret is searched for raw, in Base64 and in hex, because binary values may be sent as
  // text in any of these forms.
  for (const QByteArray& secret : {QByteArray("Tax 2024"), QByteArray("Receipts"), master_, topKey, nestedKey}) {
    EXPECT_EQ(held.find(secret.toStdString()), std::string::npos);
    EXPECT_EQ(held.find(secret.toBase64().toStdString()), std::string::npos);
    EXPECT_EQ(held.find(secret.toHex().toStdString()), std::string::npos);
  }
}

TEST_F(E2eeFlowsTest, ListingsShowNamesWhileUnlockedAndPlaceholdersWhileLocked) {
  const FileEntry top = run(flows().createEncryptedFolder(root(), QStringLiteral("Vault")));
  const FileEntry inner = run(flows().createEncryptedFolder(get(top.id), QStringLiteral("Inner")));
  upload(get(top.id), QStringLiteral("notes.txt"), "hello");
  // Put on the NAS directly, without encryption, so the listing mixes both kinds.
  fk::putEntry(nas_, {.id = "plain", .name = "plain.txt", .parentId = fk::kDefaultRootId});
  // A sealed name changed on the NAS no longer opens.
  std::optional<fk::FakeEntry> tampered = fk::entryOf(nas_, inner.id.toStdString());
  // Swaps one character for another, A for B or anything else for A, so the name is sure to differ
  // while keeping its length.
  tampered->name[10] = tampered->name[10] == 'A' ? 'B' : 'A';
  fk::putEntry(nas_, *tampered);

  // No parent is given, so the top folder's name has to open under its own key.
  EXPECT_EQ(namesOf(decorated(std::nullopt, root().id)), (QStringList{"Vault", "plain.txt"}));
  const QList<FileEntry> inside = decorated(get(top.id), top.id);
  // The damaged name costs only its own entry; the file beside it still opens.
  EXPECT_EQ(namesOf(inside), (QStringList{kUnreadable, "notes.txt"}));
  EXPECT_EQ(inside[1].id, listed(top.id)[1].id) << "every other field kept";

  a_->session().lock();
  EXPECT_EQ(namesOf(decorated(std::nullopt, root().id)), (QStringList{"Encrypted folder", "plain.txt"}));
  EXPECT_EQ(namesOf(decorated(get(top.id), top.id)), (QStringList{"Encrypted folder", "Encrypted file"}));
  // This list already holds readable names, so locking has to hide them again and not merely stop
  // further unsealing.
  EXPECT_EQ(namesOf(flows().hideIfLocked(inside)), (QStringList{"Encrypted folder", "Encrypted file"}));

  // Without encrypted entries the list comes back as it is, locked or not.
  const QList<FileEntry> plain = {get(QStringLiteral("plain"))};
  // isSharedWith compares the underlying storage, so this fails if the list is rebuilt, even with
  // equal entries.
  EXPECT_TRUE(run(flows().decorateE2EEEntries(std::nullopt, plain)).isSharedWith(plain));
  run(a_->session().unlock(QStringLiteral("correct horse")));
  EXPECT_TRUE(run(flows().decorateE2EEEntries(std::nullopt, plain)).isSharedWith(plain));
  EXPECT_TRUE(flows().hideIfLocked(plain).isSharedWith(plain));
}

TEST_F(E2eeFlowsTest, CreateFailuresHaveTheirTexts) {
  {
    fk::E2eeNasState& st = fk::e2eeNasState(nas_);
    // The block releases the lock before the request below, whose handling may need the same
    // mutex.
    std::lock_guard lock(st.mutex);
    st.sharedFolders.insert(fk::kDefaultRootId);
  }
  std::exception_ptr failure;
  try {
    run(flows().createEncryptedFolder(root(), QStringLiteral("Shared")));
  } catch (const ApiException&) {
    // Only an ApiException is kept; another type would escape and fail the test.
    failure = std::current_exception();
  }
  ASSERT_TRUE(failure);
  EXPECT_EQ(E2eeFlows::e2eeCreateErrorMessage(failure),
            QStringLiteral("This location is inside a folder that is shared with others. Remove that share or link "
                           "first, then create the encrypted folder."));
  a_->session().lock();
  EXPECT_THROW(run(flows().createEncryptedFolder(root(), QStringLiteral("Locked"))), E2eeLockedException);
  // Being locked has no text of its own when creating, unlike in e2eeFileErrorMessage.
  EXPECT_EQ(E2eeFlows::e2eeCreateErrorMessage(std::make_exception_ptr(E2eeLockedException())),
            QStringLiteral("Could not create the encrypted folder"));
}

TEST_F(E2eeFlowsTest, RenamesSealUnderTheKeyHolder) {
  const FileEntry top = run(flows().createEncryptedFolder(root(), QStringLiteral("Old")));
  const FileEntry file = upload(get(top.id), QStringLiteral("a.txt"), "x");
  // The top folder's parent is the plain root, so renameEncrypted falls back on the folder's own
  // metadata.
  run(flows().renameEncrypted(get(top.id), get(top.id).version, QStringLiteral("New")));
  const QByteArray topKey = run(flows().folderKeyFor(get(top.id)));
  EXPECT_EQ(unsealName(get(top.id).name, topKey), QStringLiteral("New")) << "a top folder holds its own key";
  // Here the parent is encrypted, so its key has to replace the file's own metadata as the source.
  run(flows().renameEncrypted(get(file.id), get(file.id).version, QStringLiteral("b.txt")));
  EXPECT_EQ(unsealName(get(file.id).name, topKey), QStringLiteral("b.txt")) << "a file: its folder's key";
}

TEST_F(E2eeFlowsTest, RestoringATakenNameSealsTheFirstFreeOne) {
  const FileEntry top = run(flows().createEncryptedFolder(root(), QStringLiteral("Vault")));
  const FileEntry folder = get(top.id);
  for (const char* name : {"a.txt", "a.txt (restored)"}) upload(folder, QString::fromLatin1(name), "x");
  const QByteArray key = run(flows().folderKeyFor(folder));
  // No such item has to be in the trash: the flow works from the sealed name alone.
  const QString trashed = sealName(QStringLiteral("a.txt"), key);
  // Without item metadata, the key can only come from the encrypted target. Both "a.txt" and
  // "a.txt (restored)" are taken, so the count starts at 2.
  const std::optional<QString> renamed = run(flows().restoreSealedName(std::nullopt, top.id, trashed));
  ASSERT_TRUE(renamed);
  EXPECT_EQ(unsealName(*renamed, key), QStringLiteral("a.txt (restored 2)"));
  EXPECT_EQ(run(flows().restoreSealedName(std::nullopt, top.id, sealName(QStringLiteral("b.txt"), key))), std::nullopt)
      << "a free name stays";
  EXPECT_EQ(run(flows().unsealedTrashName(std::nullopt, top.id, trashed)), std::optional<QString>("a.txt"));
  // The target is gone: the NAS decides.
  fk::removeEntry(nas_, top.id.toStdString());
  // The missing target gives a NOT_FOUND error, which the flow turns into no new name.
  EXPECT_EQ(run(flows().restoreSealedName(std::nullopt, top.id, trashed)), std::nullopt);
  a_->session().lock();
  EXPECT_EQ(run(flows().unsealedTrashName(std::nullopt, top.id, trashed)), std::nullopt);

  EXPECT_EQ(E2eeFlows::firstFreeRestoredName(QStringLiteral("x"), {}), QStringLiteral("x (restored)"));
  EXPECT_EQ(E2eeFlows::firstFreeRestoredName(QStringLiteral("x"), {"x (restored)", "x (restored 2)"}),
            QStringLiteral("x (restored 3)"));
}

TEST_F(E2eeFlowsTest, UploadsRoundTripThroughASealedCopyThatIsRemoved) {
  const FileEntry top = run(flows().createEncryptedFolder(root(), QStringLiteral("Vault")));
  // Three full segments and 123 bytes, so the upload spans several batches and ends in a partial
  // fourth segment.
  const QByteArray bytes = test::bytesOf(3 * sealed_stream::kSegmentPlaintext + 123);
  const FileEntry file = upload(get(top.id), QStringLiteral("big.bin"), bytes);
  EXPECT_TRUE(filesIn(dir_.path()).isEmpty()) << "the sealed copy is gone";
  const std::optional<fk::StoredUpload> stored = fk::storedUpload(nas_, file.id.toStdString());
  ASSERT_TRUE(stored);
  // A header of 9 bytes, 20 bytes for each of the four segments, and the content itself.
  EXPECT_EQ(stored->sizeBytes, 9 + 20 * 4 + bytes.size());
  EXPECT_FALSE(stored->wrappedFileKey.empty());

  const QString target = out_ + QStringLiteral("/big.bin");
  run(flows().downloadAndDecryptToFile(get(file.id), std::nullopt, target));
  // Hashes are compared so that a mismatch does not print megabytes of content.
  EXPECT_EQ(Sha256::hashHex(readFile(target)), Sha256::hashHex(bytes));
  EXPECT_EQ(filesIn(out_), QStringList{"big.bin"});

  // Cancelled while sealing: nothing is sent, no copy stays.
  const int uploads = nas_.server().requestCount("POST", "/api/v1/files/upload");
  // The callback says yes at once, but the flow asks only after sealing, so this also covers
  // removal of a finished copy.
  EXPECT_THROW(upload(get(top.id), QStringLiteral("c.txt"), "abc", [] { return true; }), EncryptedUploadCancelled);
  EXPECT_EQ(nas_.server().requestCount("POST", "/api/v1/files/upload"), uploads);
  EXPECT_TRUE(filesIn(dir_.path()).isEmpty());
}

// An environment variable set for the object's life, put back after.
class ScopedEnv {
public:
  ScopedEnv(const char* name, const QByteArray& value)
      : name_(name), had_(qEnvironmentVariableIsSet(name)), old_(qgetenv(name)) {
    qputenv(name, value);
  }
  ~ScopedEnv() {
    // A variable that was set but empty is put back as empty; one that was not set is removed
    // again.
    if (had_) {
      qputenv(name_, old_);
    } else {
      qunsetenv(name_);
    }
  }
  // A copy would restore the variable a second time, possibly over a newer value.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
  // Only the pointer is kept, so the name has to outlive the object, as string literals do.
  const char* name_;
  bool had_;
  QByteArray old_;
};

// A sealed copy is as large as the file: it waits on disk, never in the runtime
// folder (a tmpfs, in memory and small).
TEST(E2eeSealedCopies, WaitInAPrivateFolderOnDiskNotInTheRuntimeFolder) {
  test::TempDir dir;
  ASSERT_TRUE(QDir().mkpath(dir.file("run")));
  // Owner-only rights make this a usable runtime folder, so the test shows that it is passed over
  // and not merely rejected.
  ASSERT_TRUE(QFile::setPermissions(dir.file("run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
  // Both variables have to be set before the call below, which picks its folder from the
  // environment.
  const ScopedEnv runtime("XDG_RUNTIME_DIR", QFile::encodeName(dir.file("run")));
  const ScopedEnv cache("XDG_CACHE_HOME", QFile::encodeName(dir.file("cache")));
  const QString folder = e2eeSealedCopyFolder();
  EXPECT_EQ(folder, dir.file("cache/larkspen-e2ee"));
  struct stat info {};
  // lstat does not follow links, so a link to a folder would fail the next check.
  ASSERT_EQ(::lstat(QFile::encodeName(folder).constData(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(E2eeFlowsTest, ADownloadCutShortLeavesNothingAtTheTarget) {
  const FileEntry top = run(flows().createEncryptedFolder(root(), QStringLiteral("Vault")));
  const QByteArray bytes = test::bytesOf(2 * sealed_stream::kSegmentPlaintext + 5);
  const FileEntry file = upload(get(top.id), QStringLiteral("doc.bin"), bytes);
  // Taken from the entry on the NAS, so the content sealed below fits the metadata already stored
  // there.
  const QByteArray key = run(flows().fileKeyFor(get(file.id)));
  // The content loses its last segment on the NAS.
  const QByteArray whole = sealBytes(bytes, key);
  std::optional<fk::FakeEntry> entry = fk::entryOf(nas_, file.id.toStdString());
  // The last segment seals 5 bytes with 20 of overhead, so cutting 25 removes exactly that
  // segment. The two before it are whole and still open, which leaves the missing end as the only
  // sign of damage.
  fk::putEntry(nas_, *entry, whole.left(whole.size() - 25).toStdString());

  const QString target = out_ + QStringLiteral("/doc.bin");
  std::exception_ptr failure;
  try {
    run(flows().downloadAndDecryptToFile(get(file.id), std::nullopt, target));
  } catch (const std::exception&) {
    failure = std::current_exception();
  }
  ASSERT_TRUE(failure);
  EXPECT_EQ(E2eeFlows::e2eeFileErrorMessage(failure), QString::fromLatin1(kCorrupt));
  EXPECT_TRUE(filesIn(out_).isEmpty()) << "nothing at the target, no partial file";
  EXPECT_EQ(E2eeFlows::e2eeFileErrorMessage(std::make_exception_ptr(E2eeLockedException())),
            QStringLiteral("Your encrypted files are locked. Enter your passphrase to continue."));

  // A file already at the target is never replaced.
  fk::putEntry(nas_, *entry, whole.toStdString());
  writeBytesToNewFile(out_, QStringLiteral("doc.bin"), "mine");
  EXPECT_THROW(run(flows().downloadAndDecryptToFile(get(file.id), std::nullopt, target)), SaveError);
  EXPECT_EQ(readFile(target), "mine");
  // The existing file is alone in the folder: the partial file was discarded after the refusal.
  EXPECT_EQ(filesIn(out_), QStringList{"doc.bin"});
}

}  // namespace
}  // namespace lk
