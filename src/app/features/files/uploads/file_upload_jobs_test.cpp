/*
 * Drives the upload jobs through a real uploader and HTTP client against a fake NAS, with delays
 * on a virtual clock. The fixture's deps() answers the jobs from its own fields, which a test may
 * change midway, and records the rows published, the NAS ids asked for and the reload times. Tests
 * that need the final state call upload(), which runs to the end; those that step in midway start
 * a Background, wait for a state with waitUntil, act, and then run ended(). The jobs must be
 * destroyed before the uploader they use.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/api/api_exception.h"
#include "core/utils/pending.h"
#include "fakes/fake_nas.h"
#include "fakes/upload_routes.h"
#include "features/files/uploads/file_upload_jobs.h"
#include "support/nas_test_client.h"
#include "support/test_support.h"
#include "support/upload_bytes.h"

namespace lk {
namespace {

constexpr qint64 kMiB = 1024 * 1024;
const QString kNasId = QStringLiteral("nas-1");

using test::bytesOf;
using test::sha256Of;

PickedUpload picked(const QString& name, QByteArray bytes) { return {name, UploadSource::fromBytes(bytes), {}}; }

// The e2ee storage kind is what makes a job take the encrypted path: with it the upload goes to
// FakeEncryptedUploads, without it to Deps::upload.
FileEntry folder(const char* id, bool encrypted = false) {
  FileEntry entry;
  entry.id = QString::fromLatin1(id);
  entry.name = QStringLiteral("Folder");
  if (encrypted) entry.storageKind = QStringLiteral("e2ee");
  return entry;
}

// Seals a file by reversing its bytes and sends it through the NAS's uploader, as
// the encryption subsystem does with its own sealing.
class FakeEncryptedUploads final : public EncryptedUploads {
public:
  explicit FakeEncryptedUploads(Uploader& uploader) : uploader_(uploader) {}

  QCoro::Task<FileEntry> uploadEncrypted(EncryptedUploadRequest request) override {
    // Recorded before the first read, so a call shows up even when the upload is cancelled or
    // fails later.
    calls.push_back(request);
    QByteArray sealed;
    std::unique_ptr<ChunkStream> stream = request.source.range(0, request.source.size());
    for (;;) {
      std::optional<QByteArray> chunk = co_await stream->next();
      if (!chunk) break;
      sealed.append(*chunk);
    }
    read.push_back(sealed);
    std::reverse(sealed.begin(), sealed.end());
    // Asked after the whole file is read and before the uploader is called, so a dismissal during
    // the read ends here with no request sent.
    if (request.isCancelled()) throw EncryptedUploadCancelled();
    UploadRequest upload;
    // The key and the progress and status callbacks pass through unchanged: the session opens
    // under the key the job chose, and the row moves with the sealed bytes sent.
    upload.idempotencyKey = request.idempotencyKey;
    upload.fileName = request.fileName;
    upload.parentId = request.folder.id;
    upload.mimeType = QStringLiteral("application/octet-stream");
    upload.progress = request.progress;
    upload.status = request.status;
    FileEntry entry = co_await uploader_.upload(std::move(upload), UploadSource::fromBytes(sealed));
    co_return entry;
  }

  std::vector<EncryptedUploadRequest> calls;
  std::vector<QByteArray> read;  // each call's content as it read it

private:
  Uploader& uploader_;
};

// A file whose bytes come only when the test lets them.
class GatedStream final : public ChunkStream {
public:
  GatedStream(std::shared_ptr<Pending<>> gate, QByteArray bytes) : gate_(std::move(gate)), bytes_(std::move(bytes)) {}
  QCoro::Task<std::optional<QByteArray>> next() override {
    if (sent_) co_return std::nullopt;
    // The local pointer keeps the gate alive while this coroutine is suspended on it.
    auto gate = gate_;
    co_await *gate;
    sent_ = true;
    co_return std::optional<QByteArray>(bytes_);
  }

private:
  std::shared_ptr<Pending<>> gate_;
  QByteArray bytes_;
  bool sent_ = false;
};

// Work started now and finished later on virtual time (runTaskVirtual of ended()).
class Background {
public:
  // QCoro tasks start eagerly, so the work has already run to its first suspension when the
  // constructor returns, and a test can look at the rows at once. The task is started in the body,
  // when the members handed to watch() exist.
  explicit Background(QCoro::Task<void> task) : ended_(Pending<>::create()) {
    run_.emplace(watch(std::move(task), ended_, ownerWent_));
  }
  QCoro::Task<void> ended() {
    auto ended = ended_;
    co_await *ended;
  }
  bool done() const { return ended_->done(); }
  bool ownerWent() const { return *ownerWent_; }

private:
  // Static, with shared pointers taken by value, so the running coroutine owns all it writes to
  // and never reaches into the Background.
  static QCoro::Task<void> watch(QCoro::Task<void> task, std::shared_ptr<Pending<>> ended,
                                 std::shared_ptr<bool> ownerWent) {
    try {
      co_await task;
    } catch (const OwnerGone&) {
      *ownerWent = true;
    } catch (...) {
      // Failed uploads must end as failed rows, so an exception other than OwnerGone fails the
      // test.
      ADD_FAILURE() << "the upload jobs threw";
    }
    // Reached after an exception too; otherwise nothing would complete a wait on ended().
    ended->set();
  }
  std::shared_ptr<Pending<>> ended_;
  std::shared_ptr<bool> ownerWent_ = std::make_shared<bool>(false);
  std::optional<QCoro::Task<void>> run_;
};

class FileUploadJobsTest : public ::testing::Test {
public:
  // Each step uses the ones before it: the sign-in needs the added user, the fake encryption keeps
  // a reference to the uploader, and deps() copies encrypted_, so the jobs come last.
  void SetUp() override {
    fakes::installUploadRoutes(nas_);
    const auto user = nas_.addUser("owner@example.test", "Owner", "owner");
    client_ = test::nasTestClient(nas_.baseUrl(), nas_.signIn(user.id).accessToken, timers_);
    // The lambdas read the fields at each call, so a test can go offline or back online after the
    // uploader is built.
    uploader_ = std::make_unique<Uploader>([this] { return client_; }, nullptr, [this] { return offline_; },
                                           [this] { return waitChange(); }, timers_);
    encrypted_ = std::make_shared<FakeEncryptedUploads>(*uploader_);
    jobs_ = std::make_unique<FileUploadJobs>(deps());
  }
  void TearDown() override {
    // Held requests are let go first so that no handler stays blocked, then the objects go in
    // reverse order of use: the jobs reach the uploader through their Deps, and the uploader sends
    // through the client.
    nas_.server().release("*", "*");
    jobs_.reset();
    uploader_.reset();
    client_->close();
  }

  FileUploadJobs::Deps deps() {
    FileUploadJobs::Deps d;
    // Read when called, not when built: assigning currentFolder_ changes what the next pick sees.
    d.currentFolderId = [this] { return currentFolder_.id; };
    d.currentFolderEntry = [this] { return std::optional<FileEntry>(currentFolder_); };
    d.canWrite = [this] { return canWrite_; };
    d.activeNasId = [] { return std::optional<QString>(kNasId); };
    d.refreshFolder = [this] { return refresh(); };
    d.publish = [this](const QList<UploadJob>& jobs) { published_.push_back({timers_.monotonicMs(), jobs}); };
    // The NAS id is only recorded; every upload goes through the one uploader whatever the id.
    d.upload = [this](std::optional<QString> nasId, UploadRequest request, UploadSource source) {
      uploadNasIds_.push_back(nasId);
      return uploader_->upload(std::move(request), std::move(source));
    };
    d.uploaderFor = [this](const QString& nasId) -> Uploader& {
      abandonNasIds_.push_back(nasId);
      return *uploader_;
    };
    d.pickFiles = [this] { return pickedPaths(picks_); };
    d.encrypted = encrypted_;
    d.timers = &timers_;
    return d;
  }

  static QCoro::Task<QStringList> pickedPaths(QStringList paths) { co_return paths; }
  QCoro::Task<void> refresh() {
    co_await timers_.sleep(1000);
    refreshedAt_.push_back(timers_.monotonicMs());
  }
  QCoro::Task<void> waitChange() {
    // goOnline() replaces changed_, so the waiter holds on to the one it started with.
    auto change = changed_;
    co_await *change;
  }
  void goOnline() {
    // Cleared before the wake-up, so a waiter that resumes inside set() already finds the NAS
    // reachable. The exchange likewise puts a fresh Pending in place first, ready for a later
    // wait.
    offline_ = false;
    std::exchange(changed_, Pending<>::create())->set();
  }

  // Returns once all jobs have ended, reloads included; the clear timers of finished rows are
  // still pending then.
  void upload(QList<PickedUpload> files) { test::runTaskVirtual(jobs_->uploadFiles(std::move(files)), timers_); }
  const UploadJob& row(int i) const { return jobs_->jobs().at(i); }
  QStringList ids() const {
    QStringList out;
    for (const UploadJob& job : jobs_->jobs()) out << job.id;
    return out;
  }
  // Sessions cut into pieces of that size; the next one has that upload id.
  void sessionsOf(qint64 pieceBytes, std::string uploadId) {
    fakes::UploadSettings settings;
    settings.pieceBytes = pieceBytes;
    settings.nextUploadId = std::move(uploadId);
    fakes::setUploadSettings(nas_, settings);
  }
  // The idempotency keys of the sessions opened, in order.
  std::vector<std::string> sessionKeys() const {
    std::vector<std::string> keys;
    for (const auto& open : nas_.server().requests("POST", fakes::kUploadSessionsRoute))
      keys.push_back(nlohmann::json::parse(open.body).value("idempotency_key", std::string()));
    return keys;
  }
  // Fails a single request, so the same piece goes through when a retry sends it again.
  static fakes::Fault full() {
    fakes::Fault f;
    f.status = 507;
    f.body = R"({"error_code":"STORAGE_FULL","message":"disk full"})";
    f.times = 1;
    return f;
  }
  // The first matching request stays unanswered until release(), which gives a test a fixed point
  // in mid-upload.
  static fakes::Fault held() {
    fakes::Fault f;
    f.hold = true;
    f.times = 1;
    return f;
  }

  // Members are destroyed in reverse order, so the clock, declared first, outlives everything that
  // points to it.
  test::VirtualTimerSource timers_;
  fakes::FakeNas nas_;
  std::shared_ptr<HttpClient> client_;
  std::unique_ptr<Uploader> uploader_;
  std::shared_ptr<FakeEncryptedUploads> encrypted_;
  bool offline_ = false;
  std::shared_ptr<Pending<>> changed_ = Pending<>::create();
  FileEntry currentFolder_ = folder("folder-1");
  bool canWrite_ = true;
  QStringList picks_;
  std::vector<std::pair<qint64, QList<UploadJob>>> published_;
  std::vector<qint64> refreshedAt_;
  std::vector<std::optional<QString>> uploadNasIds_;
  std::vector<QString> abandonNasIds_;
  std::unique_ptr<FileUploadJobs> jobs_;
};

TEST_F(FileUploadJobsTest, JobsAreNumberedForTheOwnersLifeAndUploadIntoThePickTimeFolder) {
  Background first(
      jobs_->uploadFiles({picked(QStringLiteral("a.txt"), bytesOf(10)), picked(QStringLiteral("b.txt"), bytesOf(20)),
                          picked(QStringLiteral("c.txt"), bytesOf(30))}));
  // The rows are there without any waiting: uploadFiles adds them all before it first suspends.
  EXPECT_EQ(ids(), (QStringList{"up-1", "up-2", "up-3"}));
  EXPECT_EQ(row(1).name, QStringLiteral("b.txt"));
  EXPECT_EQ(row(2).size, 30);
  EXPECT_EQ(row(0).status, UploadJobStatus::running);
  currentFolder_ = folder("folder-2");  // the browser moved on: the jobs keep their folder
  test::runTaskVirtual(jobs_->uploadFiles({picked(QStringLiteral("d.txt"), bytesOf(40))}), timers_);
  test::runTaskVirtual(first.ended(), timers_);
  EXPECT_EQ(fakes::storedUploadNamed(nas_, "a.txt")->parentId, "folder-1");
  EXPECT_EQ(fakes::storedUploadNamed(nas_, "d.txt")->parentId, "folder-2");
  EXPECT_EQ(uploadNasIds_, (std::vector<std::optional<QString>>(4, kNasId)));
  // Each job has its own key, sent as the request's idempotency key.
  const QRegularExpression keyForm(QStringLiteral("^up:[0-9a-f]{16}$"));
  QStringList keys;
  for (const auto& request : nas_.server().requests("POST", fakes::kSingleUploadRoute))
    keys << QString::fromStdString(request.header("X-Idempotency-Key"));
  ASSERT_EQ(keys.size(), 4);
  for (const QString& key : keys) {
    EXPECT_TRUE(keyForm.match(key).hasMatch()) << key.toStdString();
  }
  keys.removeDuplicates();
  EXPECT_EQ(keys.size(), 4);
  EXPECT_EQ(ids(), (QStringList{"up-1", "up-2", "up-3", "up-4"}));
}

TEST_F(FileUploadJobsTest, DoneRowGoesFourSecondsAfterTheFolderReload) {
  upload({picked(QStringLiteral("a.txt"), bytesOf(1000))});
  // The row showed done with fraction 1 before the reload finished.
  const auto doneAt = std::find_if(published_.begin(), published_.end(), [](const auto& p) {
    return !p.second.isEmpty() && p.second[0].status == UploadJobStatus::done;
  });
  ASSERT_NE(doneAt, published_.end());
  EXPECT_EQ(doneAt->second[0].fraction, 1.0);
  // Sending takes no virtual time, so done comes at 0; the reload then ends at 1000 and the row is
  // due to go at 1000 + 4000 = 5000.
  EXPECT_EQ(doneAt->first, 0);
  ASSERT_EQ(refreshedAt_, std::vector<qint64>{1000});
  ASSERT_EQ(ids(), QStringList{"up-1"});
  timers_.advance(3999);
  EXPECT_EQ(ids(), QStringList{"up-1"});
  timers_.advance(1);
  EXPECT_TRUE(ids().isEmpty());
  EXPECT_TRUE(published_.back().second.isEmpty());
  EXPECT_FALSE(jobs_->idempotencyKeyOf(QStringLiteral("up-1")));
  EXPECT_EQ(timers_.pendingCount(), 0);
}

TEST_F(FileUploadJobsTest, StorageFullShowsTheNasMessageAndARetryResumesUnderTheSameKey) {
  // Pieces of 4 MiB cut a file of 8 MiB + 1 byte into three: 4 MiB, 4 MiB and 1 byte. Piece 0 is
  // stored, and piece 1 meets the fault.
  sessionsOf(4 * kMiB, "u1");
  nas_.server().setFault("PUT", "/api/v1/files/uploads/u1/pieces/1", full());
  const QByteArray bytes = bytesOf(8 * kMiB + 1);
  upload({picked(QStringLiteral("big.bin"), bytes)});
  ASSERT_EQ(row(0).status, UploadJobStatus::failed);
  // The fault's body says disk full, so the text is not the response's own; uploadErrorMessage
  // passes on whatever message the exception carries for STORAGE_FULL.
  EXPECT_EQ(row(0).errorMessage, QStringLiteral("This NAS is full"));
  const double shown = row(0).fraction;
  EXPECT_GT(shown, 0.0);
  EXPECT_LT(shown, 1.0);
  const QString key = *jobs_->idempotencyKeyOf(QStringLiteral("up-1"));
  EXPECT_TRUE(abandonNasIds_.empty());  // a plain upload keeps its session
  EXPECT_EQ(fakes::openUploadSessions(nas_), 1);

  // Holding the old rate keeps its memory in use, so the new one cannot land at the same address
  // and make the pointer comparison misleading.
  const std::shared_ptr<TransferRate> failedRate = row(0).rate;
  Background retry(jobs_->retryUpload(QStringLiteral("up-1")));
  EXPECT_EQ(row(0).status, UploadJobStatus::running);
  EXPECT_EQ(row(0).fraction, shown);
  EXPECT_NE(row(0).rate, failedRate);
  EXPECT_EQ(row(0).errorMessage, QStringLiteral("This NAS is full"));  // a patch never clears it
  test::runTaskVirtual(retry.ended(), timers_);
  EXPECT_EQ(row(0).status, UploadJobStatus::done);
  EXPECT_EQ(*jobs_->idempotencyKeyOf(QStringLiteral("up-1")), key);
  const auto counters = fakes::uploadCounters(nas_);
  // Two requests to open were sent but one session was made, and piece 0 counts 4 MiB once, so the
  // retry did not send it again.
  EXPECT_EQ(counters.sessionsOpened, 1);
  EXPECT_EQ(counters.pieceBytesByIndex, (std::map<int64_t, int64_t>{{0, 4 * kMiB}, {1, 4 * kMiB}, {2, 1}}));
  // The retry opened again under the same key, and the NAS resumed that session.
  EXPECT_EQ(sessionKeys(), (std::vector<std::string>{key.toStdString(), key.toStdString()}));
  EXPECT_EQ(fakes::storedUploadNamed(nas_, "big.bin")->sha256, sha256Of(bytes));
}

TEST_F(FileUploadJobsTest, FailedEncryptedUploadIsAbandonedAndRetriedFromZeroWithANewKey) {
  currentFolder_ = folder("secret", true);
  sessionsOf(4 * kMiB, "e1");
  nas_.server().setFault("PUT", "/api/v1/files/uploads/e1/pieces/1", full());
  const QByteArray bytes = bytesOf(8 * kMiB + 1);
  upload({picked(QStringLiteral("diary.txt"), bytes)});
  ASSERT_EQ(row(0).status, UploadJobStatus::failed);
  EXPECT_EQ(row(0).errorMessage, QStringLiteral("This NAS is full"));
  ASSERT_EQ(encrypted_->calls.size(), 1u);
  // Valid only until the retry: its push_back may reallocate the vector, which is why the later
  // checks index calls afresh.
  const EncryptedUploadRequest& call = encrypted_->calls[0];
  EXPECT_EQ(call.source.size(), bytes.size());
  EXPECT_EQ(encrypted_->read[0], bytes) << "the file goes in, read as a stream";
  EXPECT_EQ(call.folder.id, QStringLiteral("secret"));
  EXPECT_EQ(call.nasId, kNasId);
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^up:e2ee:[0-9a-f]{16}$")).match(call.idempotencyKey).hasMatch());
  // Abandoned at once: the session is gone from the NAS.
  ASSERT_TRUE(test::waitUntil([&] { return fakes::openUploadSessions(nas_) == 0; }));
  EXPECT_EQ(nas_.server().requestCount("DELETE", fakes::kUploadSessionRoute), 1);
  EXPECT_EQ(abandonNasIds_, std::vector<QString>{kNasId});

  sessionsOf(4 * kMiB, "e2");
  Background retry(jobs_->retryUpload(QStringLiteral("up-1")));
  // A plain retry keeps its fraction; here nothing is left on the NAS to resume, so the row starts
  // again at 0.
  EXPECT_EQ(row(0).fraction, 0.0);
  test::runTaskVirtual(retry.ended(), timers_);
  EXPECT_EQ(row(0).status, UploadJobStatus::done);
  ASSERT_EQ(encrypted_->calls.size(), 2u);
  EXPECT_NE(encrypted_->calls[1].idempotencyKey, encrypted_->calls[0].idempotencyKey);
  EXPECT_TRUE(encrypted_->calls[1].idempotencyKey.startsWith(QStringLiteral("up:e2ee:")));
  // Reversed as the fake encryption does it, since the NAS must store the sealed bytes and not the
  // file's own.
  QByteArray sealed = bytes;
  std::reverse(sealed.begin(), sealed.end());
  EXPECT_EQ(fakes::storedUploadNamed(nas_, "diary.txt")->sha256, sha256Of(sealed));
  // Only the attempts' keys went out, never the plain one.
  EXPECT_EQ(sessionKeys(), (std::vector<std::string>{encrypted_->calls[0].idempotencyKey.toStdString(),
                                                     encrypted_->calls[1].idempotencyKey.toStdString()}));
}

TEST_F(FileUploadJobsTest, DismissingARunningJobCancelsItAndDeletesItsSession) {
  sessionsOf(4 * kMiB, "u1");
  nas_.server().setFault("PUT", "/api/v1/files/uploads/u1/pieces/1", held());
  Background run(jobs_->uploadFiles({picked(QStringLiteral("big.bin"), bytesOf(8 * kMiB + 1))}));
  ASSERT_TRUE(
      test::waitUntil([&] { return nas_.server().heldCount("PUT", "/api/v1/files/uploads/u1/pieces/1") == 1; }));
  // Taken once the upload has come to rest at the held piece, so the only publish expected from
  // here on is the dismissal's own.
  const std::size_t before = published_.size();
  jobs_->dismissUpload(QStringLiteral("up-1"));
  EXPECT_TRUE(ids().isEmpty());
  ASSERT_TRUE(test::waitUntil([&] { return nas_.server().requestCount("DELETE", fakes::kUploadSessionRoute) == 1; }));
  // Nothing in this test releases the held piece, so the run can end only because the dismissal
  // stops it.
  test::runTaskVirtual(run.ended(), timers_);
  // The fake counts a request as it arrives, before its handler has closed the session.
  EXPECT_TRUE(test::waitUntil([&] { return fakes::openUploadSessions(nas_) == 0; }));
  EXPECT_FALSE(fakes::storedUploadNamed(nas_, "big.bin"));
  // The cancelled upload ended without bringing the row back.
  EXPECT_EQ(published_.size(), before + 1);
  EXPECT_TRUE(ids().isEmpty());
  EXPECT_TRUE(refreshedAt_.empty());
}

TEST_F(FileUploadJobsTest, DismissingADoneJobOnlyRemovesTheRow) {
  upload({picked(QStringLiteral("a.txt"), bytesOf(100))});
  ASSERT_EQ(row(0).status, UploadJobStatus::done);
  jobs_->dismissUpload(QStringLiteral("up-1"));
  EXPECT_TRUE(ids().isEmpty());
  EXPECT_TRUE(abandonNasIds_.empty());
  EXPECT_EQ(timers_.pendingCount(), 0);  // its clear timer went with it
}

TEST_F(FileUploadJobsTest, DismissalWhileAnEncryptedFileIsReadSendsNothing) {
  currentFolder_ = folder("secret", true);
  auto gate = Pending<>::create();
  const QByteArray bytes = bytesOf(64);
  // The range asked for is ignored: each stream gives the full 64 bytes, which fits because the
  // fake reads the source once from 0 to its size.
  UploadSource source = UploadSource::fromRange(
      bytes.size(), [gate, bytes](qint64, qint64) { return std::make_unique<GatedStream>(gate, bytes); });
  Background run(jobs_->uploadFiles({PickedUpload{QStringLiteral("diary.txt"), source, {}}}));
  jobs_->dismissUpload(QStringLiteral("up-1"));
  // Opened only after the dismissal, so the read is sure to resume in a job that is already gone.
  gate->set();
  test::runTaskVirtual(run.ended(), timers_);
  // The file is read (and sealed) by the encryption, whose cancellation test then
  // answers true before anything goes out.
  ASSERT_EQ(encrypted_->calls.size(), 1u);
  EXPECT_TRUE(encrypted_->calls[0].isCancelled());
  EXPECT_TRUE(nas_.server().requests().empty());
  EXPECT_TRUE(ids().isEmpty());
}

TEST_F(FileUploadJobsTest, AWaitForTheNasShowsWaitingThenRunningWithANewRate) {
  offline_ = true;
  Background run(jobs_->uploadFiles({picked(QStringLiteral("a.txt"), bytesOf(100))}));
  ASSERT_TRUE(test::waitUntil([&] { return row(0).status == UploadJobStatus::waiting; }));
  const std::shared_ptr<TransferRate> waitingRate = row(0).rate;
  goOnline();
  ASSERT_TRUE(test::waitUntil([&] { return row(0).status != UploadJobStatus::waiting; }));
  EXPECT_NE(row(0).rate, waitingRate);
  test::runTaskVirtual(run.ended(), timers_);
  std::vector<UploadJobStatus> seen;
  // Progress may publish the same status many times; equal neighbours are collapsed so that only
  // the changes remain.
  for (const auto& [at, jobs] : published_)
    if (!jobs.isEmpty() && (seen.empty() || seen.back() != jobs[0].status)) seen.push_back(jobs[0].status);
  EXPECT_EQ(seen, (std::vector<UploadJobStatus>{UploadJobStatus::running, UploadJobStatus::waiting,
                                                UploadJobStatus::running, UploadJobStatus::done}));
}

TEST_F(FileUploadJobsTest, OwnerGoingAwayMidUploadTouchesNothing) {
  nas_.server().setFault("POST", fakes::kSingleUploadRoute, held());
  Background run(jobs_->uploadFiles({picked(QStringLiteral("a.txt"), bytesOf(100))}));
  ASSERT_TRUE(test::waitUntil([&] { return nas_.server().heldCount("POST", fakes::kSingleUploadRoute) == 1; }));
  const std::size_t before = published_.size();
  // The order matters: the jobs go while the request is held, and only then is it answered, so the
  // reply finds no owner.
  jobs_.reset();
  nas_.server().release("*", "*");
  test::runTaskVirtual(run.ended(), timers_);
  // The task ends with OwnerGone instead of completing, and neither the destructor nor the late
  // reply publishes rows.
  EXPECT_TRUE(run.ownerWent());
  EXPECT_EQ(published_.size(), before);
  EXPECT_TRUE(refreshedAt_.empty());
}

TEST_F(FileUploadJobsTest, PickedFilesAreNamedByTheLastSegmentOfTheirPath) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath(QStringLiteral("report 2024.pdf"));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  const QByteArray bytes = bytesOf(5000);
  file.write(bytes);
  file.close();
  picks_ = {};  // cancelled
  test::runTaskVirtual(jobs_->pickAndUpload(), timers_);
  EXPECT_TRUE(published_.empty());
  picks_ = {path, dir.filePath(QStringLiteral("gone.txt"))};  // a file that cannot be opened is skipped
  test::runTaskVirtual(jobs_->pickAndUpload(), timers_);
  // Numbering starts here: neither the cancelled pick nor the file that cannot be opened used up
  // an id.
  ASSERT_EQ(ids(), QStringList{"up-1"});
  EXPECT_EQ(row(0).name, QStringLiteral("report 2024.pdf"));
  EXPECT_EQ(row(0).size, 5000);
  EXPECT_EQ(fakes::storedUploadNamed(nas_, "report 2024.pdf")->sha256, sha256Of(bytes));
}

TEST_F(FileUploadJobsTest, NothingStartsInAFolderThatMayNotBeWritten) {
  canWrite_ = false;
  // Calls uploadFiles directly, without the picker, so files that arrive another way are shown to
  // be refused as well.
  upload({picked(QStringLiteral("a.txt"), bytesOf(100))});
  test::runTaskVirtual(jobs_->pickAndUpload(), timers_);
  EXPECT_TRUE(ids().isEmpty());
  EXPECT_TRUE(published_.empty());
  EXPECT_TRUE(nas_.server().requests().empty());
}

TEST_F(FileUploadJobsTest, ErrorTable) {
  const QString tryAgain = QStringLiteral("Upload failed. Try again.");
  const QString denied =
      QStringLiteral("You do not have permission to browse this folder. Ask an admin for access or approval.");
  // Three outcomes: a few ApiException codes pass their own message on, the permission codes get
  // fixed texts, and everything else, other exception types included, gets the general line.
  const struct {
    std::exception_ptr error;
    QString text;
  } cases[] = {
      {std::make_exception_ptr(std::runtime_error("disk read failed")), tryAgain},
      {std::make_exception_ptr(EncryptedUploadCancelled()), tryAgain},
      {std::make_exception_ptr(ApiException("PERMISSION_DRIVE_READONLY", "ro")),
       QStringLiteral("This folder is read-only, so nothing can be added or changed here. On a Mac the top level "
                      "of the system disk is protected — pick a folder such as Desktop or Documents instead.")},
      {std::make_exception_ptr(ApiException("PERMISSION_DENIED", "no")), denied},
      {std::make_exception_ptr(ApiException("PERMISSION_OS_DENIED", "no")), denied},
      {std::make_exception_ptr(ApiException("STORAGE_FULL", "This NAS is full")), QStringLiteral("This NAS is full")},
      {std::make_exception_ptr(ApiException("RATE_LIMIT_UPLOAD_SESSIONS", "Too many")), QStringLiteral("Too many")},
      {std::make_exception_ptr(ApiException("VALIDATION_BODY_TOO_LARGE", "Too large")), QStringLiteral("Too large")},
      {std::make_exception_ptr(ApiException("VALIDATION_UPLOAD_NEEDS_NAS_UPDATE", "Update")), QStringLiteral("Update")},
      {std::make_exception_ptr(ApiException("VALIDATION_UPLOAD_SOURCE_CHANGED", "Changed")), QStringLiteral("Changed")},
      {std::make_exception_ptr(ApiException("RUNTIME_UPLOAD_FAILED", "Keeps failing")),
       QStringLiteral("Keeps failing")},
      {std::make_exception_ptr(ApiException("NOT_FOUND_FOLDER", "<b>No folder</b>")), tryAgain},
  };
  // The last case has a code outside the table, and its message holds markup, which must not reach
  // the panel; the general text replaces it.
  for (const auto& c : cases) {
    EXPECT_EQ(FileUploadJobs::uploadErrorMessage(c.error), c.text) << c.text.toStdString();
  }
}

}  // namespace
}  // namespace lk
