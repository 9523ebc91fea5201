/*
 * Runs runPhoneBackup against a fake NAS and in-memory sources, then judges the run from outside:
 * by its outcome, the requests the NAS logged and the notices shown. The fixture's reset() builds
 * job "42" with target folder "tf-42"; a test then edits the record, the sources or the NAS and
 * calls runOnce(). The NAS's job and the PhoneBackup handed to the run are both made from record,
 * so an edit to it needs plant() to reach the NAS; without that the two sides disagree. The
 * helpers sent(), states() and checkSizes() read the request log, which must be cleared between
 * two runs that are judged apart.
 */
#include "features/phone_backup/phone_backup_run.h"

#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "core/api/api_exception.h"
#include "core/device/memory_photo_library.h"
#include "core/http/http_client.h"
#include "core/notifications/local_notifier.h"
#include "core/storage/memory_secure_storage.h"
#include "core/utils/sha256.h"
#include "fakes/data_plane_routes.h"
#include "fakes/fake_nas.h"
#include "fakes/file_api_routes.h"
#include "fakes/phone_backup_routes.h"
#include "fakes/upload_routes.h"
#include "features/drives/drives_repository.h"
#include "features/files/files_repository.h"
#include "features/files/upload/uploader.h"
#include "features/phone_backup/backup_checksum_ledger.h"
#include "features/phone_backup/phone_backup_repository.h"
#include "features/phone_backup/phone_backup_stores.h"
#include "features/phone_backup/phone_folder_source.h"
#include "features/phone_backup/phone_backup_test_fixture.h"
#include "features/phone_backup/photo_library_asset_source.h"
#include "support/nas_test_client.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"

namespace lk {
namespace {

namespace fk = fakes;

struct Shown {
  QString title;
  QString body;
  LocalNotificationChannel channel;
  std::optional<QString> route;
};

// Keeps notices in the order they were shown instead of displaying them. One instance serves the
// whole test, so a second run is judged alone only after shown has been cleared.
class RecordingNotifier final : public LocalNotifier {
public:
  QCoro::Task<void> show(QString title, QString body, LocalNotificationChannel channel,
                         std::optional<QString> route) override {
    shown.push_back({title, body, channel, route});
    co_return;
  }
  std::vector<Shown> shown;
};

// A folder of n files "dir/f0001.bin"..., each as many bytes as its number; some vanish.
class ManyFilesSource final : public PhoneFolderSource {
public:
  // The number is padded to four digits, so 7 gives "dir/f0007.bin" with 7 bytes. As sizes differ,
  // no two files have the same content or checksum.
  explicit ManyFilesSource(int n) {
    for (int i = 1; i <= n; ++i) files_.append({QStringLiteral("dir/f%1.bin").arg(i, 4, 10, QLatin1Char('0')), i});
  }
  QCoro::Task<std::optional<PhoneFolderPick>> pick() override { co_return std::nullopt; }
  // Vanished files are still listed; only bytes() fails for them, like a file removed between the
  // listing and the reading.
  QCoro::Task<QList<PhoneFolderFile>> list(QString) override { co_return QList<PhoneFolderFile>(files_); }
  QCoro::Task<std::unique_ptr<ChunkStream>> bytes(QString, QString path) override {
    // Has to come before the search, because files_ still holds the vanished paths and would serve
    // their bytes.
    if (vanished.contains(path)) throw AssetNotFound(path);
    for (const PhoneFolderFile& file : files_)
      if (file.path == path) co_return chunkStreamOf({QByteArray(file.sizeBytes, 'x')});
    throw AssetNotFound(path);
  }
  QCoro::Task<bool> isStillAccessible(QString) override { co_return true; }
  QCoro::Task<void> releaseFolder(QString) override { co_return; }
  QSet<QString> vanished;

private:
  QList<PhoneFolderFile> files_;
};

// An image whose recorded size agrees with its bytes. The bytes are a repeated letter, so two
// assets of one size have equal content; a test that needs an unknown size overwrites recordedSize
// afterwards.
MemoryPhotoLibrary::Entry assetOf(const QString& id, const QString& title, qint64 size) {
  MemoryPhotoLibrary::Entry entry;
  entry.asset = {id, PhotoAssetType::image, 0, 1709644029, title, QString()};
  entry.bytes = QByteArray(size, 'p');
  entry.recordedSize = size;
  return entry;
}

// Holds the parts a run depends on and the views on what it sent. The NAS, client, user, drives,
// files and timers used here are inherited from the base fixture.
class PhoneBackupRunTest : public test::PhoneBackupNasTest {
public:
  void SetUp() override {
    PhoneBackupNasTest::SetUp();
    repository = std::make_shared<PhoneBackupRepository>(client);
    // The run store and the ledger are made once per test and survive reset(), so looped cases
    // share them. The loops below give the assets of different cases different ids.
    runStore = std::make_shared<PhoneBackupRunStore>(std::make_shared<MemorySecureStorage>());
    const QString folder = dir.path();
    // The path is captured by value, so the callback does not reach back into the fixture.
    ledger = std::make_shared<FileBackupChecksumLedger>([folder] { return folder; });
    reset();
  }
  // A fresh job, library, drive and target folder; the NAS's request log emptied.
  void reset() {
    notifier->shown.clear();
    onWifi = true;
    inForeground = true;
    // The asset source wraps this library, so the two are replaced together and in this order;
    // otherwise a run would read the library of an earlier case.
    library = std::make_shared<MemoryPhotoLibrary>();
    // The album starts empty, so an album job has nothing to back up until a test adds a photo.
    library->addAlbum({QStringLiteral("album-1"), QStringLiteral("Camera")}, {});
    assets = std::make_shared<PhotoLibraryAssetSource>(library);
    folders = std::make_shared<FakePhoneFolderSource>();
    setDrive(1000 * 1000, 0);
    fk::FakeEntry target;
    target.id = "tf-42";
    target.name = "Invoices";
    target.parentId = fk::kDefaultRootId;
    target.isDir = true;
    // Put again at each reset because a case may have removed the folder. Entries that earlier
    // cases uploaded are not cleared here, so they can still take a name in a later case.
    fk::putEntry(nas, target);
    record = fk::phoneBackupRecord("42", user, "folder");
    record["source_id"] = FakePhoneFolderSource::kFolderId;
    record["source_name"] = "Invoices";
    // Turned off so that onWifi matters only to the cases that turn it on again.
    record["wifi_only"] = false;
    plant();
    nas.server().clearRequests();
  }
  // Replaces the whole drive list with one drive. Free space is total less used: 1000 and 900
  // leave 100 bytes.
  void setDrive(uint64_t total, uint64_t used, bool unreadable = false) {
    nas.withState([&](fk::NasState& s) {
      s.drives.clear();
      fk::NasDrive drive;
      drive.id = "drive-1";
      drive.name = "Main drive";
      drive.totalBytes = total;
      drive.usedBytes = used;
      drive.unreadable = unreadable;
      s.drives.push_back(drive);
    });
  }
  // Replaces the NAS's jobs with one new job made from record. Whatever the old job had recorded
  // or marked as deleted is lost, so a test must fill those lists after its last plant(), and must
  // not plant between two runs that build on each other.
  void plant() {
    fk::PhoneBackupState& st = fk::phoneBackups(nas);
    std::lock_guard lock(st.mutex);
    st.jobs.clear();
    fk::PhoneBackupJob job;
    job.record = record;
    st.jobs.push_back(std::move(job));
  }
  // Takes no lock itself: its callers hold the phone backup mutex while they use the reference. It
  // needs a planted job "42", and the next plant() makes the reference invalid.
  fk::PhoneBackupJob& job() { return *fk::phoneBackups(nas).job("42"); }
  // Goes through JSON text because record and PhoneBackup::fromJson use different JSON libraries.
  // This also puts the run through the parsing of a record.
  PhoneBackup backup() const {
    const QByteArray text = QByteArray::fromStdString(record.dump());
    return PhoneBackup::fromJson(QJsonDocument::fromJson(text).object());
  }
  // Built anew for each run, so a source, library or record replaced since the last run is picked
  // up. inForeground is copied here, while onWifi is read when the run asks.
  RunDeps deps() {
    RunDeps d;
    d.backup = backup();
    d.assets = assets;
    d.folders = folders;
    d.ledger = ledger;
    d.repository = repository;
    d.files = files;
    d.runStore = runStore;
    d.getDrives = [this] { return drives->getDrives(); };
    // The lambda is no coroutine itself: it passes the flag by value to one, so the waiting task
    // does not depend on the lambda object staying alive.
    d.isOnWifi = [this]() -> QCoro::Task<bool> { return wifi(onWifi); };
    d.notifier = notifier;
    // The label is fixed, so album jobs are called Invoices in the notices too, although their
    // album is named Camera.
    d.labelFor = [](const QString&) { return QStringLiteral("Invoices"); };
    // Captured by value so that the part size callback keeps this library alive, even if the
    // fixture gets another one.
    std::shared_ptr<PhotoLibrary> lib = library;
    d.partSize = [lib](QString id, BackupPartKind kind) { return photoLibraryPartSize(lib, id, kind); };
    d.inForeground = inForeground;
    return d;
  }
  static QCoro::Task<bool> wifi(bool on) { co_return on; }
  // Runs the backup to its end, then copies the state it left on the NAS into record. Without that
  // copy a second run would start from the old state, and a later plant() would put the old state
  // back.
  RunResult runOnce() {
    RunResult result = test::runTaskVirtual(runPhoneBackup(deps()), timers);
    std::lock_guard lock(fk::phoneBackups(nas).mutex);
    record["state"] = job().record["state"];
    return result;
  }
  // The requests of the run (method and path), control routes left out.
  std::vector<fk::HttpRequest> sent(const std::string& method, const std::string& suffix) const {
    // Matches the end of the path, so "/check" finds "/api/v1/phone-backups/42/check". The length
    // is tested first because the subtraction would wrap round for a path shorter than the suffix.
    // Requests stay in the order of the log.
    std::vector<fk::HttpRequest> out;
    for (const fk::HttpRequest& r : nas.server().requests())
      if (r.method == method && r.path.size() >= suffix.size() &&
          r.path.compare(r.path.size() - suffix.size(), suffix.size(), suffix) == 0)
        out.push_back(r);
    return out;
  }
  // The states the run wrote to the NAS, in order. An empty list means that it wrote none, which
  // some stops require.
  std::vector<std::string> states() const {
    std::vector<std::string> out;
    for (const fk::HttpRequest& r : sent("PUT", "/state")) out.push_back(r.json()["state"]);
    return out;
  }
  // One number per check request. A check without items gives a 0 and still counts as a request.
  std::vector<size_t> checkSizes() const {
    std::vector<size_t> out;
    for (const fk::HttpRequest& r : sent("POST", "/check")) out.push_back(r.json()["items"].size());
    return out;
  }
  // Plants at once, so changes made directly to the NAS's job must follow this call; later edits
  // to record need another plant().
  void useAlbum() {
    record["source_kind"] = "album";
    record["source_id"] = "album-1";
    plant();
  }
  // An asset has to be in the library and in the album: added to the library alone, it would leave
  // the album empty.
  void addPhoto(const QString& id, const QString& title, qint64 size) {
    library->addAsset(assetOf(id, title, size));
    library->appendToAlbum(QStringLiteral("album-1"), id);
  }

  QTemporaryDir dir;
  std::shared_ptr<PhoneBackupRepository> repository;
  std::shared_ptr<PhoneBackupRunStore> runStore;
  std::shared_ptr<FileBackupChecksumLedger> ledger;
  std::shared_ptr<MemoryPhotoLibrary> library;
  std::shared_ptr<AssetSource> assets;
  std::shared_ptr<PhoneFolderSource> folders;
  std::shared_ptr<RecordingNotifier> notifier = std::make_shared<RecordingNotifier>();
  bool onWifi = true;
  bool inForeground = true;
  nlohmann::ordered_json record;
};

TEST_F(PhoneBackupRunTest, AFirstRunOfTheFolderMakesItsSubfolderUploadsRecordsAndTellsTheUser) {
  const RunResult result = runOnce();
  EXPECT_EQ(result.outcome, RunOutcome::completed);

  // Two of the three files lie in 2025, yet the folder is made once and its id is used for both.
  const std::vector<fk::HttpRequest> mkdirs = sent("POST", "/api/v1/files/mkdir");
  ASSERT_EQ(mkdirs.size(), 1u);
  EXPECT_EQ(mkdirs[0].json()["name"], "2025");
  EXPECT_EQ(mkdirs[0].json()["parent_id"], "tf-42");

  std::vector<std::string> keys;
  std::map<std::string, std::string> parents;
  for (const fk::HttpRequest& r : sent("POST", "/api/v1/files/upload")) {
    keys.push_back(r.header("X-Idempotency-Key"));
    parents[r.header("X-Filename")] = r.header("X-Parent-Id");
  }
  // notes.txt lands in the target folder itself, the 2025 files in the folder made for them.
  EXPECT_EQ(parents["notes.txt"], "tf-42");
  EXPECT_NE(parents["jan.pdf"], "tf-42");
  EXPECT_EQ(parents["jan.pdf"], parents["feb.pdf"]);
  ASSERT_EQ(keys.size(), 3u);
  // The expected key joins "pb", the job id, the source kind, the path and the SHA-256 of the
  // content with colons. The hash is computed here from as many zero bytes as the file's size, so
  // this loop depends on the sample files holding just that.
  for (const PhoneFolderFile& file : FakePhoneFolderSource::files()) {
    Sha256 hash;
    hash.addData(QByteArray(file.sizeBytes, '\0'));
    const std::string key = "pb:42:folder:" + file.path.toStdString() + ":" + hash.hexResult().toStdString();
    EXPECT_NE(std::find(keys.begin(), keys.end(), key), keys.end()) << key;
  }
  // Three files stay below the 25 that make up a full record request, so they go out together in
  // one at the end.
  ASSERT_EQ(sent("POST", "/record").size(), 1u);
  EXPECT_EQ(sent("POST", "/record")[0].json()["items"].size(), 3u);
  EXPECT_EQ(states(), (std::vector<std::string>{"running", "idle"}));
  ASSERT_EQ(notifier->shown.size(), 1u);
  EXPECT_EQ(notifier->shown[0].title, QStringLiteral("Backed up 3 files from Invoices"));
  EXPECT_EQ(notifier->shown[0].body, QStringLiteral("Everything new is now on Main drive."));
  EXPECT_EQ(notifier->shown[0].channel, LocalNotificationChannel::phoneBackupResults);
  EXPECT_EQ(notifier->shown[0].route, QStringLiteral("/backups/42"));

  // A second run finds everything present: running, idle, nothing shown.
  notifier->shown.clear();
  // Only the log and the notices are emptied. The job is not planted again, as that would drop the
  // recorded items that make the second run find everything present.
  nas.server().clearRequests();
  EXPECT_EQ(runOnce().outcome, RunOutcome::completed);
  EXPECT_EQ(states(), (std::vector<std::string>{"running", "idle"}));
  EXPECT_TRUE(sent("POST", "/api/v1/files/upload").empty());
  EXPECT_TRUE(notifier->shown.empty());
}

TEST_F(PhoneBackupRunTest, StopsWriteTheirStateAndShowTheirNotice) {
  // One way for a run to end. states lists the full sequence of state writes, titles the notices
  // in order, and checks the number of check requests, which shows how far the run got before it
  // stopped.
  struct Case {
    const char* name;
    std::function<void(PhoneBackupRunTest&)> setUp;
    RunOutcome outcome;
    std::vector<std::string> states;
    std::vector<QString> titles;
    QString lastBody;  // empty: not checked
    size_t checks;
  };
  const std::vector<Case> cases = {
      {"a paused job", [](PhoneBackupRunTest& t) { t.record["paused"] = true; }, RunOutcome::completed, {}, {}, {}, 0},
      {"an empty album", [](PhoneBackupRunTest& t) { t.useAlbum(); }, RunOutcome::completed, {"idle"}, {}, {}, 0},
      {"an empty album on an unknown drive",
       [](PhoneBackupRunTest& t) {
         // No listed drive has the id drive-9. The run stops for that even with nothing to upload,
         // where the same empty album on a known drive just ends idle.
         t.useAlbum();
         t.record["drive_id"] = "drive-9";
       },
       RunOutcome::pausedForSpace,
       {"paused_space"},
       {QStringLiteral("Backup paused")},
       QStringLiteral("Can't read free space on Main drive, so Invoices was not started."),
       0},
      {"a photo on an unreadable drive",
       [](PhoneBackupRunTest& t) {
         t.useAlbum();
         t.addPhoto(QStringLiteral("U1"), QStringLiteral("u.jpg"), 10);
         // The figures alone would leave 1000 bytes for a 10 byte photo, so it is the unreadable
         // flag that stops the run. With a photo to ask about, the check and the "running" state
         // come first.
         t.setDrive(1000, 0, true);
       },
       RunOutcome::pausedForSpace,
       {"running", "paused_space"},
       {QStringLiteral("Backup paused")},
       QStringLiteral("Can't read free space on Main drive, so Invoices was not started."),
       1},
      {"one photo",
       [](PhoneBackupRunTest& t) {
         t.useAlbum();
         t.addPhoto(QStringLiteral("A1"), QStringLiteral("IMG_0001.HEIC"), 10);
       },
       RunOutcome::completed,
       {"running", "idle"},
       {QStringLiteral("Backed up 1 file from Invoices")},
       {},
       1},
      {"not on Wi-Fi",
       [](PhoneBackupRunTest& t) {
         // The Wi-Fi test comes before the check, so the NAS gets one state write and no list of
         // items.
         t.record["wifi_only"] = true;
         t.onWifi = false;
       },
       RunOutcome::waitingForWifi,
       {"waiting_wifi"},
       {QStringLiteral("Waiting for Wi-Fi")},
       QStringLiteral("Backing up Invoices continues when this phone is on Wi-Fi."),
       0},
      {"already waiting for Wi-Fi",
       [](PhoneBackupRunTest& t) {
         t.record["wifi_only"] = true;
         // The job is already in the state the run would write, so neither the write nor the
         // notice is repeated on each attempt.
         t.record["state"] = "waiting_wifi";
         t.onWifi = false;
       },
       RunOutcome::waitingForWifi,
       {},
       {},
       {},
       0},
      {"250 bytes for 100 free",
       [](PhoneBackupRunTest& t) {
         t.useAlbum();
         t.addPhoto(QStringLiteral("A250"), QStringLiteral("a.jpg"), 250);
         // 1000 less 900 leaves 100 bytes free; the photo needs 250, so the notice asks for the
         // missing 150 and not for the full size.
         t.setDrive(1000, 900);
       },
       RunOutcome::pausedForSpace,
       {"running", "paused_space"},
       {QStringLiteral("Backup paused")},
       QStringLiteral("Backing up Invoices needs about 150 B more on Main drive."),
       1},
      {"100 bytes for 100 free",
       [](PhoneBackupRunTest& t) {
         t.useAlbum();
         t.addPhoto(QStringLiteral("A100"), QStringLiteral("a.jpg"), 100);
         // The boundary case: 100 bytes needed and 100 free is enough, so the run pauses only when
         // the need is greater than the room.
         t.setDrive(1000, 900);
       },
       RunOutcome::completed,
       {"running", "idle"},
       {QStringLiteral("Backed up 1 file from Invoices")},
       {},
       1},
      {"refused photo access",
       [](PhoneBackupRunTest& t) {
         t.useAlbum();
         // Refused access is noticed while the source is read, before a check or a "running"
         // state.
         t.library->setAccess(PhotoAccess::denied);
       },
       RunOutcome::needsPermission,
       {"needs_permission"},
       {QStringLiteral("Backup needs permission")},
       QStringLiteral("Allow Larkspen to read Invoices on this phone to continue."),
       0},
      {"a folder that is not the sample one",
       [](PhoneBackupRunTest& t) { t.record["source_id"] = "other-folder"; },
       RunOutcome::needsPermission,
       {"needs_permission"},
       {QStringLiteral("Backup needs permission")},
       {},
       0},
      {"a folder job in the background",
       [](PhoneBackupRunTest& t) { t.inForeground = false; },
       RunOutcome::needsForeground,
       {"needs_foreground"},
       {},
       {},
       0},
      {"no target folder",
       [](PhoneBackupRunTest& t) { t.record["target_folder_id"] = nullptr; },
       RunOutcome::destinationMissing,
       {},
       {QStringLiteral("The folder for Invoices was removed on the NAS")},
       QStringLiteral("Open Larkspen to choose where to back up."),
       1},
      {"a target folder removed on the NAS",
       [](PhoneBackupRunTest& t) { fk::removeEntry(t.nas, "tf-42"); },
       RunOutcome::destinationMissing,
       {"running", "idle"},
       {QStringLiteral("The folder for Invoices was removed on the NAS")},
       {},
       2},
  };
  // The order matters: reset() undoes the last case, setUp edits the fresh record, and plant()
  // hands those edits to the NAS. A setUp that calls useAlbum() and then edits record again
  // depends on this second plant().
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    c.setUp(*this);
    plant();
    const RunResult result = runOnce();
    EXPECT_EQ(result.outcome, c.outcome);
    EXPECT_EQ(states(), c.states);
    std::vector<QString> titles;
    for (const Shown& s : notifier->shown) titles.push_back(s.title);
    EXPECT_EQ(titles, c.titles);
    // With no notice the titles comparison above has already failed, and back() on an empty list
    // would be undefined.
    if (!c.lastBody.isEmpty() && !notifier->shown.empty()) {
      EXPECT_EQ(notifier->shown.back().body, c.lastBody);
    }
    EXPECT_EQ(checkSizes().size(), c.checks);
    // The second check of this case carries no items, and nothing is recorded, since no file
    // reached the NAS.
    if (c.name == std::string("a target folder removed on the NAS")) {
      EXPECT_TRUE(sent("POST", "/record").empty());
      EXPECT_EQ(checkSizes().back(), 0u);
    }
  }
}

TEST_F(PhoneBackupRunTest, NetworkErrorsBeforeAndAfterTheStart) {
  fk::Fault drop;
  // The connection is dropped once, at the first check. The run has not written "running" by then,
  // so there is no state to put back.
  drop.drop = true;
  drop.times = 1;
  nas.server().setFault("POST", "/api/v1/phone-backups/42/check", drop);
  EXPECT_EQ(runOnce().outcome, RunOutcome::nasUnreachable);
  EXPECT_TRUE(states().empty());

  nas.server().clearRequests();
  // The 503 meets a run that is already going, at the making of the subfolder. An unreachable NAS
  // gives no notice, but the state must return to "idle".
  fk::Fault down;
  down.status = 503;
  down.body = R"({"error_code":"UNAVAILABLE_STORAGE","message":"down"})";
  nas.server().setFault("POST", "/api/v1/files/mkdir", down);
  EXPECT_EQ(runOnce().outcome, RunOutcome::nasUnreachable);
  EXPECT_EQ(states(), (std::vector<std::string>{"running", "idle"}));
  EXPECT_TRUE(notifier->shown.empty());

  nas.server().clearRequests();
  // The status is still 503 and only the error code differs, yet the outcome becomes failed with a
  // notice. The code, and not the HTTP status alone, decides between the two.
  down.body = R"({"error_code":"INTERNAL_ERROR","message":"broke"})";
  nas.server().setFault("POST", "/api/v1/files/mkdir", down);
  const RunResult failed = runOnce();
  EXPECT_EQ(failed.outcome, RunOutcome::failed);
  EXPECT_TRUE(failed.error);
  EXPECT_EQ(states(), (std::vector<std::string>{"running", "idle"}));
  ASSERT_EQ(notifier->shown.size(), 1u);
  EXPECT_EQ(notifier->shown[0].title, QStringLiteral("Backup of Invoices stopped"));
}

// The NAS may refuse an upload for space although the drive list showed enough. The run must then
// pause as it does when its own space test fails.
TEST_F(PhoneBackupRunTest, StorageFullFromAnUploadPausesTheRun) {
  const struct {
    const char* name;
    qint64 recorded;  // 0: the library knows no size
    const char* body;
  } cases[] = {
      {"room shown, size known", 40, "Backing up Invoices needs about 40 B more on Main drive."},
      {"room shown, size unknown", 0, "Backing up Invoices needs more space on Main drive."},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    useAlbum();
    const QString id = QStringLiteral("S%1").arg(++round);
    MemoryPhotoLibrary::Entry entry = assetOf(id, QStringLiteral("a.jpg"), 40);
    // The bytes stay at 40 while the library's recorded size varies. With 0 the run has no figure
    // for what is needed, so the notice names no amount.
    entry.recordedSize = c.recorded;
    library->addAsset(entry);
    library->appendToAlbum(QStringLiteral("album-1"), id);
    // 1000 bytes free for a 40 byte photo lets the run pass its own space test, so the pause can
    // come only from the 507 below.
    setDrive(1000, 0);
    fk::Fault full;
    full.status = 507;
    full.body = R"({"error_code":"STORAGE_FULL","message":"full"})";
    nas.server().setFault("POST", "/api/v1/files/upload", full);
    EXPECT_EQ(runOnce().outcome, RunOutcome::pausedForSpace);
    // reset() does not clear faults, so this one is removed by hand.
    nas.server().clearFault("POST", "/api/v1/files/upload");
    EXPECT_EQ(states(), (std::vector<std::string>{"running", "paused_space"}));
    ASSERT_EQ(notifier->shown.size(), 1u);
    EXPECT_EQ(notifier->shown[0].body, QString::fromUtf8(c.body));
  }
}

// 450 files make batches of 1 to 200, 201 to 400 and 401 to 450. Files 201 to 400 vanish, which
// leaves 250 to upload.
TEST_F(PhoneBackupRunTest, BatchesOf200AndRecordsEvery25) {
  auto many = std::make_shared<ManyFilesSource>(450);
  for (int i = 201; i <= 400; ++i) many->vanished.insert(QStringLiteral("dir/f%1.bin").arg(i, 4, 10, QLatin1Char('0')));
  folders = many;
  // ManyFilesSource ignores the folder id, so this value only has to be the same in the record and
  // on the NAS.
  record["source_id"] = "many";
  plant();
  EXPECT_EQ(runOnce().outcome, RunOutcome::completed);
  // The second batch vanished whole: no check for it.
  EXPECT_EQ(checkSizes(), (std::vector<size_t>{200, 50}));
  std::vector<size_t> recorded;
  for (const fk::HttpRequest& r : sent("POST", "/record")) recorded.push_back(r.json()["items"].size());
  // Before items 25, 50, ... 225 and after the last.
  EXPECT_EQ(recorded, std::vector<size_t>(10, 25));
  // All files share the folder "dir", so its id must be kept from the first batch for the last
  // one.
  ASSERT_EQ(sent("POST", "/api/v1/files/mkdir").size(), 1u);
}

// Both the plain name and number 2 are taken, so the still is tried three times and ends as number
// 3. The movie takes the 3 at once, though "IMG_0001.MOV" is free, so that the pair keeps matching
// names.
TEST_F(PhoneBackupRunTest, ANameConflictNumbersTheAssetAndItsCompanion) {
  useAlbum();
  MemoryPhotoLibrary::Entry live = assetOf(QStringLiteral("L1"), QStringLiteral("IMG_0001.HEIC"), 20);
  // The subtype, the second title and the subtype file together make an asset of two parts. The
  // movie's bytes differ from the still's in letter and length, so the two have different
  // checksums.
  live.asset.subtypes = PhotoAsset::kLivePhotoSubtype;
  live.asset.titleWithSubtype = QStringLiteral("IMG_0001.MOV");
  live.hasSubtypeFile = true;
  live.subtypeBytes = QByteArray(30, 'm');
  library->addAsset(live);
  library->appendToAlbum(QStringLiteral("album-1"), QStringLiteral("L1"));
  for (const char* name : {"IMG_0001.HEIC", "IMG_0001 (2).HEIC"}) {
    fk::FakeEntry taken;
    taken.id = std::string("taken-") + name;
    taken.name = name;
    taken.parentId = "tf-42";
    taken.sizeBytes = 1;
    fk::putEntry(nas, taken, std::string("x"));
  }
  EXPECT_EQ(runOnce().outcome, RunOutcome::completed);
  std::vector<std::string> names;
  std::set<std::string> stillKeys;
  for (const fk::HttpRequest& r : sent("POST", "/api/v1/files/upload")) {
    names.push_back(r.header("X-Filename"));
    // Collects the keys of the still's attempts alone; the movie is an item of its own.
    if (r.header("X-Filename").find("HEIC") != std::string::npos) stillKeys.insert(r.header("X-Idempotency-Key"));
  }
  EXPECT_EQ(names,
            (std::vector<std::string>{"IMG_0001.HEIC", "IMG_0001 (2).HEIC", "IMG_0001 (3).HEIC", "IMG_0001 (3).MOV"}));
  EXPECT_EQ(stillKeys.size(), 1u);  // one idempotency key for every attempt
}

// The still was uploaded by an earlier run and only the movie is left. Its number has to come from
// the name the NAS recorded for the still, as this run uploads no still to take it from.
TEST_F(PhoneBackupRunTest, ACompanionOfAStillOnTheNasFollowsItsNumber) {
  const struct {
    const char* name;
    std::vector<std::string> taken;
    std::string expected;
  } cases[] = {{"the still was numbered", {"IMG_0001.HEIC", "IMG_0001 (2).HEIC"}, "IMG_0001 (2).MOV"},
               {"the still kept its name", {"IMG_0001.HEIC"}, "IMG_0001.MOV"}};
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    useAlbum();
    const QString id = QStringLiteral("L%1").arg(++round);
    MemoryPhotoLibrary::Entry live = assetOf(id, QStringLiteral("IMG_0001.HEIC"), 20);
    live.asset.subtypes = PhotoAsset::kLivePhotoSubtype;
    live.asset.titleWithSubtype = QStringLiteral("IMG_0001.MOV");
    live.hasSubtypeFile = true;
    live.subtypeBytes = QByteArray(30, 'm');
    library->addAsset(live);
    library->appendToAlbum(QStringLiteral("album-1"), id);
    // A folder per round, because reset() leaves the entries of the first round in place and their
    // names would still be taken in the second.
    const std::string folder = "tf-" + std::to_string(round);
    fk::FakeEntry target;
    target.id = folder;
    target.name = folder;
    target.parentId = fk::kDefaultRootId;
    target.isDir = true;
    fk::putEntry(nas, target);
    record["target_folder_id"] = folder;
    plant();
    for (const std::string& name : c.taken) {
      fk::FakeEntry entry;
      entry.id = folder + "-" + name;
      entry.name = name;
      entry.parentId = folder;
      fk::putEntry(nas, entry, std::string("x"));
    }
    {
      // Done after plant(), which would empty the list. The last taken name is the recorded one:
      // "IMG_0001 (2).HEIC" in the first case, so the movie must become "IMG_0001 (2).MOV".
      std::lock_guard lock(fk::phoneBackups(nas).mutex);
      const std::string key = "album:" + id.toStdString() + ":still";
      job().recorded[key] = fk::PhoneBackupItem{key, c.taken.back(), 20, "f", ""};
    }
    EXPECT_EQ(runOnce().outcome, RunOutcome::completed);
    std::vector<std::string> names;
    for (const fk::HttpRequest& r : sent("POST", "/api/v1/files/upload")) names.push_back(r.header("X-Filename"));
    // Exactly one upload: the recorded still is not sent again.
    EXPECT_EQ(names, std::vector<std::string>{c.expected});
  }
}

TEST_F(PhoneBackupRunTest, TheSameDeletedItemsOnTwoRunsAreNoticedOnce) {
  {
    // The NAS reports two items as deleted that are not waiting for upload, so the run has both a
    // question to ask and its usual three files to send.
    std::lock_guard lock(fk::phoneBackups(nas).mutex);
    job().deleted = {fk::PhoneBackupItem{"album:ABC-123:still", "IMG_0001.HEIC", 5, "", ""},
                     fk::PhoneBackupItem{"folder:notes.txt", "notes.txt", 7, "", ""}};
  }
  EXPECT_EQ(runOnce().outcome, RunOutcome::needsAnswer);
  EXPECT_EQ(states(), (std::vector<std::string>{"running", "needs_answer"}));
  ASSERT_EQ(notifier->shown.size(), 1u);
  EXPECT_EQ(notifier->shown[0].title, QStringLiteral("Some backed-up files were deleted on your Larkspen"));
  EXPECT_EQ(notifier->shown[0].body, QStringLiteral("2 from Invoices. Choose whether to back them up again."));
  EXPECT_EQ(notifier->shown[0].channel, LocalNotificationChannel::backupReview);
  EXPECT_EQ(notifier->shown[0].route, QStringLiteral("/backups/42/review"));
  // The uploads still ran, without a completion notice.
  EXPECT_EQ(sent("POST", "/api/v1/files/upload").size(), 3u);
  const QList<ReviewItem> stored = test::runTaskVirtual(runStore->pendingReview(QStringLiteral("42")), timers);
  ASSERT_EQ(stored.size(), 2);
  // The asset id is taken out of the item key: "album:ABC-123:still" gives ABC-123. A folder key
  // names a path and no asset, so it has no thumbnail.
  EXPECT_EQ(stored[0].thumbnailAssetId, QStringLiteral("ABC-123"));
  EXPECT_EQ(stored[1].thumbnailAssetId, std::nullopt);

  notifier->shown.clear();
  // The outcome still says that an answer is needed; only the notice is left out, because the
  // stored review already holds the same items.
  EXPECT_EQ(runOnce().outcome, RunOutcome::needsAnswer);
  EXPECT_TRUE(notifier->shown.empty());

  // A run that finds none stores an empty list and says nothing.
  {
    std::lock_guard lock(fk::phoneBackups(nas).mutex);
    job().deleted.clear();
  }
  EXPECT_EQ(runOnce().outcome, RunOutcome::completed);
  EXPECT_TRUE(notifier->shown.empty());
  EXPECT_TRUE(test::runTaskVirtual(runStore->pendingReview(QStringLiteral("42")), timers).isEmpty());
}

TEST_F(PhoneBackupRunTest, AnUploadCutMidwayIsRetriedUnderTheSameKey) {
  // The whole request arrives and the connection closes without an answer.
  fk::Fault cut;
  cut.drop = true;
  cut.times = 1;
  nas.server().setFault("POST", "/api/v1/files/upload", cut);
  RunResult first = runOnce();
  // Both ways of retrying are accepted: within the same run, or by a second run after the first
  // gave up. The checks below hold for either.
  if (first.outcome != RunOutcome::completed) {
    EXPECT_EQ(first.outcome, RunOutcome::nasUnreachable);
    EXPECT_EQ(runOnce().outcome, RunOutcome::completed);
  }
  std::map<std::string, std::set<std::string>> keysByName;
  std::map<std::string, int> attempts;
  for (const fk::HttpRequest& r : sent("POST", "/api/v1/files/upload")) {
    keysByName[r.header("X-Filename")].insert(r.header("X-Idempotency-Key"));
    ++attempts[r.header("X-Filename")];
  }
  int retried = 0;
  for (const auto& [name, keys] : keysByName) {
    // The key depends on the job, the path and the content, so a repeated upload carries the key
    // of the first and the NAS can tell that they are the same.
    EXPECT_EQ(keys.size(), 1u) << name;
    if (attempts[name] > 1) ++retried;
  }
  // The fault struck once, so one file was sent more than once and the others a single time.
  EXPECT_EQ(retried, 1);
  EXPECT_EQ(fk::phoneBackups(nas).job("42")->recorded.size(), 3u);
}

// The number goes before the last dot: "a.b.c" becomes "a.b (2).c". A name without a dot, or with
// its only dot in front as in ".profile", has no extension and gets the number at its end. A dot
// at the end still counts, so "x." becomes "x (4).".
TEST(NumberedName, InsertsTheNumberBeforeTheLastExtension) {
  const struct {
    const char* name;
    int n;
    const char* expected;
  } cases[] = {{"IMG_0001.HEIC", 2, "IMG_0001 (2).HEIC"},
               {"notes", 3, "notes (3)"},
               {".profile", 2, ".profile (2)"},
               {"a.b.c", 2, "a.b (2).c"},
               {"x.", 4, "x (4)."}};
  for (const auto& c : cases)
    EXPECT_EQ(numberedName(QString::fromUtf8(c.name), c.n), QString::fromUtf8(c.expected)) << c.name;
}

}  // namespace
}  // namespace lk
