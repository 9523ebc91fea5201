/*
 * Drives the module through its public calls against a fake NAS and checks the requests sent, the
 * local stores and the logged lines. The fixture hands the module callbacks that read its own
 * fields at each call, so a test can change the link, the profile or the URL halfway without
 * building the module again. Records are planted on the NAS first and made local where this
 * computer should run them, then tasks are run to their end on virtual time. Loads started by an
 * invalidation finish on their own, so tests wait for their effect before counting requests.
 */
#include "features/phone_backup/phone_backup_module.h"

#include <QDir>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include "core/api/api_exception.h"
#include "core/bugreport/bug_report_test_log.h"
#include "core/http/http_interceptor.h"
#include "core/device/memory_photo_library.h"
#include "core/notifications/local_notifier.h"
#include "core/storage/memory_secure_storage.h"
#include "fakes/file_api_routes.h"
#include "fakes/phone_backup_routes.h"
#include "features/files/files_repository.h"
#include "features/phone_backup/phone_backup_repository.h"
#include "features/phone_backup/phone_backup_run_lock.h"
#include "features/phone_backup/phone_backup_stores.h"
#include "features/phone_backup/phone_folder_source.h"
#include "features/phone_backup/phone_backup_test_fixture.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"

namespace lk {
namespace {

namespace fk = fakes;

class QuietNotifier final : public LocalNotifier {
public:
  QCoro::Task<void> show(QString title, QString, LocalNotificationChannel, std::optional<QString>) override {
    titles << title;
    co_return;
  }
  QStringList titles;
};

// The sample folder, with the folders it was asked to give up recorded.
class SpyFolderSource final : public PhoneFolderSource {
public:
  QCoro::Task<std::optional<PhoneFolderPick>> pick() override { return inner_.pick(); }
  QCoro::Task<QList<PhoneFolderFile>> list(QString id) override { return inner_.list(std::move(id)); }
  QCoro::Task<std::unique_ptr<ChunkStream>> bytes(QString id, QString path) override {
    return inner_.bytes(std::move(id), std::move(path));
  }
  QCoro::Task<bool> isStillAccessible(QString id) override { return inner_.isStillAccessible(std::move(id)); }
  QCoro::Task<void> releaseFolder(QString id) override {
    // The id is recorded before the failure is thrown, so a test can see that the release was
    // tried even when it failed.
    released << id;
    if (platformFails) throw FolderSourcePlatformError("the grant was gone already");
    co_return;
  }
  QStringList released;
  bool platformFails = false;

private:
  FakePhoneFolderSource inner_;
};

// Counts the client's answers to the backup list.
class ListAnswers final : public HttpInterceptor {
public:
  int count = 0;
  // Counts answers as they reach the client, not requests as they reach the server, so a test can
  // tell when a held answer has come in. The path must match exactly: reads of a single record do
  // not count.
  QCoro::Task<InterceptorAction> onResponse(HttpResponse& response, HttpClient&) override {
    if (response.request.path == QLatin1String("/api/v1/phone-backups")) ++count;
    co_return InterceptorAction::next();
  }
};

class PhoneBackupModuleTest : public test::PhoneBackupNasTest {
public:
  void SetUp() override {
    PhoneBackupNasTest::SetUp();
    // The drive has to exist before a test creates a backup or browses a destination on drive-1.
    nas.withState([](fk::NasState& s) {
      fk::NasDrive drive;
      drive.id = "drive-1";
      drive.name = "Main drive";
      drive.totalBytes = 1000 * 1000;
      s.drives = {drive};
    });
    makeModule();
  }
  void makeModule() {
    // The old module goes first, so two modules never work on the same storage and ledger folder
    // at once.
    module.reset();
    PhoneBackupDeps d;
    d.storage = storage;
    const QString folder = dir.path();
    d.applicationSupportDir = [folder] { return folder; };
    d.photoLibrary = library;
    d.mainClient = [this] { return client; };
    d.timers = &timers;
    d.folderSource = folders;
    // Only the callback is kept. A test calls it to announce a rebuilt client, while mainClient
    // goes on returning the same object.
    d.watchMainClient = [this](QObject*, std::function<void()> changed) { mainClientChanged = std::move(changed); };
    d.readDeviceModel = [this] { return model(deviceModel); };
    d.profileId = [this] { return profileId; };
    d.filesRepository = [this] { return files; };
    d.getDrives = [this] { return drives->getDrives(); };
    d.notifier = [this]() -> std::shared_ptr<LocalNotifier> { return notifier; };
    // The lambda is no coroutine itself; it passes the fixture to a static one. The pointer is
    // then copied into the coroutine's frame and stays valid after the lambda has returned.
    d.clientLinkCheck = [this] { return linkCheck(this); };
    d.probe = [this] { return probed(this); };
    d.activeUrl = [this] { return activeUrl; };
    d.onOpenEligible = [this] { return eligible; };
    // Taken before the bug report masks them, and handed on to it.
    d.log = [this](const QString& level, const QString& message) {
      // The unmasked text is kept for exact comparison, then the line takes its normal way so that
      // the masked copy can be checked too.
      logged << level + u' ' + message;
      phoneBackupLog(level, message);
    };
    module = std::make_unique<PhoneBackupModule>(std::move(d));
  }
  void TearDown() override {
    // The module is destroyed while the fake NAS and the fixture's fields still exist, because its
    // callbacks point at them. Draining then lets queued events run before the base class takes
    // its part down.
    module.reset();
    test::drainEvents();
    PhoneBackupNasTest::TearDown();
  }

  static QCoro::Task<QString> model(QString name) { co_return name; }
  static QCoro::Task<ClientLink> linkCheck(PhoneBackupModuleTest* self) {
    ++self->linkChecks;
    co_return self->link;
  }
  static QCoro::Task<void> probed(PhoneBackupModuleTest* self) {
    ++self->probes;
    co_return;
  }

  // A record of the signed-in user, planted on the NAS: a folder backup of the sample
  // folder that may run on any network.
  nlohmann::ordered_json plant(const std::string& id, const std::string& kind = "folder",
                               const std::string& sourceId = FakePhoneFolderSource::kFolderId) {
    // Returns a copy of the record as planted; later changes through setRecord do not show in it.
    nlohmann::ordered_json record = fk::phoneBackupRecord(id, user, kind);
    // The default source is the same for every folder backup, so two plants without a source id
    // share one folder. The tests on releasing folders depend on this.
    record["source_id"] = sourceId;
    record["source_name"] = "Invoices";
    record["wifi_only"] = false;
    // This name comes back in the refusal for a backup that is not in the local set.
    record["phone_name"] = "Workshop laptop";
    fk::FakeEntry target;
    target.id = "tf-" + id;
    target.name = "Invoices " + id;
    target.parentId = fk::kDefaultRootId;
    target.isDir = true;
    fk::putEntry(nas, target);
    fk::PhoneBackupState& st = fk::phoneBackups(nas);
    std::lock_guard lock(st.mutex);
    fk::PhoneBackupJob job;
    job.record = record;
    // Appending makes the order of planting the NAS's order, which the tests compare with the
    // order of the local set.
    st.jobs.push_back(std::move(job));
    return record;
  }
  void setRecord(const std::string& id, const char* key, nlohmann::ordered_json value) {
    // The mutex guards the records against the fake server's use of them. The id must have been
    // planted, since the job found is used without a null check.
    std::lock_guard lock(fk::phoneBackups(nas).mutex);
    fk::phoneBackups(nas).job(id)->record[key] = std::move(value);
  }
  template <typename T>
  auto run(QCoro::Task<T> task) {
    // Timers run on virtual time, so waits cost no real time. An exception from the task comes out
    // of this call, which is what the EXPECT_THROW checks rely on.
    return test::runTaskVirtual(std::move(task), timers);
  }
  // Adds to the set and replaces nothing: after 43 and then 42, both are local. A test that needs
  // a fresh set clears it first.
  void makeLocal(QStringList ids) { run(module->phoneBackupLocalSet()->add(std::move(ids))); }
  QStringList localIds() { return run(module->phoneBackupLocalSet()->ids()); }

  // The refusal's text, or "" when the call returned.
  QString refusalOf(QCoro::Task<void> task) {
    // Only a state error counts as a refusal. Any other exception passes through and fails the
    // test, so a network error cannot be taken for a refusal.
    try {
      run(std::move(task));
    } catch (const PhoneBackupStateError& e) {
      return e.message();
    }
    return QString();
  }
  // Counts from the last clearRequests, or from the start of the test when there was none.
  int count(const char* method, const std::string& path) const { return nas.server().requestCount(method, path); }
  bool anyLockFileMade() const {
    // Matches by prefix, so it finds a lock file for whichever backup id.
    return !QDir(dir.path()).entryList({QStringLiteral("phone_backup_run_*")}, QDir::Files).isEmpty();
  }
  PhoneBackupActions& actions() { return module->phoneBackupActions(); }

  std::shared_ptr<MemorySecureStorage> storage = std::make_shared<MemorySecureStorage>();
  std::shared_ptr<MemoryPhotoLibrary> library = std::make_shared<MemoryPhotoLibrary>();
  std::shared_ptr<SpyFolderSource> folders = std::make_shared<SpyFolderSource>();
  std::shared_ptr<QuietNotifier> notifier = std::make_shared<QuietNotifier>();
  test::TempDir dir;
  QString deviceModel = QStringLiteral("ThinkStation P3");
  // Empty stands for a profile that is not known yet.
  QString profileId;
  ClientLink link = ClientLink::wifi;
  int linkChecks = 0;
  int probes = 0;
  // Nothing connects to this address through the module's URL check; it only has to be non-empty
  // to mean reachable. Clearing it means no route.
  QString activeUrl = QStringLiteral("http://127.0.0.1:1");
  bool eligible = false;
  QStringList logged;
  std::function<void()> mainClientChanged;
  std::shared_ptr<Pending<void>> release = Pending<void>::create();
  // Kept in the fixture because the task that holds the lock starts in one lambda and is awaited
  // in another.
  std::optional<test::Started<std::optional<int>>> holder;
  std::unique_ptr<PhoneBackupModule> module;

  // The shared pointer is taken by value, so the coroutine keeps the signal alive for as long as
  // it waits on it.
  static QCoro::Task<int> heldUntil(std::shared_ptr<Pending<void>> release) {
    co_await *release;
    co_return 1;
  }
};

TEST_F(PhoneBackupModuleTest, RefusalsCarryTheirText) {
  plant("42");
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::function<QCoro::Task<void>()> act;
    QString refusal;
    std::function<void()> check;
  };
  // Each case arranges its state, acts, compares the refusal and then looks at the side effects.
  // An empty refusal means that the call must return normally.
  const std::vector<Case> cases = {
      {"runNow outside the local set", [] {}, [this] { return actions().runNow(QStringLiteral("42")); },
       QStringLiteral("This backup runs on Workshop laptop"),
       [this] {
         EXPECT_FALSE(anyLockFileMade());
         EXPECT_EQ(count("POST", "/api/v1/phone-backups/42/check"), 0);
       }},
      {"runNow while another run holds the lock",
       [&] {
         // The backup is made local first; otherwise the call would be refused for the local set
         // and never get as far as the lock.
         makeLocal({QStringLiteral("42")});
         std::function<QCoro::Task<int>()> hold = [this] { return heldUntil(release); };
         holder.emplace(module->phoneBackupRunLock()->run<int>(QStringLiteral("42"), hold));
         // The lock file shows that the other run really holds the lock before runNow is tried.
         ASSERT_TRUE(test::waitUntil([this] { return anyLockFileMade(); }));
       },
       [this] { return actions().runNow(QStringLiteral("42")); }, QStringLiteral("This backup is already running"),
       [&] {
         EXPECT_EQ(count("POST", "/api/v1/phone-backups/42/check"), 0);
         // The holder is let go and awaited here, so the lock is free for the next case.
         release->set();
         EXPECT_TRUE(test::waitUntil([&] { return holder->done(); }));
       }},
      {"runNow whose run cannot reach the NAS",
       [this] {
         makeLocal({QStringLiteral("42")});
         fk::Fault drop;
         drop.drop = true;
         // One dropped connection is enough: the count of 1 below shows that the check was not
         // sent a second time.
         drop.times = 1;
         nas.server().setFault("POST", "/api/v1/phone-backups/42/check", drop);
       },
       [this] { return actions().runNow(QStringLiteral("42")); }, QStringLiteral("The NAS could not be reached"),
       [this] { EXPECT_EQ(count("POST", "/api/v1/phone-backups/42/check"), 1); }},
      {"adopt before the profile id is known", [this] { profileId.clear(); },
       [this] { return actions().adopt(QStringLiteral("42")); },
       QStringLiteral("Only the owner can run a backup from another phone"), [] {}},
      {"adopt of another member's backup", [this] { profileId = QStringLiteral("somebody-else"); },
       [this] { return actions().adopt(QStringLiteral("42")); },
       QStringLiteral("Only the owner can run a backup from another phone"), [] {}},
      {"adopt by its owner", [this] { profileId = QString::fromStdString(user); },
       [this] { return actions().adopt(QStringLiteral("42")); }, QString(), [] {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Counts and the local set start afresh for each case, so nothing an earlier case did can
    // satisfy a later one.
    nas.server().clearRequests();
    run(module->phoneBackupLocalSet()->clear());
    c.arrange();
    const QStringList before = localIds();
    EXPECT_EQ(refusalOf(c.act()), c.refusal);
    c.check();
    // Picks out the two refused adoptions by their text: a refused adoption must leave the local
    // set as it was.
    if (c.refusal.startsWith(QLatin1String("Only"))) {
      EXPECT_EQ(localIds(), before);
    }
  }
  // The set was cleared before the last case, so 42 can only have come from the owner's adoption.
  EXPECT_EQ(localIds(), QStringList{QStringLiteral("42")});
}

TEST_F(PhoneBackupModuleTest, RunNowOnAPausedBackupReturnsAndFetchesTheThreeValuesAgain) {
  plant("42");
  setRecord("42", "paused", true);
  makeLocal({QStringLiteral("42")});
  // The watches keep the three values in use, so an invalidation builds them again without another
  // read. The pending review would otherwise be disposed of.
  auto listWatch = module->phoneBackups().watch();
  auto oneWatch = module->phoneBackup().watch(QStringLiteral("42"));
  auto reviewWatch = module->pendingReview().watch(QStringLiteral("42"));
  // The review is followed by its replacement, since none of the requests counted below belongs to
  // it.
  bool reviewReplaced = false;
  reviewWatch.onReplaced([&] { reviewReplaced = true; });
  run(module->readPhoneBackups());
  run(module->readPhoneBackup(QStringLiteral("42")));
  run(module->readPendingReview(QStringLiteral("42")));
  // The baselines are taken after the first loads have finished, so that only what runNow causes
  // is counted on top.
  const int lists = count("GET", "/api/v1/phone-backups");
  const int gets = count("GET", "/api/v1/phone-backups/42");

  EXPECT_EQ(refusalOf(actions().runNow(QStringLiteral("42"))), QString());
  EXPECT_TRUE(test::waitUntil([&] { return listWatch->hasValue() && oneWatch->hasValue(); }));
  EXPECT_EQ(count("GET", "/api/v1/phone-backups"), lists + 1);
  EXPECT_EQ(count("GET", "/api/v1/phone-backups/42"), gets + 2);  // the run's own read, then the value's
  EXPECT_TRUE(reviewReplaced);
  // A paused backup ends without a refusal, but also before the NAS is asked to check anything.
  EXPECT_EQ(count("POST", "/api/v1/phone-backups/42/check"), 0);
}

TEST_F(PhoneBackupModuleTest, RemoveReleasesAFolderOnlyWithItsLastLocalBackup) {
  plant("a");
  plant("b");
  plant("album", "album", "album-1");
  plant("elsewhere", "folder", "folder-of-another-device");
  plant("late");
  makeLocal({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("album"), QStringLiteral("late")});
  // Before any list was loaded: nothing to go by.
  run(actions().remove(QStringLiteral("late")));
  // The late backup reads the shared folder too, but without a loaded list the module cannot tell
  // which folder it used or who else needs it, so nothing is released.
  EXPECT_TRUE(folders->released.isEmpty());

  run(module->readPhoneBackups());
  // The order matters: a is removed while b still uses the folder, and b is then the last one and
  // releases it.
  const std::vector<std::pair<const char*, QStringList>> cases = {
      {"a", {}},  // b still reads the same folder
      {"b", {QString::fromLatin1(FakePhoneFolderSource::kFolderId)}},
      {"album", {}},
      {"elsewhere", {}},  // not a backup of this computer
  };
  for (const auto& [id, released] : cases) {
    SCOPED_TRACE(id);
    // Cleared for each case, so the comparison sees only this removal's releases.
    folders->released.clear();
    run(actions().remove(QString::fromLatin1(id)));
    EXPECT_EQ(folders->released, released);
    EXPECT_FALSE(localIds().contains(QString::fromLatin1(id)));
    EXPECT_EQ(fk::phoneBackups(nas).job(id), nullptr);
    // The list is read afresh, so the next case sees this one gone.
    run(module->readPhoneBackups());
  }
}

TEST_F(PhoneBackupModuleTest, RemoveIgnoresOnlyThePlatformsFailureToRelease) {
  plant("a");
  makeLocal({QStringLiteral("a")});
  run(module->readPhoneBackups());
  folders->platformFails = true;
  run(actions().remove(QStringLiteral("a")));
  // The removal returned normally although the release threw, and the recorded id proves that the
  // release was tried.
  EXPECT_EQ(folders->released, QStringList{QString::fromLatin1(FakePhoneFolderSource::kFolderId)});

  // A failed DELETE keeps the local set.
  plant("b");
  makeLocal({QStringLiteral("b")});
  fk::Fault refused;
  refused.status = 403;
  refused.body = R"({"error_code":"FORBIDDEN_BACKUP","message":"not yours"})";
  nas.server().setFault("DELETE", "/api/v1/phone-backups/b", refused);
  // Unlike the platform's failure to release, a refusal from the NAS reaches the caller. The id is
  // still local afterwards, so the backup can go on running here.
  EXPECT_THROW(run(actions().remove(QStringLiteral("b"))), ApiException);
  EXPECT_TRUE(localIds().contains(QStringLiteral("b")));
}

TEST_F(PhoneBackupModuleTest, RemoveGoesByTheNewestListNotAnOvertakenOne) {
  // The first list read is held and then answers as the NAS stood before b was made;
  // the read that replaced it answers a and b, which read the same folder.
  const nlohmann::ordered_json a = plant("a");
  makeLocal({QStringLiteral("a"), QStringLiteral("b")});
  fk::Fault stale;
  stale.hold = true;
  stale.status = 200;
  // The body is fixed now and holds a alone, whatever the NAS has by the time the answer is
  // released.
  stale.body = nlohmann::ordered_json{{"items", nlohmann::ordered_json::array({a})}}.dump();
  // Used up by the first read, so the read that replaces it gets the NAS's true list.
  stale.times = 1;
  nas.server().setFault("GET", "/api/v1/phone-backups", stale);
  plant("b");
  auto lists = std::make_shared<ListAnswers>();
  client->addInterceptor(lists);

  auto listWatch = module->phoneBackups().watch();
  ASSERT_TRUE(test::waitUntil([&] { return nas.server().heldCount("GET", "/api/v1/phone-backups") == 1; }));
  // Starts the second read while the first is still held at the server, so the older read is the
  // last to be answered.
  module->invalidatePhoneBackups();
  ASSERT_TRUE(test::waitUntil([&] { return listWatch->hasValue(); }));
  ASSERT_EQ(listWatch->value()->size(), 2);
  nas.server().release("GET", "/api/v1/phone-backups");
  // Two answers mean that the overtaken one has arrived as well. Draining then gives it the chance
  // to overwrite the newer list, which it must not do.
  ASSERT_TRUE(test::waitUntil([&] { return lists->count == 2; }));
  test::drainEvents();

  run(actions().remove(QStringLiteral("a")));
  // Going by the overtaken list, a would look like the folder's last backup and the folder would
  // be given up.
  EXPECT_TRUE(folders->released.isEmpty());  // b still reads the folder
}

TEST_F(PhoneBackupModuleTest, AnswerReviewSendsTheDecidedKeysInOrderAndClearsTheStoredReview) {
  plant("42");
  const QList<ReviewItem> stored{{QStringLiteral("a"), QStringLiteral("a.jpg"), 1, std::nullopt}};
  run(module->phoneBackupRunStore()->savePendingReview(QStringLiteral("42"), stored));
  const ReviewDecisions decisions{{QStringLiteral("a"), ReviewDecision::backUpAgain},
                                  {QStringLiteral("b"), ReviewDecision::undecided},
                                  {QStringLiteral("c"), ReviewDecision::leaveOut}};

  fk::Fault down;
  down.status = 503;
  down.body = R"({"error_code":"UNAVAILABLE_STORAGE","message":"down"})";
  // Only the first answer fails; the second call with the same decisions gets through.
  down.times = 1;
  nas.server().setFault("POST", "/api/v1/phone-backups/42/answer", down);
  EXPECT_THROW(run(actions().answerReview(QStringLiteral("42"), decisions)), ApiException);
  // The stored review outlives a failed answer, so the user's questions are not lost and can be
  // answered again.
  EXPECT_EQ(run(module->phoneBackupRunStore()->pendingReview(QStringLiteral("42"))), stored);

  run(actions().answerReview(QStringLiteral("42"), decisions));
  const auto sent = nas.server().requests("POST", "/api/v1/phone-backups/42/answer");
  ASSERT_EQ(sent.size(), 2u);
  // The request list includes the failed attempt, so the last one is looked at. Key b is undecided
  // and appears in neither array.
  EXPECT_EQ(sent.back().body, R"({"back_up_again":["a"],"leave_out":["c"]})");
  EXPECT_TRUE(run(module->phoneBackupRunStore()->pendingReview(QStringLiteral("42"))).isEmpty());
}

TEST_F(PhoneBackupModuleTest, CreateAddsEveryNewIdInOneStepOrNone) {
  BackupDraft draft;
  draft.driveId = QStringLiteral("drive-1");
  draft.destinationFolderId = QStringLiteral("tf-42");
  draft.sources = {{BackupSourceKind::album, QStringLiteral("album-1"), QStringLiteral("Camera"), 3, 300},
                   {BackupSourceKind::folder, QStringLiteral("fake-folder"), QStringLiteral("Invoices"), 3, 3000}};
  auto idsWatch = module->localBackupIds().watch();
  run(module->readLocalBackupIds());
  const QList<PhoneBackup> made = run(actions().create(draft));
  ASSERT_EQ(made.size(), 2);
  EXPECT_EQ(made[0].phoneName, deviceModel);
  EXPECT_EQ(localIds(), (QStringList{made[0].id, made[1].id}));
  // The watched value follows by itself, which shows that create also invalidated the local ids
  // and did not just write the store.
  EXPECT_TRUE(test::waitUntil([&] { return idsWatch->hasValue() && idsWatch->value()->size() == 2; }));

  // The second source is refused: the first stays on the NAS, nothing runs here.
  run(module->phoneBackupLocalSet()->clear());
  // An empty source id makes the NAS refuse the second source after the first has been created.
  draft.sources[1].sourceId.clear();
  deviceModel = QStringLiteral("unknown");
  EXPECT_THROW(run(actions().create(draft)), ApiException);
  EXPECT_TRUE(localIds().isEmpty());
  // Two jobs from the first call and one from the second, whose first source was made before the
  // refusal. That one is not in the local set, so the ids are added only when every source
  // succeeded.
  EXPECT_EQ(fk::phoneBackups(nas).jobs.size(), 3u);
}

TEST_F(PhoneBackupModuleTest, OtherActionsPatchPutBackAndFindThePrivateArea) {
  plant("42");
  run(actions().setPaused(QStringLiteral("42"), true));
  run(actions().updateSettings(QStringLiteral("42"), PhoneBackupSettings{true, false, true}));
  const auto patches = nas.server().requests("PATCH", "/api/v1/phone-backups/42");
  ASSERT_EQ(patches.size(), 2u);
  // Pausing sends its own field alone, so it cannot overwrite the other settings.
  EXPECT_EQ(patches[0].body, R"({"paused":true})");
  EXPECT_EQ(patches[1].body, R"({"wifi_only":true,"include_videos":false,"include_raw":true})");

  {
    // The braces end the lock before the next request goes out.
    std::lock_guard lock(fk::phoneBackups(nas).mutex);
    fk::phoneBackups(nas).job("42")->leftOut = {{"k1", "one.jpg", 10, "", "2026-12-01T10:00:00Z"}};
  }
  auto leftOut = module->leftOut().watch(QStringLiteral("42"));
  EXPECT_EQ(run(module->readLeftOut(QStringLiteral("42"))).size(), 1);
  run(actions().putBack(QStringLiteral("42"), QStringLiteral("k1")));
  // The kept value is read again after the put-back; without that the watch would go on showing
  // k1.
  EXPECT_TRUE(test::waitUntil([&] { return leftOut->hasValue() && leftOut->value()->isEmpty(); }));

  const DestinationInfo area = run(actions().ensurePrivateArea(QStringLiteral("drive-1")));
  EXPECT_FALSE(area.folderId.isEmpty());
  EXPECT_EQ(count("GET", "/api/v1/phone-backups/destination-info"), 1);
}

TEST_F(PhoneBackupModuleTest, DestinationBrowseReadsEveryPageAndKeepsFolders) {
  fk::addDriveRoot(nas, "drive-1", "drive-1-root");
  for (int i = 0; i < 50; ++i) {
    fk::FakeEntry entry;
    entry.id = "e" + std::to_string(i);
    // Starting at 100 gives every name three digits, so n100 to n149 sort alike as text and as
    // numbers.
    entry.name = "n" + std::to_string(100 + i);
    entry.parentId = "drive-1-root";
    entry.driveId = "drive-1";
    entry.isDir = i % 2 == 0;
    if (i == 4) entry.capabilities = nlohmann::json{{"can_write", false}};
    fk::putEntry(nas, entry);
  }
  const QList<DestinationFolder> listed =
      run(module->destinationBrowse()->list(QStringLiteral("drive-1"), std::nullopt));
  // Entries with an even number are folders, which makes 25 of 50; the files are left out of the
  // list.
  ASSERT_EQ(listed.size(), 25);
  EXPECT_EQ(listed[0], (DestinationFolder{QStringLiteral("e0"), QStringLiteral("n100"), true}));
  // The folders come as e0, e2, e4, so the third is the one without write permission. It is still
  // listed, but marked as not writable.
  EXPECT_EQ(listed[2], (DestinationFolder{QStringLiteral("e4"), QStringLiteral("n104"), false}));
  const auto pages = nas.server().requests("GET", fk::kFilesRoute);
  ASSERT_EQ(pages.size(), 2u);
  // The second request starts at 50, right after the planted entries, so reading goes on until the
  // NAS has no more to give.
  EXPECT_EQ(pages[1].queryValue("offset"), "50");
  // No parent was given, so the drive's top folder had to be looked up, once for both pages.
  EXPECT_EQ(count("GET", fk::kFilesRootRoute), 1);

  const DestinationFolder made =
      run(module->destinationBrowse()->mkdir(QStringLiteral("drive-1"), QStringLiteral("e0"), QStringLiteral("Pics")));
  EXPECT_EQ(made.name, QStringLiteral("Pics"));
  EXPECT_EQ(fk::entryOf(nas, made.id.toStdString())->parentId, "e0");
}

TEST_F(PhoneBackupModuleTest, AFailedListStaysFailedUntilInvalidated) {
  plant("42");
  fk::Fault down;
  down.status = 503;
  down.body = R"({"error_code":"UNAVAILABLE_STORAGE","message":"down"})";
  // A retry would succeed, so a second failure below can only be the kept one.
  down.times = 1;
  nas.server().setFault("GET", "/api/v1/phone-backups", down);
  EXPECT_THROW(run(module->readPhoneBackups()), ApiException);
  // A minute of virtual time gives any retry the chance to fire. The count of 1 shows that neither
  // the time nor the second read sent a request.
  timers.advance(60 * 1000);
  EXPECT_THROW(run(module->readPhoneBackups()), ApiException);
  EXPECT_EQ(count("GET", "/api/v1/phone-backups"), 1);
  module->invalidatePhoneBackups();
  EXPECT_EQ(run(module->readPhoneBackups()).size(), 1);
  EXPECT_EQ(count("GET", "/api/v1/phone-backups"), 2);
}

TEST_F(PhoneBackupModuleTest, TheScheduleFollowsTheLocalBackupsAcrossClientRebuilds) {
  plant("42");
  plant("43");
  setRecord("43", "wifi_only", true);
  makeLocal({QStringLiteral("43")});
  module->startScheduleSync();
  EXPECT_TRUE(test::waitUntil([&] { return module->phoneBackupSchedule().lastApplied().has_value(); }));
  // Only 43 is local and it asks for Wi-Fi, so the schedule wants an unmetered network. Backup 42
  // may use any network but does not count here.
  EXPECT_EQ(module->phoneBackupSchedule().lastApplied(), QStringLiteral("register unmetered=true"));

  // A rebuilt client: the list is read again and the schedule gets the new one.
  setRecord("43", "wifi_only", false);
  const int lists = count("GET", "/api/v1/phone-backups");
  // Calling an empty function would throw, so the test stops here if the module never registered
  // for rebuilds.
  ASSERT_TRUE(mainClientChanged);
  mainClientChanged();
  EXPECT_TRUE(test::waitUntil(
      [&] { return module->phoneBackupSchedule().lastApplied() == QStringLiteral("register unmetered=false"); }));
  EXPECT_EQ(count("GET", "/api/v1/phone-backups"), lists + 1);

  // A change of the local set: the local list keeps the NAS's order.
  makeLocal({QStringLiteral("42")});
  // The test wrote to the store directly, past the actions, so it has to announce the change
  // itself.
  module->invalidateLocalBackupIds();
  const QList<PhoneBackup> local = run(module->readLocalPhoneBackups());
  ASSERT_EQ(local.size(), 2);
  // The local set was filled with 43 and then 42, yet 42 comes first, as it was planted first.
  EXPECT_EQ(local[0].id, QStringLiteral("42"));
  EXPECT_EQ(local[1].id, QStringLiteral("43"));
  // Still the one extra read from the rebuild: a changed local set filters the kept list again
  // without asking the NAS.
  EXPECT_EQ(count("GET", "/api/v1/phone-backups"), lists + 1);
}

TEST_F(PhoneBackupModuleTest, TheLinkCheckRunsAtEveryCallAndEthernetCounts) {
  plant("42");
  setRecord("42", "wifi_only", true);
  const std::vector<std::pair<ClientLink, RunOutcome>> cases = {
      {ClientLink::wifi, RunOutcome::completed},
      {ClientLink::ethernet, RunOutcome::completed},
      {ClientLink::other, RunOutcome::waitingForWifi},
      {ClientLink::none, RunOutcome::waitingForWifi},
  };
  for (const auto& [kind, outcome] : cases) {
    link = kind;
    // Each run may leave another state on the NAS, so the record is put back before the next link
    // is tried.
    setRecord("42", "state", "idle");
    const int checks = linkChecks;
    // A repository of the test's own reads the record past the module's kept values.
    PhoneBackupRepository repository(client);
    PhoneBackup fresh = run(repository.get(QStringLiteral("42")));
    EXPECT_EQ(run(module->runOne(fresh)).outcome, outcome);
    // One check per run, so a changed link counts at the next run and no earlier answer is reused.
    EXPECT_EQ(linkChecks, checks + 1);
  }
}

TEST_F(PhoneBackupModuleTest, RunAllDueRunsTheDueBackupsInTheNasOrderAndLogsFailures) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    QStringList lines;
    QStringList reads;  // fresh reads of records, in order
  };
  // This is the NAS's order. The local set below is filled as c, a, b, so a run in local order
  // would fail the comparison.
  const QStringList all{"/api/v1/phone-backups/a", "/api/v1/phone-backups/b", "/api/v1/phone-backups/c"};
  const std::vector<Case> cases = {
      {"no route after the probe", [this] { activeUrl.clear(); }, {}, {}},
      {"the list fails",
       [this] {
         fk::Fault down;
         down.status = 503;
         down.body = R"({"error_code":"UNAVAILABLE_STORAGE","message":"down","request_id":"r1"})";
         down.times = 1;
         nas.server().setFault("GET", "/api/v1/phone-backups", down);
       },
       {"error Backups could not be listed: ApiException(code: UNAVAILABLE_STORAGE, message: down, requestId: r1)"},
       {}},
      {"one fails, one cannot be read, the rest run",
       [this] {
         // a's first folder on the NAS cannot be made.
         fk::Fault broke;
         broke.status = 500;
         broke.body = R"({"error_code":"INTERNAL_ERROR","message":"broke","request_id":"r2"})";
         broke.times = 1;
         nas.server().setFault("POST", "/api/v1/files/mkdir", broke);
         fk::Fault gone;
         gone.status = 404;
         gone.body = R"({"error_code":"NOT_FOUND_BACKUP","message":"gone","request_id":"r3"})";
         gone.times = 1;
         nas.server().setFault("GET", "/api/v1/phone-backups/b", gone);
       },
       {"error Backup a failed: ApiException(code: INTERNAL_ERROR, message: broke, requestId: r2)",
        "error Backup b could not run: ApiException(code: NOT_FOUND_BACKUP, message: gone, requestId: r3)"},
       all},
      {"paused between the list and its turn, or held by another run",
       [this] {
         // The list says b is unpaused; its fresh read says paused.
         fk::Fault late;
         // The fault answers with success and a changed record, which stands for a pause made
         // after the list was read.
         late.status = 200;
         nlohmann::ordered_json record = fk::phoneBackupRecord("b", user, "folder");
         record["paused"] = true;
         late.body = record.dump();
         late.times = 1;
         nas.server().setFault("GET", "/api/v1/phone-backups/b", late);
         std::function<QCoro::Task<int>()> hold = [this] { return heldUntil(release); };
         holder.emplace(module->phoneBackupRunLock()->run<int>(QStringLiteral("c"), hold));
       },
       {},
       all},
  };
  plant("a");
  plant("b");
  plant("c");
  // This one is paused in the list already and the next is not local, so neither may show up among
  // the fresh reads.
  plant("paused");
  plant("not-here");
  setRecord("paused", "paused", true);
  makeLocal({QStringLiteral("c"), QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("paused")});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nas.server().clearRequests();
    // Faults left over from one case would otherwise change the next, and the first case has
    // emptied the URL.
    nas.server().clearFaults();
    activeUrl = QStringLiteral("http://127.0.0.1:1");
    const int probesBefore = probes;
    // A new log for each case, gone at the end of the pass, so linesOf sees only this case's
    // lines.
    std::optional<test::InstalledBugReport> log;
    log.emplace();
    logged.clear();
    c.arrange();
    run(module->runAllDue());
    EXPECT_EQ(probes, probesBefore + 1);
    EXPECT_EQ(logged.join(u'\n').toStdString(), c.lines.join(u'\n').toStdString());
    // The same lines reached the application's log, masked.
    const QStringList stored = log->linesOf(QStringLiteral("phone_backup"));
    ASSERT_EQ(stored.size(), c.lines.size());
    // Only the part before the first colon is compared, such as "error Backup a failed", since
    // masking may change the details after it.
    for (qsizetype i = 0; i < stored.size(); ++i) EXPECT_TRUE(stored[i].startsWith(c.lines[i].section(u':', 0, 0)));
    QStringList reads;
    for (const auto& r : nas.server().requests())
      if (r.method == "GET" && r.path.rfind("/api/v1/phone-backups/", 0) == 0) reads << QString::fromStdString(r.path);
    EXPECT_EQ(reads, c.reads);
  }
  // Only a ran in the last pass: b was paused, c's lock was held.
  EXPECT_EQ(count("POST", "/api/v1/phone-backups/a/check"), 1);
  // Backup c was read afresh but got no further than the held lock, and this was not logged as a
  // failure.
  EXPECT_EQ(count("POST", "/api/v1/phone-backups/c/check"), 0);
  // The holder must finish before the fixture is taken down, since it still uses the module's
  // lock.
  release->set();
  EXPECT_TRUE(test::waitUntil([&] { return holder->done(); }));
}

TEST_F(PhoneBackupModuleTest, TheOnOpenCheckRunsTheDueBackupsWhenEligible) {
  plant("a");
  makeLocal({QStringLiteral("a")});
  run(module->phoneBackupOnOpen().onResume());
  EXPECT_EQ(probes, 0);  // never eligible on this build
  eligible = true;
  // The same object is used after the switch, so eligibility is asked at each call and not kept
  // from the first one.
  run(module->phoneBackupOnOpen().onAuthenticated(AppLifecycleState::resumed));
  EXPECT_EQ(probes, 1);
  EXPECT_EQ(count("POST", "/api/v1/phone-backups/a/check"), 1);
}

}  // namespace
}  // namespace lk
