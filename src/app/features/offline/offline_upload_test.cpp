/*
 * Runs edits of one cached file, f1, from disk through the upload queue and service to a fake NAS,
 * then checks the requests sent, the row left in the store and the file the NAS holds. The fixture
 * wires client, uploader, repository, store and service anew for each test; cachedThenEdited()
 * stores a clean row and then changes its file, so a drain has to find the edit itself. Network
 * waits run on timers_, while clock_ stands still at the time of the edit, which keeps stamps and
 * copy names exact.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTimeZone>

#include <sys/stat.h>

#include <fcntl.h>

#include <string>
#include <vector>

#include "core/utils/sha256.h"
#include "fakes/fake_nas.h"
#include "fakes/file_api_routes.h"
#include "fakes/upload_routes.h"
#include "features/files/files_repository.h"
#include "features/files/upload/uploader.h"
#include "features/offline/conflict_names.h"
#include "features/offline/dirty_detector.h"
#include "features/offline/offline_paths.h"
#include "features/offline/offline_store.h"
#include "features/offline/offline_upload_queue.h"
#include "features/offline/offline_upload_service.h"
#include "support/nas_test_client.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"

namespace lk {
namespace {

namespace fk = fakes;

// A free coroutine rather than a coroutine lambda: the pointer is copied into the coroutine's
// frame, whereas a lambda's captures would die with the lambda object. The string pointed to must
// live until the task has run.
QCoro::Task<QString> rootAt(const QString* root) { co_return QString(*root); }
QCoro::Task<ClientLink> linkOf(const ClientLink* link) { co_return ClientLink(*link); }

// 2026-03-05T14:07:09 UTC: the clock of the conflict names, and the edit's time.
constexpr qint64 kEditMs = 1772719629000;
// The same instant as kEditMs, as the NAS writes it; the "equal" case below depends on the two
// agreeing to the millisecond.
const char* const kEditTime = "2026-03-05T14:07:09.000Z";
// The name for copy number 0, which carries no "(copy N)" part. Its time is kEditMs in UTC,
// written without colons.
const char* const kCopyName = "report.larkspen-2026-03-05T140709Z.docx";

// Times must not be negative: the remainder would then give a negative nanosecond part, which
// utimensat refuses. A failed ASSERT here leaves only this helper, and the calling test runs on.
void writeBytes(const QString& path, const QByteArray& bytes, qint64 mtimeMs) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(bytes);
  file.close();
  // The time is set after close(), since a later write would move it to the present. Milliseconds
  // split into seconds and nanoseconds: 1500 becomes 1 s and 500000000 ns. Entry 0 is the access
  // time and entry 1 the modification time, the one that decides conflicts.
  timespec times[2];
  times[0].tv_sec = mtimeMs / 1000;
  times[0].tv_nsec = (mtimeMs % 1000) * 1000000;
  times[1] = times[0];
  ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

QCoro::Task<std::pair<UploadQueueResult, UploadQueueResult>> drainBoth(OfflineUploadQueue* a, OfflineUploadQueue* b) {
  // Both start before either awaits: the second's recovery meets the first's upload.
  QCoro::Task<UploadQueueResult> first = a->drain(false);
  // A QCoro task runs from the call up to its first suspension, so the first drain is already
  // under way here. Awaiting it before this line would make the two drains run one after the other
  // and the test would lose its overlap.
  QCoro::Task<UploadQueueResult> second = b->drain(false);
  const UploadQueueResult ra = co_await std::move(first);
  const UploadQueueResult rb = co_await std::move(second);
  co_return std::make_pair(ra, rb);
}

// The key hangs on the file id and the content only. The same bytes sent again give the same key,
// by which the NAS can recognise a repeat; another edit gives another key.
std::string keyOf(const QByteArray& content) { return "offline:f1:" + Sha256::hashHex(content).toStdString(); }

// Shared set-up for the tests, with one NAS file, one local copy and one row. Tests steer it
// through link_, beforeHash_ and the fake NAS.
class OfflineUploadTest : public ::testing::Test {
public:
  // Order matters: the routes and the user come before the client that signs in with them, and
  // store_ exists before service_ takes a pointer to it. The lambdas read client_, uploader_ and
  // repo_ when called, not when made.
  void SetUp() override {
    fk::installFileApiRoutes(nas_);
    fk::installUploadRoutes(nas_);
    const auto user = nas_.addUser("owner@example.test", "Owner", "owner");
    client_ = test::nasTestClient(nas_.baseUrl(), nas_.signIn(user.id).accessToken, timers_);
    uploader_ = std::make_unique<Uploader>([this] { return client_; }, nullptr, [] { return false; },
                                           []() -> QCoro::Task<void> { co_return; }, timers_);
    repo_ = std::make_shared<FilesRepository>(
        [this] { return client_; }, [this](const std::optional<QString>&) -> Uploader& { return *uploader_; }, timers_);
    clock_.setWallClock(QDateTime::fromMSecsSinceEpoch(kEditMs, QTimeZone::utc()));
    root_ = dir_.file(QStringLiteral("u-aaaa"));
    // writeBytes() creates files but no folders, so the folder of the local copy has to exist
    // first.
    QDir().mkpath(root_ + QStringLiteral("/offline/nas"));
    local_ = root_ + QStringLiteral("/offline/nas/f1.docx");
    store_ = makeStore();
    service_ = makeService(*store_);
  }
  // Users go before what they use: queues before the service, the service before the repository,
  // then the uploader, and the client is closed last.
  void TearDown() override {
    queues_.clear();
    service_.reset();
    repo_.reset();
    uploader_.reset();
    client_->close();
  }

  // Each call gives a separate store over the same root folder. A second store therefore stands
  // for a restarted app, and sees what the first one flushed.
  std::unique_ptr<FileOfflineStore> makeStore() {
    return std::make_unique<FileOfflineStore>([this] { return rootAt(&root_); }, clock_, [](const QString&) {});
  }
  std::unique_ptr<OfflineUploadService> makeService(OfflineStore& store) {
    OfflineUploadService::Deps deps;
    deps.store = &store;
    deps.files = [this] { return repo_; };
    deps.timers = &clock_;
    // The hook runs before the file is read, so a change it makes is already in the hash that
    // follows. This lets a test act at an exact point inside an upload without any real timing.
    deps.hasher = [this](const QString& path) {
      if (beforeHash_) beforeHash_();
      return sha256OfFile(path);
    };
    deps.debug = [this](const QString& line) { debug_.append(line); };
    return std::make_unique<OfflineUploadService>(std::move(deps));
  }
  // Null arguments mean the fixture's own store and service. Each call adds a new queue; the
  // returned reference stays valid when the vector grows, because the vector holds pointers. A
  // test that looks at held() across drains must keep one reference instead of calling this again.
  OfflineUploadQueue& queue(OfflineStore* store = nullptr, OfflineUploadService* service = nullptr) {
    queues_.push_back(std::make_unique<OfflineUploadQueue>(
        [this] { return linkOf(&link_); }, [] { return OfflineSettings(); }, store ? *store : *store_,
        service ? *service : *service_, [this](const QString& line) { debug_.append(line); }));
    return *queues_.back();
  }
  // Waits inside the drain are played on timers_; clock_ is left out on purpose, so stamps do not
  // move.
  UploadQueueResult drain(OfflineUploadQueue& q, bool manual = false) {
    return test::runTaskVirtual(q.drain(manual), timers_);
  }

  // The NAS file "report.docx" at version 3 and its cached copy, clean; then the
  // user's edit of the copy at kEditMs.
  void cachedThenEdited(const QByteArray& edit = "edited locally") {
    const std::string original = "as on the NAS";
    fk::putEntry(nas_,
                 {.id = "f1",
                  .name = "report.docx",
                  .parentId = fk::kDefaultRootId,
                  .version = 3,
                  .updatedAt = "2026-03-01T08:00:00Z"},
                 original);
    // The original is dated 86400000 ms, one day, before the edit. With the default edit the size
    // differs too, 13 bytes against 14.
    writeBytes(local_, QByteArray::fromStdString(original), kEditMs - 86400000);
    OfflineEntry row;
    row.fileId = QStringLiteral("f1");
    row.name = QStringLiteral("report.docx");
    row.parentId = QStringLiteral("root");
    row.sizeBytes = static_cast<qint64>(original.size());
    row.updatedAt = CardTime::parse(QStringLiteral("2026-03-01T08:00:00Z"));
    row.state = OfflineEntryState::cached;
    row.localPath = local_;
    row.baseVersion = 3;
    DirtyCheckDeps deps{&clock_, {}};
    row = checkDirty(row, deps)->entry;  // adopts the copy as its base
    test::runTask(store_->putEntry(row));
    // Flushed before the file changes, so the index holds a clean row with base version 3 and
    // knows nothing of the edit.
    test::runTask(store_->flush());
    writeBytes(local_, edit, kEditMs);
  }
  // The row must exist, as the optional is dereferenced unchecked. It reads store_, not a store a
  // test made for itself.
  OfflineEntry stored() { return *test::runTask(store_->entry(QStringLiteral("f1"))); }
  // Only uploads sent as a single request; those sent through a session use another route and do
  // not show up here.
  std::vector<fk::HttpRequest> uploads() const { return nas_.server().requests("POST", fk::kSingleUploadRoute); }
  std::vector<fk::FakeEntry> rootFiles() {
    std::vector<fk::FakeEntry> files;
    for (const fk::FakeEntry& e : allEntries())
      if (e.parentId == fk::kDefaultRootId) files.push_back(e);
    return files;
  }
  std::vector<fk::FakeEntry> allEntries() {
    std::vector<fk::FakeEntry> all;
    for (const std::string& id : ids_)
      if (auto e = fk::entryOf(nas_, id)) all.push_back(*e);
    return all;
  }
  void remember(const std::string& id) { ids_.push_back(id); }
  bool nasHoldsNamed(const std::string& name) { return fk::storedUploadNamed(nas_, name).has_value(); }

  fk::FakeNas nas_;
  test::VirtualTimerSource timers_;
  test::VirtualTimerSource clock_;  // never advanced: stamps and conflict names
  test::TempDir dir_;
  QString root_;
  QString local_;
  // Read through a pointer when a queue asks for the link, so a test may change it after the queue
  // was made.
  ClientLink link_ = ClientLink::wifi;
  std::shared_ptr<HttpClient> client_;
  std::unique_ptr<Uploader> uploader_;
  std::shared_ptr<FilesRepository> repo_;
  std::unique_ptr<FileOfflineStore> store_;
  std::unique_ptr<OfflineUploadService> service_;
  std::vector<std::unique_ptr<OfflineUploadQueue>> queues_;
  std::function<void()> beforeHash_;
  // The hook runs at every hash; this flag lets a test make its change just once.
  bool beforeHashDone_ = false;
  std::vector<std::string> ids_;
  QStringList debug_;
};

TEST_F(OfflineUploadTest, AnEditGoesUpOverItsBaseVersionAndTheRowEndsCleanOnTheNewVersion) {
  cachedThenEdited("edited locally");
  const UploadQueueResult result = drain(queue());
  // The first number counts uploaded rows and the second failed ones.
  EXPECT_EQ(result, (UploadQueueResult{1, 0, false, false}));
  ASSERT_EQ(uploads().size(), 1u);
  EXPECT_EQ(uploads()[0].header("X-Overwrite"), "true");
  // The version the edit started from. The NAS still holds 3, so it accepts the overwrite and
  // makes version 4.
  EXPECT_EQ(uploads()[0].header("X-Expected-Version"), "3");
  EXPECT_EQ(uploads()[0].header("X-Idempotency-Key"), keyOf("edited locally"));
  const OfflineEntry row = stored();
  EXPECT_EQ(row.localState, OfflineLocalState::clean);
  EXPECT_EQ(row.state, OfflineEntryState::cached);
  EXPECT_EQ(row.baseVersion, 4);
  EXPECT_EQ(row.baseChecksum, QString::fromLatin1(Sha256::hashHex("edited locally")));
  EXPECT_EQ(row.checksum, row.baseChecksum);
  // The key belonged to the content just sent; a later edit needs its own.
  EXPECT_FALSE(row.uploadIdempotencyKey.has_value());
  EXPECT_EQ(row.updatedAt, CardTime::parse(QString::fromStdString(fk::entryOf(nas_, "f1")->updatedAt)));
  EXPECT_EQ(fk::entryOf(nas_, "f1")->version, 4);
  EXPECT_EQ(fk::entryOf(nas_, "f1")->sizeBytes, 14);
}

// nasTime is compared with the edit's time, kEditTime. localWins holds only when the NAS's change
// is strictly older.
struct StaleCase {
  const char* name;
  const char* nasTime;
  bool localWins;
};

class StaleVersionTest : public OfflineUploadTest, public ::testing::WithParamInterface<StaleCase> {};

// The NAS moved on (version 4) while the copy was edited: the newer side wins.
TEST_P(StaleVersionTest, AStaleVersionGoesToTheNewerSide) {
  const StaleCase& c = GetParam();
  cachedThenEdited();
  ASSERT_TRUE(fk::changeFileBehindClient(nas_, "f1", "edited on the NAS", std::string(c.nasTime)));
  // From here uploads() counts only what the drain sends.
  nas_.server().clearRequests();
  const UploadQueueResult result = drain(queue());
  if (c.localWins) {
    EXPECT_EQ(result, (UploadQueueResult{1, 0, false, false}));
    ASSERT_EQ(uploads().size(), 2u);
    // The NAS is at 4, so the overwrite expecting 3 is refused. The local edit is newer, so it
    // goes again expecting 4 and makes 5. The key stays the same, since the content did.
    EXPECT_EQ(uploads()[0].header("X-Expected-Version"), "3");
    EXPECT_EQ(uploads()[1].header("X-Expected-Version"), "4");
    EXPECT_EQ(uploads()[1].header("X-Idempotency-Key"), uploads()[0].header("X-Idempotency-Key"));
    EXPECT_EQ(stored().baseVersion, 5);
    EXPECT_EQ(stored().localState, OfflineLocalState::clean);
    return;
  }
  // A conflicted row counts neither as uploaded nor as failed: the edit is on the NAS, but not in
  // the file it was made to.
  EXPECT_EQ(result, (UploadQueueResult{0, 0, false, false}));
  ASSERT_EQ(uploads().size(), 2u);
  EXPECT_EQ(uploads()[1].header("X-Filename"), kCopyName);
  // The copy is a new file, so it is sent without the overwrite header. Its key is built from the
  // copy's name instead of the content, which keeps it apart from the refused overwrite.
  EXPECT_FALSE(uploads()[1].hasHeader("X-Overwrite"));
  EXPECT_EQ(uploads()[1].header("X-Idempotency-Key"), std::string("offline-conflict:f1:") + kCopyName);
  EXPECT_TRUE(nasHoldsNamed(kCopyName));
  EXPECT_EQ(fk::entryOf(nas_, "f1")->version, 4);  // the NAS's change stays
  const OfflineEntry row = stored();
  EXPECT_EQ(row.localState, OfflineLocalState::conflicted);
  EXPECT_EQ(row.conflictCopyName, QString::fromLatin1(kCopyName));
  EXPECT_FALSE(row.uploadIdempotencyKey.has_value());
  // Acknowledged: clean and stale, so the next pass fetches the NAS's version.
  test::runTask(acknowledgeOfflineConflict(*store_, row));
  EXPECT_EQ(stored().localState, OfflineLocalState::clean);
  EXPECT_EQ(stored().state, OfflineEntryState::stale);
  EXPECT_FALSE(stored().conflictCopyName.has_value());
}

// One millisecond is enough for the local edit to win. A tie goes to the NAS, with the edit kept
// as a conflict copy, so neither side is lost.
INSTANTIATE_TEST_SUITE_P(Times, StaleVersionTest,
                         ::testing::Values(StaleCase{"older", "2026-03-05T14:07:08.999Z", true},
                                           StaleCase{"equal", kEditTime, false},
                                           StaleCase{"newer", "2026-03-05T14:07:10Z", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// With taken = 1 only copy 0 exists and copy 1 is free; with taken = 121 copies 0 to 120 exist and
// no number is left.
struct CopyCase {
  const char* name;
  int taken;  // the copy names 0 .. taken - 1 exist
  bool conflicted;
};

class ConflictCopyTest : public OfflineUploadTest, public ::testing::WithParamInterface<CopyCase> {};

TEST_P(ConflictCopyTest, ATakenConflictNameGetsTheNextCopyNumberUpTo120) {
  const CopyCase& c = GetParam();
  cachedThenEdited();
  const QDateTime time = QDateTime::fromMSecsSinceEpoch(kEditMs, QTimeZone::utc());
  for (int copy = 0; copy < c.taken; ++copy) {
    fk::FakeEntry e;
    e.id = "taken-" + std::to_string(copy);
    e.name = conflictCopyName(QStringLiteral("report.docx"), time, copy).toStdString();
    e.parentId = fk::kDefaultRootId;
    fk::putEntry(nas_, e, std::string("x"));
  }
  // Dated after the edit, so the local side loses and a conflict copy is needed.
  ASSERT_TRUE(fk::changeFileBehindClient(nas_, "f1", "edited on the NAS", std::string("2026-03-06T00:00:00Z")));
  const UploadQueueResult result = drain(queue());
  if (c.conflicted) {
    EXPECT_EQ(result, (UploadQueueResult{0, 0, false, false}));
    EXPECT_EQ(stored().conflictCopyName, QStringLiteral("report.larkspen-2026-03-05T140709Z (copy 1).docx"));
    return;
  }
  // With every name taken the row returns to edited and counts as failed, so the edit stays on the
  // device for a later drain.
  EXPECT_EQ(result, (UploadQueueResult{0, 1, false, false}));
  EXPECT_EQ(stored().localState, OfflineLocalState::edited);
  EXPECT_EQ(uploads().size(), 1u + 121u);  // the overwrite, then copies 0 to 120
}

INSTANTIATE_TEST_SUITE_P(Names, ConflictCopyTest,
                         ::testing::Values(CopyCase{"copy0Taken", 1, true}, CopyCase{"copies0To120Taken", 121, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(OfflineUploadTest, TheProgressOfOneRowIsInBytesOfTheSizeReadFirst) {
  const QByteArray edit(3 * 1000 * 1000, 'e');
  cachedThenEdited(edit);
  OfflineEntry row = stored();
  // The service is called without the queue, so nothing looks for the edit first; the stored row
  // is still clean and the test marks it itself.
  row.localState = OfflineLocalState::edited;
  std::vector<std::pair<qint64, qint64>> seen;
  const UploadOutcome outcome = test::runTaskVirtual(
      service_->attemptUpload(row, 0, [&seen](qint64 sent, qint64 total) { seen.emplace_back(sent, total); }), timers_);
  EXPECT_EQ(outcome, UploadOutcome::uploaded);
  ASSERT_FALSE(seen.empty());
  // The last report has all 3000000 bytes sent of 3000000, and the total is the same in every
  // report.
  EXPECT_EQ(seen.back(), std::make_pair(qint64(edit.size()), qint64(edit.size())));
  for (const auto& [sent, total] : seen) EXPECT_EQ(total, edit.size());
}

// A copy larger than a piece goes through a session: the NAS checks the session's
// expected version as it checks the header of a single request.
TEST_F(OfflineUploadTest, ALargeEditGoesUpThroughASessionAgainstItsVersionToo) {
  // Just over one piece, which is what makes the uploader open a session.
  const QByteArray edit(Uploader::kInitialPieceBytes + 1000, 's');
  cachedThenEdited(edit);
  // Later than the cached version but days before the edit, so the local side wins and the upload
  // is repeated.
  ASSERT_TRUE(fk::changeFileBehindClient(nas_, "f1", "edited on the NAS", std::string("2026-03-01T09:00:00Z")));
  EXPECT_EQ(drain(queue()), (UploadQueueResult{1, 0, false, false}));
  const std::vector<fk::HttpRequest> opened = nas_.server().requests("POST", fk::kUploadSessionsRoute);
  // The first session expects version 3 and the last one 4, under the key of the unchanged
  // content. Only the first and last are checked, so the number between them is left open.
  ASSERT_GE(opened.size(), 2u);
  EXPECT_EQ(opened[0].json()["expected_version"], 3);
  EXPECT_EQ(opened[0].json()["overwrite"], true);
  EXPECT_EQ(opened.back().json()["expected_version"], 4);
  EXPECT_EQ(opened.back().json()["idempotency_key"], keyOf(edit));
  EXPECT_EQ(fk::entryOf(nas_, "f1")->version, 5);
  EXPECT_EQ(fk::entryOf(nas_, "f1")->sizeBytes, edit.size());
}

TEST_F(OfflineUploadTest, ANasThatNeedsAnUpdateIsHeldBackUntilAManualDrain) {
  cachedThenEdited();
  fk::UploadSettings settings;
  // The setting is not changed again, yet the manual drain below succeeds. An automatic drain that
  // sent the row would succeed too, so the second failed result shows that the row was held back.
  settings.needsNasUpdate = 1;
  fk::setUploadSettings(nas_, settings);
  OfflineUploadQueue& q = queue();
  EXPECT_EQ(drain(q), (UploadQueueResult{0, 1, false, false}));
  EXPECT_EQ(stored().localState, OfflineLocalState::edited);
  EXPECT_TRUE(q.held().contains(QStringLiteral("f1")));
  EXPECT_EQ(drain(q), (UploadQueueResult{0, 1, false, false}));
  EXPECT_EQ(uploads().size(), 1u);  // held back: not sent again
  // The user asks: the row goes again.
  EXPECT_EQ(drain(q, true), (UploadQueueResult{1, 0, false, false}));
  EXPECT_FALSE(q.held().contains(QStringLiteral("f1")));
}

TEST_F(OfflineUploadTest, AFileChangedDuringItsUploadStaysEditedOnTheNewBase) {
  cachedThenEdited("first edit");
  beforeHash_ = [this] {
    // The file is also hashed before sending, when no upload has been seen yet. Waiting for one
    // places the change after the NAS got the first edit and before the hash that checks the file
    // afterwards.
    if (!uploads().empty() && !beforeHashDone_) {
      beforeHashDone_ = true;
      writeBytes(local_, "second edit", kEditMs + 2000);
    }
  };
  // A superseded upload counts neither as uploaded nor as failed. The base still moves to version
  // 4, because the first edit did reach the NAS; keeping 3 would make the next drain conflict with
  // its own upload.
  EXPECT_EQ(drain(queue()), (UploadQueueResult{0, 0, false, false}));
  OfflineEntry row = stored();
  EXPECT_EQ(row.localState, OfflineLocalState::edited);
  EXPECT_EQ(row.baseVersion, 4);
  EXPECT_FALSE(row.uploadIdempotencyKey.has_value());
  // The next drain sends the newer edit over the version the first one made.
  EXPECT_EQ(drain(queue()), (UploadQueueResult{1, 0, false, false}));
  ASSERT_EQ(uploads().size(), 2u);
  EXPECT_EQ(uploads()[1].header("X-Expected-Version"), "4");
  EXPECT_EQ(uploads()[1].header("X-Idempotency-Key"), keyOf("second edit"));
  EXPECT_EQ(stored().baseVersion, 5);
}

TEST_F(OfflineUploadTest, AMeteredLinkLeavesALargeEditForWiFiOrTheUser) {
  const QByteArray big(30 * 1000 * 1000, 'b');
  cachedThenEdited(big);
  link_ = ClientLink::other;
  EXPECT_EQ(drain(queue()), (UploadQueueResult{0, 0, false, false}));
  EXPECT_EQ(stored().localState, OfflineLocalState::edited);
  // Both ways of sending are checked, single requests here and sessions on the next line, as an
  // edit of 30 MB might use a session.
  EXPECT_TRUE(uploads().empty());
  EXPECT_EQ(fk::uploadCounters(nas_).sessionsOpened, 0);
  // The link is still ClientLink::other; only the user's request makes the difference.
  EXPECT_EQ(drain(queue(), true), (UploadQueueResult{1, 0, false, false}));
  EXPECT_EQ(fk::entryOf(nas_, "f1")->sizeBytes, big.size());
}

TEST_F(OfflineUploadTest, WithoutALinkNothingIsTouchedNotEvenInterruptedRows) {
  cachedThenEdited();
  // A row as a stopped run leaves it. With a link, recovery would turn it back to edited, so an
  // unchanged row shows that the link is checked before recovery.
  OfflineEntry interrupted = stored();
  interrupted.localState = OfflineLocalState::uploading;
  interrupted.uploadIdempotencyKey = QString::fromStdString(keyOf("edited locally"));
  test::runTask(store_->putEntry(interrupted));
  test::runTask(store_->flush());
  // The index is compared byte by byte, which also catches a rewrite that the row's state alone
  // would not show.
  QFile index(offlineIndexPath(root_));
  ASSERT_TRUE(index.open(QIODevice::ReadOnly));
  const QByteArray before = index.readAll();
  index.close();
  nas_.server().clearRequests();
  link_ = ClientLink::none;
  // The third field is true when the drain stopped for want of a link.
  EXPECT_EQ(drain(queue()), (UploadQueueResult{0, 0, true, false}));
  EXPECT_EQ(stored().localState, OfflineLocalState::uploading);
  EXPECT_TRUE(nas_.server().requests().empty());
  ASSERT_TRUE(index.open(QIODevice::ReadOnly));
  EXPECT_EQ(index.readAll(), before);
}

// Two queues (a controller's and a mandate's) drain one edit at once: recovery of
// the second turns the first one's row back to edited, so it goes twice, under one key.
TEST_F(OfflineUploadTest, TwoDrainsOfOneEditSendOneKeyAndTheNasHoldsOneFile) {
  cachedThenEdited();
  OfflineUploadQueue& a = queue();
  OfflineUploadQueue& b = queue();
  const auto [ra, rb] = test::runTaskVirtual(drainBoth(&a, &b), timers_);
  EXPECT_EQ(ra.failed + rb.failed, 0);
  // One or both drains may report the upload, depending on how they interleave; what is fixed is
  // that none fails.
  EXPECT_GE(ra.uploaded + rb.uploaded, 1);
  ASSERT_EQ(uploads().size(), 2u);  // the second drain's recovery sent it again
  for (const fk::HttpRequest& r : uploads()) EXPECT_EQ(r.header("X-Idempotency-Key"), keyOf("edited locally"));
  // Version 4 and not 5: the NAS answers the repeated key with the file it holds. Without that,
  // the second request, still expecting 3, would look stale and could end as a conflict copy.
  EXPECT_EQ(fk::entryOf(nas_, "f1")->version, 4);
  EXPECT_FALSE(nasHoldsNamed(kCopyName));
  EXPECT_EQ(stored().localState, OfflineLocalState::clean);
}

// A run killed after the NAS stored the upload but before the row moved on: the next
// run (a new store on the same index) sends it again under the same key, and the NAS
// answers with the file it already holds.
TEST_F(OfflineUploadTest, AnUploadInterruptedByAKillGoesAgainUnderTheSameKey) {
  cachedThenEdited();
  OfflineEntry interrupted = stored();
  // The killed run is rebuilt by hand: the row is flushed as uploading with its key, then the same
  // content is uploaded through the repository, past the service, so the row never learns of
  // version 4.
  interrupted.localState = OfflineLocalState::uploading;
  interrupted.uploadIdempotencyKey = QString::fromStdString(keyOf("edited locally"));
  test::runTask(store_->putEntry(interrupted));
  // The restarted store starts from the index, so an unflushed row would be lost to it.
  test::runTask(store_->flush());
  FileUploadOptions overwrite;
  overwrite.overwriteExpectedVersion = 3;
  test::runTaskVirtual(repo_->upload(*interrupted.uploadIdempotencyKey, QStringLiteral("report.docx"),
                                     QStringLiteral("root"), UploadSource::fromBytes("edited locally"), overwrite),
                       timers_);
  ASSERT_EQ(fk::entryOf(nas_, "f1")->version, 4);

  std::unique_ptr<FileOfflineStore> restarted = makeStore();
  std::unique_ptr<OfflineUploadService> service = makeService(*restarted);
  EXPECT_EQ(drain(queue(restarted.get(), service.get())), (UploadQueueResult{1, 0, false, false}));
  ASSERT_EQ(uploads().size(), 2u);
  EXPECT_EQ(uploads()[1].header("X-Idempotency-Key"), keyOf("edited locally"));
  EXPECT_EQ(fk::entryOf(nas_, "f1")->version, 4);  // one file, one version: not applied twice
  // Asked of the restarted store, because stored() would read the old one.
  const OfflineEntry row = *test::runTask(restarted->entry(QStringLiteral("f1")));
  EXPECT_EQ(row.localState, OfflineLocalState::clean);
  EXPECT_EQ(row.baseVersion, 4);
}

TEST_F(OfflineUploadTest, AConflictWithoutALocalTimeIsPrintedAndCountedAsFailed) {
  cachedThenEdited();
  // A modification time of 0 counts as no time at all, so the conflict cannot be decided by age.
  writeBytes(local_, "edited at the epoch", 0);
  ASSERT_TRUE(fk::changeFileBehindClient(nas_, "f1", "edited on the NAS"));
  // The exception does not leave the drain: the queue prints it and counts the row as failed, and
  // the row is back to edited by then.
  EXPECT_EQ(drain(queue()), (UploadQueueResult{0, 1, false, false}));
  EXPECT_TRUE(
      debug_.contains(QStringLiteral("offline upload queue: MissingLocalMtimeException: no content mtime for file f1, "
                                     "required to resolve a conflict")));
  EXPECT_EQ(stored().localState, OfflineLocalState::edited);
}

TEST_F(OfflineUploadTest, ARowRemovedWhileItUploadsIsSkippedAndNeverMadeAgain) {
  cachedThenEdited();
  beforeHash_ = [this] {
    // Removes the row once its upload has been sent, so the service meets the gap when it comes to
    // write the result.
    if (!uploads().empty() && !beforeHashDone_) {
      beforeHashDone_ = true;
      test::runTask(store_->removeEntry(QStringLiteral("f1")));
    }
  };
  // A skipped row counts neither as uploaded nor as failed. The store is asked directly below,
  // since stored() needs a row to exist.
  EXPECT_EQ(drain(queue()), (UploadQueueResult{0, 0, false, false}));
  EXPECT_FALSE(test::runTask(store_->entry(QStringLiteral("f1"))).has_value());
}

}  // namespace
}  // namespace lk
