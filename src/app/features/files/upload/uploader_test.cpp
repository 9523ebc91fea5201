/*
 * Runs uploads against a fake NAS in this process and on a virtual clock, so that back-offs and
 * deadlines of many seconds can be checked to the millisecond. A test first sets faults or
 * settings on the NAS, then drives an upload to its end, then compares what the NAS stored and
 * counted with what the client logged and which hooks ran. Requests are counted on both sides,
 * because a resend below the client shows only on the NAS. The logs and counters add up over a
 * test, so loops over cases clear them or take differences.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/api/api_exception.h"
#include "core/http/http_failure.h"
#include "core/http/http_interceptor.h"
#include "fakes/fake_nas.h"
#include "fakes/upload_routes.h"
#include "features/files/upload/uploader.h"
#include "support/nas_test_client.h"
#include "support/test_support.h"
#include "support/upload_bytes.h"

namespace lk {
namespace {

constexpr qint64 kMiB = 1024 * 1024;

using test::bytesOf;
using test::sha256Of;

// Virtual times of the requests a client sent.
class RequestClock final : public HttpInterceptor {
public:
  // Holds references only: the timers and the log have to outlive the last request the client
  // sends.
  RequestClock(TimerSource& timers, std::vector<std::pair<QString, qint64>>& log) : timers_(timers), log_(log) {}
  QCoro::Task<InterceptorAction> onRequest(HttpRequest& request, HttpClient&) override {
    // Logged before the request goes out, so a time is the start of an attempt. A retry by the
    // uploader passes here again and adds an entry, e.g. "POST /api/v1/files/upload" at 0 and
    // again at 1000.
    log_.emplace_back(QString::fromLatin1(request.method) + u' ' + request.path, timers_.monotonicMs());
    co_return InterceptorAction::next();
  }

private:
  TimerSource& timers_;
  std::vector<std::pair<QString, qint64>>& log_;
};

// What the uploader told the connection manager's hooks, in order. A body counts as in flight from
// its started event to its ended event; a stopped event sets the count back to zero.
struct Hooks {
  std::vector<QString> events;
  int bodiesInFlight = 0;
  int mostBodiesInFlight = 0;
  // Runs inside the started hook of the first body of the test, and only then, since the piece
  // count is not reset between uploads.
  std::function<void()> onFirstPiece;
  int pieces = 0;

  void started(const QString& key) {
    events.push_back(QStringLiteral("started ") + key);
    // Incremented before the comparison, so the maximum includes the body that is just starting: 1
    // means bodies never overlapped.
    mostBodiesInFlight = std::max(mostBodiesInFlight, ++bodiesInFlight);
    if (++pieces == 1 && onFirstPiece) onFirstPiece();
  }
  void bodyDone(const QString& what, const QString& key) {
    // A stop may already have set the count to zero; the guard keeps a late end from taking it
    // below.
    if (bodiesInFlight > 0 && what == QLatin1String("ended")) --bodiesInFlight;
    events.push_back(what + u' ' + key);
  }
};

// A free coroutine that takes the key by value: the copy lives in the coroutine's frame, so it
// stays valid after the hook that was given a reference has returned.
QCoro::Task<void> pieceEnded(Hooks* hooks, QString key) {
  hooks->bodyDone(QStringLiteral("ended"), key);
  co_return;
}

// The fixture's members are public because helpers such as GoesAway set them through a reference
// to the test.
class UploaderTest : public ::testing::Test {
public:
  void SetUp() override {
    fakes::installUploadRoutes(nas_);
    const auto user = nas_.addUser("owner@example.test", "Owner", "owner");
    token_ = nas_.signIn(user.id).accessToken;
    // The client shares the virtual clock with the uploader, so its request deadlines and the
    // uploader's back-offs add up on one time line.
    client_ = test::nasTestClient(nas_.baseUrl(), token_, timers_);
    client_->addInterceptor(std::make_shared<RequestClock>(timers_, sent_));
    uploader_ = makeUploader();
  }
  void TearDown() override {
    // Lets go of requests that a hold fault still keeps on the server, before the objects that
    // wait for them are taken down.
    nas_.server().release("*", "*");
    // Destroyed while the clients are still open and the members its callbacks capture still
    // exist.
    uploader_.reset();
    // A session delete nobody awaits may still be on the wire: it must not outlive
    // the timers its client runs on.
    client_->close();
    if (other_) other_->close();
  }

  std::unique_ptr<Uploader> makeUploader() {
    UploadHooks hooks;
    hooks.transferProgressed = [this](const QString& uri) { progressUris_.push_back(uri); };
    hooks.pieceStarted = [this](const QString& key) { hooks_.started(key); };
    hooks.pieceEnded = [this](const QString& key) { return pieceEnded(&hooks_, key); };
    hooks.transferStopped = [this](const QString& key) {
      // A body still in flight when the transfer stops has failed: it started and never ended. The
      // stop that closes a successful run finds the count at zero, so the callback does not run
      // for it.
      if (hooks_.bodiesInFlight > 0 && onBodyFailed_) onBodyFailed_();
      // A failed body gets no ended event, so without this the next try would look like a second
      // body beside it.
      hooks_.bodiesInFlight = 0;
      hooks_.events.push_back(QStringLiteral("stopped ") + key);
    };
    // The active client and the offline flag are read through the fixture at each call, so a test
    // can switch them in the middle of an upload.
    return std::make_unique<Uploader>([this] { return activeClient(); }, nullptr, [this] { return offline_; },
                                      [this] { return waitChange(); }, timers_, std::move(hooks));
  }

  std::shared_ptr<HttpClient> activeClient() { return otherActive_ ? other_ : client_; }

  QCoro::Task<void> waitChange() {
    // The local copy keeps this waiter's object alive, since announceChange replaces the member
    // while the waiter is suspended on it.
    auto change = changed_;
    co_await *change;
  }
  // The active NAS or its URL changed.
  void announceChange() {
    // The fresh object is in place before the old one is set. A waiter that wakes, finds the NAS
    // still away and waits again then gets the new one, not one already set that would let it
    // through at once.
    auto change = std::exchange(changed_, Pending<>::create());
    change->set();
  }

  // The fractions and statuses of all uploads in a test land in the same two lists, in the order
  // they are reported.
  UploadRequest request(const QString& key, const QString& name = QStringLiteral("file.bin")) {
    UploadRequest r;
    r.idempotencyKey = key;
    r.fileName = name;
    r.parentId = QStringLiteral("folder-1");
    r.progress = [this](double f) { fractions_.push_back(f); };
    r.status = [this](UploadStatus s) { statuses_.push_back(s); };
    return r;
  }

  // The key defaults to one fixed value, and the NAS treats an upload under a known key as the
  // same upload. Tests that send several files therefore pass a key for each.
  FileEntry upload(const QByteArray& bytes, const QString& key = QStringLiteral("up:0000000000000001"),
                   const QString& name = QStringLiteral("file.bin")) {
    return test::runTaskVirtual(uploader_->upload(request(key, name), UploadSource::fromBytes(bytes)), timers_);
  }

  // Catches ApiException only. Another exception, such as the HttpFailure of a cancelled upload,
  // passes through and fails the test.
  ApiException uploadFails(const QByteArray& bytes, const QString& key = QStringLiteral("up:0000000000000001")) {
    try {
      upload(bytes, key);
    } catch (const ApiException& e) {
      return e;
    }
    // ADD_FAILURE rather than a fatal assertion, because those can only be used in functions that
    // return void. The empty exception lets the caller go on to its own checks.
    ADD_FAILURE() << "the upload did not fail with an ApiException";
    return ApiException(QString(), QString());
  }

  // Matches by prefix: "POST /api/v1/files/upload" also counts posts below
  // "/api/v1/files/uploads", so it fits only tests whose files go up as one request.
  int sentCount(const QString& prefix) const {
    return static_cast<int>(
        std::count_if(sent_.begin(), sent_.end(), [&](const auto& s) { return s.first.startsWith(prefix); }));
  }
  // Distances between the starts of matching requests, so the time an attempt itself takes is part
  // of the gap. Starts at 0, 1000 and 3000 give {1000, 2000}; a single request, or none, gives an
  // empty list.
  std::vector<qint64> gapsOf(const QString& prefix) const {
    std::vector<qint64> times, gaps;
    for (const auto& s : sent_)
      if (s.first.startsWith(prefix)) times.push_back(s.second);
    for (size_t i = 1; i < times.size(); ++i) gaps.push_back(times[i] - times[i - 1]);
    return gaps;
  }

  // The number of times says how many requests meet the fault; the tests pass -1 for one that goes
  // on.
  static fakes::Fault status(int code, std::string body, int times) {
    fakes::Fault f;
    f.status = code;
    f.body = std::move(body);
    f.times = times;
    return f;
  }
  static fakes::Fault dropped(int times) {
    fakes::Fault f;
    f.drop = true;
    f.times = times;
    return f;
  }
  // Sessions cut into pieces of that size; the next one has that upload id.
  void sessionsOf(qint64 pieceBytes, std::string uploadId) {
    fakes::UploadSettings settings;
    settings.pieceBytes = pieceBytes;
    settings.nextUploadId = std::move(uploadId);
    fakes::setUploadSettings(nas_, settings);
  }
  // Takes JSON instead of a number so that a test can also have the NAS name a fraction, a string
  // or null.
  void setPieceBytes(nlohmann::json pieceBytes) {
    fakes::UploadSettings settings;
    settings.pieceBytes = std::move(pieceBytes);
    fakes::setUploadSettings(nas_, settings);
  }

  // Declared first and so destroyed last: the clients and the uploader keep references to these
  // timers.
  test::VirtualTimerSource timers_;
  fakes::FakeNas nas_;
  std::string token_;
  std::shared_ptr<HttpClient> client_;
  std::shared_ptr<HttpClient> other_;
  bool otherActive_ = false;
  bool offline_ = false;
  // What a waiting upload is suspended on; announceChange swaps in a new one for each change.
  std::shared_ptr<Pending<>> changed_ = Pending<>::create();
  std::vector<std::pair<QString, qint64>> sent_;
  std::vector<QString> progressUris_;
  std::vector<double> fractions_;
  std::vector<UploadStatus> statuses_;
  Hooks hooks_;
  std::function<void()> onBodyFailed_;
  std::unique_ptr<Uploader> uploader_;
};

TEST_F(UploaderTest, SmallFileGoesUpAsOneRequest) {
  const QByteArray bytes = bytesOf(1000);
  // The ü shows that a name outside ASCII reaches the NAS unchanged.
  UploadRequest r = request(QStringLiteral("up:00000000000000aa"), QStringLiteral("notes ü.txt"));
  r.mimeType = QStringLiteral("text/plain");
  r.extraHeaders.set("X-Overwrite", "true");
  const FileEntry entry = test::runTaskVirtual(uploader_->upload(r, UploadSource::fromBytes(bytes)), timers_);
  const auto stored = fakes::storedUpload(nas_, entry.id.toStdString());
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->name, "notes ü.txt");
  EXPECT_EQ(stored->parentId, "folder-1");
  EXPECT_EQ(stored->mime, "text/plain");
  EXPECT_EQ(stored->sha256, sha256Of(bytes));
  // The key travels as a header here, while a session carries it in the body that opens it.
  const auto post = nas_.server().requests("POST", fakes::kSingleUploadRoute).at(0);
  EXPECT_EQ(post.header("X-Idempotency-Key"), "up:00000000000000aa");
  EXPECT_EQ(post.header("X-Overwrite"), "true");
  EXPECT_EQ(entry.sizeBytes, 1000);
  EXPECT_EQ(fractions_.back(), 1.0);
  EXPECT_EQ(fakes::uploadCounters(nas_).sessionsOpened, 0);
  // One body between its hooks, then the end of the run.
  ASSERT_EQ(hooks_.events.size(), 3u);
  EXPECT_TRUE(hooks_.events[0].startsWith(QLatin1String("started ")));
  EXPECT_TRUE(hooks_.events[1].startsWith(QLatin1String("ended ")));
  EXPECT_TRUE(hooks_.events[2].startsWith(QLatin1String("stopped ")));
  ASSERT_FALSE(progressUris_.empty());
  EXPECT_TRUE(progressUris_[0].endsWith(QLatin1String("/api/v1/files/upload")));
}

// A share of zero bytes has no value, so the progress callback must not run, although the file is
// still sent and stored.
TEST_F(UploaderTest, EmptyFileGoesUpAsOneRequestWithoutProgress) {
  const FileEntry entry = upload(QByteArray());
  EXPECT_EQ(entry.sizeBytes, 0);
  EXPECT_TRUE(fractions_.empty());
  EXPECT_EQ(fakes::uploadCounters(nas_).singles, 1);
}

// Transient failures (503, 500, 429, a 404 without a code, a dropped connection) are tried up to
// six times; a 403, a 507 or a 404 with a code ends the upload at the first answer. After the last
// try the NAS's own code and message are reported if it gave any, else the uploader's general
// ones. Five failures still succeed: the sixth request goes through after waits of 1 + 2 + 4 + 8 +
// 16 = 31 s.
TEST_F(UploaderTest, RetriesOfOneRequest) {
  const struct {
    const char* name;
    fakes::Fault fault;
    int requests;
    // Always one fewer than the requests, as the first try waits for nothing.
    std::vector<qint64> gaps;
    const char* code;  // empty: the upload succeeds
    const char* message;
  } cases[] = {
      {"503 without a body six times",
       status(503, "", 6),
       6,
       {1000, 2000, 4000, 8000, 16000},
       api_codes::kUploadFailed,
       api_codes::kUploadKeepsFailingMessage},
      {"503 with a NAS code six times",
       status(503, R"({"error_code":"UNAVAILABLE_DISK","message":"Disk busy"})", 6),
       6,
       {1000, 2000, 4000, 8000, 16000},
       "UNAVAILABLE_DISK",
       "Disk busy"},
      {"a dropped connection every time",
       dropped(-1),
       6,
       {1000, 2000, 4000, 8000, 16000},
       api_codes::kUploadFailed,
       api_codes::kUploadKeepsFailingMessage},
      {"429 twice", status(429, R"({"error_code":"RATE_LIMIT","message":"Slow down"})", 2), 3, {1000, 2000}, "", ""},
      {"a codeless 404", status(404, "", 1), 2, {1000}, "", ""},
      {"500 five times", status(500, "", 5), 6, {1000, 2000, 4000, 8000, 16000}, "", ""},
      {"507 full",
       status(507, R"({"error_code":"STORAGE_FULL","message":"disk full"})", 1),
       1,
       {},
       "STORAGE_FULL",
       "This NAS is full"},
      {"a 404 with a code",
       status(404, R"({"error_code":"NOT_FOUND_FOLDER","message":"No folder"})", 1),
       1,
       {},
       "NOT_FOUND_FOLDER",
       "No folder"},
      {"403", status(403, R"({"error_code":"PERMISSION_DENIED","message":"No"})", 1), 1, {}, "PERMISSION_DENIED", "No"},
  };
  int key = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    nas_.server().clearFaults();
    // Both logs are cleared for each case, so the counts below belong to this case alone.
    nas_.server().clearRequests();
    sent_.clear();
    nas_.server().setFault("POST", fakes::kSingleUploadRoute, c.fault);
    // The case number padded to 16 digits, e.g. "up:0000000000000001". A new key for each case
    // keeps the NAS from answering with the file of an earlier one.
    const QString idem = QStringLiteral("up:%1").arg(++key, 16, 10, QLatin1Char('0'));
    if (*c.code) {
      const ApiException e = uploadFails(bytesOf(100), idem);
      EXPECT_EQ(e.code(), QLatin1String(c.code));
      EXPECT_EQ(e.message(), QLatin1String(c.message));
    } else {
      EXPECT_EQ(upload(bytesOf(100), idem).sizeBytes, 100);
    }
    // Counted as they reach the NAS: a request Qt sent again by itself counts too.
    EXPECT_EQ(nas_.server().requestCount("POST", fakes::kSingleUploadRoute), c.requests);
    EXPECT_EQ(sentCount(QStringLiteral("POST /api/v1/files/upload")), c.requests);
    EXPECT_EQ(gapsOf(QStringLiteral("POST /api/v1/files/upload")), c.gaps);
    // No back-off or deadline timer may outlive the upload, whether it succeeded or failed.
    EXPECT_EQ(timers_.pendingCount(), 0);
  }
}

TEST_F(UploaderTest, PieceSizeDecidesBetweenOneRequestAndASession) {
  EXPECT_EQ(uploader_->pieceSize(), 8 * kMiB);
  // The limit is inclusive: exactly 8 MiB still fits one request.
  upload(bytesOf(8 * kMiB), QStringLiteral("up:a"));
  EXPECT_EQ(fakes::uploadCounters(nas_).singles, 1);
  EXPECT_EQ(fakes::uploadCounters(nas_).sessionsOpened, 0);

  // One byte more opens a session; its piece size stays with the uploader.
  setPieceBytes(4 * kMiB);
  // Cut by the size the session names, not the 8 MiB the uploader started with: 4 MiB, 4 MiB and 1
  // byte make the three pieces 0, 1 and 2.
  const QByteArray large = bytesOf(8 * kMiB + 1);
  const FileEntry entry = upload(large, QStringLiteral("up:b"));
  EXPECT_EQ(fakes::uploadCounters(nas_).sessionsOpened, 1);
  EXPECT_EQ(fakes::storedUpload(nas_, entry.id.toStdString())->sha256, sha256Of(large));
  EXPECT_EQ(uploader_->pieceSize(), 4 * kMiB);
  EXPECT_EQ(nas_.server().requestCount("PUT", fakes::kUploadPieceRoute), 3);
  const auto pieces = nas_.server().requests("PUT", fakes::kUploadPieceRoute);
  // Each piece carries the hash of its own bytes; the request that completes the session carries
  // that of the whole file.
  EXPECT_EQ(pieces[0].header("X-Piece-SHA256"), sha256Of(large.left(4 * kMiB)));
  EXPECT_EQ(pieces[2].path, "/api/v1/files/uploads/" + pieces[2].params.at("id") + "/pieces/2");
  const auto done = nas_.server().requests("POST", fakes::kUploadCompleteRoute).at(0);
  EXPECT_EQ(done.json().at("sha256"), sha256Of(large));
  // A completed session is forgotten, so nothing is left to resume or delete under its key.
  EXPECT_TRUE(uploader_->openSessions().isEmpty());

  // A 6 MiB file no longer fits one request.
  upload(bytesOf(6 * kMiB), QStringLiteral("up:c"));
  EXPECT_EQ(fakes::uploadCounters(nas_).sessionsOpened, 2);
  EXPECT_EQ(fakes::uploadCounters(nas_).singles, 1);
}

// Compares the raw body, since parsing it would lose the order. QJsonObject sorts its keys, which
// is why the extra fields appear as expected_version, overwrite although they were inserted the
// other way round. The five keys before them are not in alphabetical order, so one plain
// QJsonObject could not produce this body.
TEST_F(UploaderTest, TheSessionOpenBodyKeepsItsKeysInOrder) {
  setPieceBytes(4 * kMiB);
  UploadRequest r = request(QStringLiteral("up:o"), QStringLiteral("big.bin"));
  r.mimeType = QStringLiteral("application/octet-stream");
  r.extraSessionFields.insert(QStringLiteral("overwrite"), true);
  r.extraSessionFields.insert(QStringLiteral("expected_version"), 3);
  test::runTaskVirtual(uploader_->upload(r, UploadSource::fromBytes(bytesOf(8 * kMiB + 1))), timers_);
  const auto open = nas_.server().requests("POST", fakes::kUploadSessionsRoute).at(0);
  EXPECT_EQ(open.body, R"({"parent_id":"folder-1","filename":"big.bin","size_bytes":8388609,)"
                       R"("mime":"application/octet-stream","idempotency_key":"up:o",)"
                       R"("expected_version":3,"overwrite":true})");
  EXPECT_EQ(open.header("Content-Type"), "application/json");
}

// A lost session is replaced once, under the same key, and a second loss is reported with the
// NAS's own code. Offset conflicts are counted apart from that: six lead to a realign in the same
// session, the seventh reaches kMaxOffsetConflicts and fails the upload.
TEST_F(UploaderTest, SessionOutcomes) {
  const struct {
    const char* name;
    int losePieces;
    bool notFound;  // lost as 404 NOT_FOUND_UPLOAD (else 410 GONE_UPLOAD_STAGING)
    int conflictPieces;
    int sessions;  // opened on the NAS
    const char* code;
    const char* message;
  } cases[] = {
      {"a lost session starts again under the same key", 1, false, 0, 2, "", ""},
      {"a session not found starts again too", 1, true, 0, 2, "", ""},
      {"a second loss fails", 2, false, 0, 2, "GONE_UPLOAD_STAGING", "The upload's staging area is gone"},
      {"a second not found fails", 2, true, 0, 2, "NOT_FOUND_UPLOAD", "No such upload"},
      {"six offset conflicts realign", 0, false, 6, 1, "", ""},
      {"the seventh fails", 0, false, 7, 1, api_codes::kUploadFailed, api_codes::kUploadOffsetDisagreesMessage},
  };
  int key = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fakes::UploadSettings settings;
    settings.pieceBytes = 4 * kMiB;
    settings.losePieces = c.losePieces;
    settings.loseAsNotFound = c.notFound;
    settings.conflictPieces = c.conflictPieces;
    fakes::setUploadSettings(nas_, settings);
    // The NAS's counter runs on over the cases, so each case is judged by the difference.
    const int before = fakes::uploadCounters(nas_).sessionsOpened;
    // More than the initial 8 MiB, so even the first case needs a session; it is cut into 4, 4 and
    // 1 MiB.
    const QByteArray bytes = bytesOf(9 * kMiB);
    const QString idem = QStringLiteral("up:s%1").arg(++key);
    if (*c.code) {
      const ApiException e = uploadFails(bytes, idem);
      EXPECT_EQ(e.code(), QLatin1String(c.code));
      EXPECT_EQ(e.message(), QLatin1String(c.message));
    } else {
      const FileEntry entry = upload(bytes, idem);
      EXPECT_EQ(fakes::storedUpload(nas_, entry.id.toStdString())->sha256, sha256Of(bytes));
    }
    EXPECT_EQ(fakes::uploadCounters(nas_).sessionsOpened - before, c.sessions);
    const auto opens = nas_.server().requests("POST", fakes::kUploadSessionsRoute);
    // The last open is the replacement when a session was lost. The same key there lets the NAS
    // see one upload, not two.
    EXPECT_EQ(opens.back().json().at("idempotency_key"), idem.toStdString());
  }
}

// A 405 on the session route is final: the upload fails after one request, with a message about
// updating the NAS instead of the general one.
TEST_F(UploaderTest, NasWithoutSessionsNeedsAnUpdate) {
  nas_.server().setFault("POST", fakes::kUploadSessionsRoute, status(405, "", 1));
  const ApiException e = uploadFails(bytesOf(8 * kMiB + 1));
  EXPECT_EQ(e.code(), QLatin1String(api_codes::kUploadNeedsNasUpdate));
  EXPECT_EQ(e.message(), QStringLiteral("Update this NAS to upload large files"));
  EXPECT_EQ(nas_.server().requestCount("POST", fakes::kUploadSessionsRoute), 1);
}

TEST_F(UploaderTest, OpenAnsweredCompleteSendsNoPiece) {
  setPieceBytes(4 * kMiB);
  const QByteArray bytes = bytesOf(9 * kMiB);
  // The first upload stores the file under this key; the second then gets the finished file as the
  // answer to its open request.
  const FileEntry first = upload(bytes, QStringLiteral("up:same"));
  nas_.server().clearRequests();
  // Cleared so that the list holds the second upload only, whose progress is a single jump to 1.0.
  fractions_.clear();
  const FileEntry again = upload(bytes, QStringLiteral("up:same"));
  EXPECT_EQ(again.id, first.id);
  EXPECT_EQ(nas_.server().requestCount("PUT", fakes::kUploadPieceRoute), 0);
  EXPECT_EQ(fractions_, std::vector<double>{1.0});
}

TEST_F(UploaderTest, ResumeRehashesWhatTheNasHoldsAndSendsTheNextPiece) {
  fakes::UploadSettings settings;
  settings.startReceived = 12 * kMiB;  // the fake holds zeros there
  fakes::setUploadSettings(nas_, settings);
  // The first 12 MiB have to match the zeros the NAS claims to hold. The hash of the whole file
  // comes out right only if the uploader reads and hashes this part itself, although it does not
  // send it.
  QByteArray bytes(12 * kMiB, '\0');
  bytes += bytesOf(8 * kMiB);
  const FileEntry entry = upload(bytes);
  const auto pieces = nas_.server().requests("PUT", fakes::kUploadPieceRoute);
  ASSERT_EQ(pieces.size(), 1u);
  // With 12 MiB received and pieces of 8 MiB, the index is 12 / 8 cut to a whole number, 1. The
  // body is the 8 MiB that are left.
  EXPECT_EQ(pieces[0].params.at("index"), "1");
  EXPECT_EQ(pieces[0].body.size(), size_t(8 * kMiB));
  EXPECT_EQ(fakes::storedUpload(nas_, entry.id.toStdString())->sha256, sha256Of(bytes));
  // Progress starts from what the NAS already holds: 12 of 20 MiB is 0.6.
  EXPECT_EQ(fractions_.front(), 0.6);
}

TEST_F(UploaderTest, DroppedPieceCostsOneBackOffOneRealignAndThatPiece) {
  sessionsOf(4 * kMiB, "u1");
  fakes::Fault midPiece;
  // The connection breaks when 1 of the piece's 4 MiB has arrived, so the NAS has seen the request
  // but does not have the piece.
  midPiece.dropAfterBodyBytes = 1 * kMiB;
  // The drops go on until the uploader has seen one, so a piece sent again behind its
  // back shows in the NAS's count below.
  nas_.server().setFault("PUT", "/api/v1/files/uploads/u1/pieces/1", midPiece);
  onBodyFailed_ = [this] { nas_.server().clearFaults(); };
  const QByteArray bytes = bytesOf(12 * kMiB + 5);
  const FileEntry entry = upload(bytes);
  EXPECT_EQ(fakes::storedUpload(nas_, entry.id.toStdString())->sha256, sha256Of(bytes));
  const auto counters = fakes::uploadCounters(nas_);
  // The 1 MiB of the broken try is not in the count: index 1 shows 4 MiB like its neighbours, and
  // the last piece is the 5 bytes left over.
  EXPECT_EQ(counters.pieceBytesByIndex,
            (std::map<int64_t, int64_t>{{0, 4 * kMiB}, {1, 4 * kMiB}, {2, 4 * kMiB}, {3, 5}}));
  // Every request head that reached the NAS.
  EXPECT_EQ(nas_.server().requestCount("PUT", fakes::kUploadPieceRoute), 5);
  EXPECT_EQ(nas_.server().requestCount("PUT", "/api/v1/files/uploads/u1/pieces/1"), 2);
  EXPECT_EQ(nas_.server().requestCount("GET", fakes::kUploadSessionRoute), 1);
  EXPECT_EQ(timers_.monotonicMs(), 1000);  // one back-off on the virtual clock
}

// The limit of six tries holds for every kind of request in a session, not just for pieces.
// Counting on the NAS makes sure that no layer below the uploader adds tries of its own.
TEST_F(UploaderTest, EachRequestOfASessionCutEveryTimeReachesTheNasSixTimes) {
  const struct {
    const char* name;
    const char* method;
    const char* path;
    bool midBody;
  } cases[] = {
      {"the open", "POST", fakes::kUploadSessionsRoute, false},
      {"a piece", "PUT", "/api/v1/files/uploads/u1/pieces/0", true},
      {"the complete", "POST", "/api/v1/files/uploads/u1/complete", false},
  };
  int key = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sessionsOf(4 * kMiB, "u1");
    nas_.server().clearFaults();
    nas_.server().clearRequests();
    fakes::Fault cut;
    if (c.midBody) {
      // Cut inside the body, so the piece's request reaches the NAS and is counted there before
      // the connection goes.
      cut.dropAfterBodyBytes = 64 * 1024;
    } else {
      cut.drop = true;
    }
    nas_.server().setFault(c.method, c.path, cut);
    const ApiException e = uploadFails(bytesOf(8 * kMiB + 1), QStringLiteral("up:cut%1").arg(++key));
    EXPECT_EQ(e.message(), QLatin1String(api_codes::kUploadKeepsFailingMessage));
    EXPECT_EQ(nas_.server().requestCount(c.method, c.path), 6);
    // Each counted try but the first realigns first (pieces only).
    if (c.midBody) {
      EXPECT_EQ(nas_.server().requestCount("GET", fakes::kUploadSessionRoute), 5);
    }
    nas_.server().clearFaults();
    // A failed upload keeps its session for a later try. Each case uses the upload id u1 again, so
    // the old session has to be gone first; after the failed open there is none and this does
    // nothing.
    test::runTaskVirtual(uploader_->abandon(QStringLiteral("up:cut%1").arg(key)), timers_);
  }
}

TEST_F(UploaderTest, PieceHeldPastTheDeadlineIsSentAgainAfterARealign) {
  sessionsOf(4 * kMiB, "u1");
  fakes::Fault held;
  held.hold = true;
  // Only the first request is held; the resend gets its answer.
  held.times = 1;
  nas_.server().setFault("PUT", "/api/v1/files/uploads/u1/pieces/0", held);
  const QByteArray bytes = bytesOf(8 * kMiB + 1);
  const FileEntry entry = upload(bytes);
  EXPECT_EQ(fakes::storedUpload(nas_, entry.id.toStdString())->sha256, sha256Of(bytes));
  const auto gaps = gapsOf(QStringLiteral("PUT /api/v1/files/uploads/"));
  ASSERT_FALSE(gaps.empty());
  EXPECT_EQ(gaps[0], 91000);  // the 90 s deadline, then the first back-off
  EXPECT_EQ(nas_.server().requestCount("GET", fakes::kUploadSessionRoute), 1);
}

// A piece size is accepted only as an integer from 1 up to kMaxPieceBytes; 1 << 40 is far above
// those 256 MiB. For anything else the upload fails before a piece is sent.
TEST_F(UploaderTest, UnsoundPieceSizesFailAndDeleteTheSession) {
  const nlohmann::json sizes[] = {0, -1, int64_t(1) << 40, 1.5, "8388608", nullptr};
  int key = 0;
  for (const auto& size : sizes) {
    SCOPED_TRACE(size.dump());
    setPieceBytes(size);
    nas_.server().clearRequests();
    const ApiException e = uploadFails(bytesOf(8 * kMiB + 1), QStringLiteral("up:p%1").arg(++key));
    EXPECT_EQ(e.code(), QLatin1String(api_codes::kUploadFailed));
    EXPECT_EQ(e.message(), QLatin1String(api_codes::kUploadOffsetDisagreesMessage));
    // The upload does not wait for this delete before it fails, so the request may arrive a little
    // later.
    EXPECT_TRUE(nas_.server().waitForRequest("DELETE", fakes::kUploadSessionRoute));
    EXPECT_EQ(nas_.server().requestCount("PUT", fakes::kUploadPieceRoute), 0);
    // A refused size must not replace the current one, which also decides which later files go up
    // as one request.
    EXPECT_EQ(uploader_->pieceSize(), 8 * kMiB);
    EXPECT_TRUE(uploader_->openSessions().isEmpty());
  }
}

// Ten bytes would fit one request, but the line break in the name makes the uploader choose a
// session, where the name travels in a JSON string that escapes it.
TEST_F(UploaderTest, NamesWithControlCharactersGoUpThroughASession) {
  const QString name = QStringLiteral("a\r\nX-Injected: 1.txt");
  const FileEntry entry = upload(bytesOf(10), QStringLiteral("up:crlf"), name);
  const auto stored = fakes::storedUpload(nas_, entry.id.toStdString());
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->name, name.toStdString());
  EXPECT_EQ(fakes::uploadCounters(nas_).singles, 0);
  EXPECT_EQ(nas_.server().requestCount("POST", fakes::kSingleUploadRoute), 0);
}

TEST_F(UploaderTest, UploadIdIsOnePathSegment) {
  // The slash has to be percent-encoded in the path. Sent as it is, it would split the id into two
  // segments and the piece route would not match.
  sessionsOf(4 * kMiB, "../x");
  const QByteArray bytes = bytesOf(8 * kMiB + 1);
  const FileEntry entry = upload(bytes);
  EXPECT_EQ(fakes::storedUpload(nas_, entry.id.toStdString())->sha256, sha256Of(bytes));
  for (const auto& put : nas_.server().requests("PUT", fakes::kUploadPieceRoute))
    EXPECT_EQ(put.params.at("id"), "../x");
}

// Dots are not changed by percent-encoding, and URL handling resolves "." and ".." away, so such
// an id cannot be made into a segment. The upload has to fail without using it.
TEST_F(UploaderTest, UploadIdsThatAreNoSegmentFailWithoutAnyRequestToThem) {
  int key = 0;
  for (const std::string id : {"", ".", ".."}) {
    SCOPED_TRACE(id);
    sessionsOf(4 * kMiB, id);
    nas_.server().clearRequests();
    const ApiException e = uploadFails(bytesOf(8 * kMiB + 1), QStringLiteral("up:seg%1").arg(++key));
    EXPECT_EQ(e.message(), QLatin1String(api_codes::kUploadOffsetDisagreesMessage));
    // Checked on the route of all sessions too, because that is where a path with a dot segment at
    // its end could lead.
    EXPECT_EQ(nas_.server().requestCount("DELETE", fakes::kUploadSessionsRoute), 0);
    EXPECT_EQ(nas_.server().requestCount("DELETE", fakes::kUploadSessionRoute), 0);
    EXPECT_EQ(nas_.server().requestCount("PUT", fakes::kUploadPieceRoute), 0);
    EXPECT_TRUE(uploader_->openSessions().isEmpty());
  }
}

TEST_F(UploaderTest, ConnectionErrorsWhileTheNasIsAwayAreNotCounted) {
  // Every attempt is dropped while the NAS turns unreachable; eight such attempts
  // would exhaust six counted tries.
  class GoesAway final : public HttpInterceptor {
  public:
    GoesAway(UploaderTest& test, int times) : test_(test), left_(times) {}
    QCoro::Task<InterceptorAction> onRequest(HttpRequest& request, HttpClient&) override {
      // Turns away the first eight requests and lets the ninth through, which gives the nine
      // logged sends below: the clock interceptor was added earlier and sees the rejected ones as
      // well.
      if (left_-- <= 0) co_return InterceptorAction::next();
      // Set before the rejection, so the uploader already finds the NAS away when it handles the
      // error and waits instead of using up a try.
      test_.offline_ = true;
      test_.timers_.schedule(3000, [t = &test_] {
        // Cleared before the change is announced, or the woken upload would find the NAS still
        // away and wait for a change that does not come.
        t->offline_ = false;
        t->announceChange();
      });
      co_return InterceptorAction::reject(
          HttpFailure(HttpFailureKind::connectionError, request, QStringLiteral("gone")));
    }

  private:
    UploaderTest& test_;
    int left_;
  };
  client_->addInterceptor(std::make_shared<GoesAway>(*this, 8));
  EXPECT_EQ(upload(bytesOf(100)).sizeBytes, 100);
  EXPECT_EQ(sentCount(QStringLiteral("POST /api/v1/files/upload")), 9);
  ASSERT_GE(statuses_.size(), 2u);
  EXPECT_EQ(statuses_[0], UploadStatus::waiting);
  EXPECT_EQ(statuses_[1], UploadStatus::uploading);
  // Eight rounds of waiting and uploading; the ninth request succeeds without a further change.
  EXPECT_EQ(statuses_.size(), 16u);
}

// On the clock: the 503 comes at 0 and starts a back-off of 1000 ms, the other NAS takes over at
// 500, and the first one returns at 10500. When the back-off ends the uploader must go on waiting,
// since the client it would get then belongs to the other NAS.
TEST_F(UploaderTest, AnotherActiveNasDuringABackOffGetsNothing) {
  fakes::FakeNas second;
  fakes::installUploadRoutes(second);
  const auto user = second.addUser("owner@example.test");
  other_ = test::nasTestClient(second.baseUrl(), second.signIn(user.id).accessToken, timers_);
  nas_.server().setFault("POST", fakes::kSingleUploadRoute, status(503, "", 1));
  // During the first back-off the other NAS becomes the active one, and 10 s later
  // this one again.
  timers_.schedule(500, [this] {
    otherActive_ = true;
    // From the view of this upload its own NAS is away, even though another one can be reached.
    offline_ = true;
    announceChange();
  });
  timers_.schedule(10500, [this] {
    otherActive_ = false;
    offline_ = false;
    announceChange();
  });
  EXPECT_EQ(upload(bytesOf(100)).sizeBytes, 100);
  EXPECT_EQ(second.server().requests().size(), 0u);
  EXPECT_EQ(nas_.server().requestCount("POST", fakes::kSingleUploadRoute), 2);
  EXPECT_EQ(statuses_, (std::vector<UploadStatus>{UploadStatus::waiting, UploadStatus::uploading}));
}

TEST_F(UploaderTest, SmallFileSlipsBetweenPiecesAndBodiesTakeTurns) {
  setPieceBytes(4 * kMiB);
  const QByteArray large = bytesOf(12 * kMiB);
  const QByteArray small = bytesOf(300, 'k');
  std::optional<test::Started<FileEntry>> smallUpload;
  // Starts the small upload from within the hook of the large one's first piece, so it asks for
  // its turn while that body is in flight.
  hooks_.onFirstPiece = [&] {
    smallUpload.emplace(uploader_->upload(request(QStringLiteral("up:small"), QStringLiteral("small.txt")),
                                          UploadSource::fromBytes(small)));
  };
  test::runTaskVirtual(uploader_->upload(request(QStringLiteral("up:large")), UploadSource::fromBytes(large)), timers_);
  // Only the large upload is driven to its end, so the small one must have finished along the way.
  ASSERT_TRUE(smallUpload && smallUpload->done());
  EXPECT_EQ(smallUpload->result().sizeBytes, 300);
  // Measured at the hooks and again on the NAS: neither side may see two bodies at once.
  EXPECT_EQ(hooks_.mostBodiesInFlight, 1);
  EXPECT_EQ(nas_.server().mostBodiesInFlight(), 1);
  // Keeps the requests that carry file bytes and cuts each path to its last segment, e.g. "PUT /0"
  // for piece 0. The small file comes after the first piece, not after all three.
  std::vector<std::string> bodies;
  for (const auto& r : nas_.server().requests())
    if (r.method == "PUT" || r.path == fakes::kSingleUploadRoute)
      bodies.push_back(r.method + " " + r.path.substr(r.path.rfind('/')));
  EXPECT_EQ(bodies, (std::vector<std::string>{"PUT /0", "POST /upload", "PUT /1", "PUT /2"}));
}

TEST_F(UploaderTest, AbandonCancelsWaitsAndDeletes) {
  // Nothing to abandon: nothing happens.
  test::runTaskVirtual(uploader_->abandon(QStringLiteral("up:none")), timers_);
  EXPECT_EQ(nas_.server().requestCount("DELETE", fakes::kUploadSessionRoute), 0);

  setPieceBytes(4 * kMiB);
  // Refused without end, so the run cannot finish by itself and is still going when it is
  // abandoned.
  nas_.server().setFault("PUT", fakes::kUploadPieceRoute, status(503, "", -1));
  test::Started<FileEntry> running(
      uploader_->upload(request(QStringLiteral("up:gone")), UploadSource::fromBytes(bytesOf(9 * kMiB))));
  ASSERT_TRUE(test::waitUntil([&] { return nas_.server().requestCount("PUT", fakes::kUploadPieceRoute) == 1; }));
  ASSERT_EQ(uploader_->openSessions().size(), 1);
  test::runTaskVirtual(uploader_->abandon(QStringLiteral("up:gone")), timers_);
  // Checked without further waiting: abandon returns only after the run it cancelled has ended.
  ASSERT_TRUE(running.done());
  try {
    running.result();
    ADD_FAILURE() << "the abandoned upload succeeded";
  } catch (const HttpFailure& f) {
    // A cancellation reaches the caller as the client's HttpFailure, not as an ApiException, so it
    // can be told apart from a failed upload.
    EXPECT_EQ(f.kind(), HttpFailureKind::cancelled);
  }
  EXPECT_EQ(nas_.server().requestCount("DELETE", fakes::kUploadSessionRoute), 1);
  EXPECT_EQ(fakes::openUploadSessions(nas_), 0);
  EXPECT_TRUE(uploader_->openSessions().isEmpty());
  EXPECT_TRUE(hooks_.events.back().startsWith(QLatin1String("stopped ")));
  // The cancelled back-off must take its timer with it.
  EXPECT_EQ(timers_.pendingCount(), 0);
}

TEST_F(UploaderTest, FailedUploadKeepsItsSessionForTheNextTry) {
  sessionsOf(4 * kMiB, "u1");
  // Six refusals are just the tries of the first upload; the second one meets no fault.
  nas_.server().setFault("PUT", "/api/v1/files/uploads/u1/pieces/1", status(503, "", 6));
  const QByteArray bytes = bytesOf(9 * kMiB);
  EXPECT_EQ(uploadFails(bytes, QStringLiteral("up:again")).message(),
            QLatin1String(api_codes::kUploadKeepsFailingMessage));
  EXPECT_EQ(uploader_->openSessions().size(), 1);
  EXPECT_TRUE(hooks_.events.back().startsWith(QLatin1String("stopped ")));
  // The same key finds the session kept from the failed run, so no new one is opened and piece 0
  // is not sent again.
  const FileEntry entry = upload(bytes, QStringLiteral("up:again"));
  EXPECT_EQ(fakes::storedUpload(nas_, entry.id.toStdString())->sha256, sha256Of(bytes));
  EXPECT_EQ(fakes::uploadCounters(nas_).sessionsOpened, 1);
  EXPECT_EQ(fakes::uploadCounters(nas_).pieceBytesByIndex.at(0), 4 * kMiB);  // not sent twice
}

// A source whose chunks arrive 50 ms apart, as a slow disk or a photo library's may,
// and that notes reads running side by side or after its close.
struct WatchedSource {
  QByteArray bytes;
  TimerSource* timers = nullptr;
  // Streams alive at this moment. The highest value is kept apart, and 1 there means that reads
  // never overlapped.
  int open = 0;
  int mostOpen = 0;
  bool closed = false;
  bool readAfterClose = false;

  class Stream final : public ChunkStream {
  public:
    Stream(WatchedSource& source, qint64 start, qint64 end) : source_(source), at_(start), end_(end) {
      source_.mostOpen = std::max(source_.mostOpen, ++source_.open);
      // Opening a stream on a closed source counts as a read after the close, even if nothing is
      // taken from it.
      if (source_.closed) source_.readAfterClose = true;
    }
    ~Stream() override { --source_.open; }
    QCoro::Task<std::optional<QByteArray>> next() override {
      auto later = Pending<>::create();
      // The timer's callback shares ownership of the pending object, so it can still fire after
      // the stream is gone.
      source_.timers->schedule(50, [later] { later->set(); });
      co_await *later;
      // Looked at again after the wait, because the source may have been closed during those 50
      // ms.
      if (source_.closed) source_.readAfterClose = true;
      if (at_ >= end_) co_return std::nullopt;
      // Chunks of 1 MiB at most, the last one shorter if need be; a piece of 4 MiB takes four
      // chunks, 50 ms apart.
      const qint64 n = std::min<qint64>(kMiB, end_ - at_);
      QByteArray chunk = source_.bytes.mid(at_, n);
      at_ += n;
      co_return chunk;
    }

  private:
    WatchedSource& source_;
    qint64 at_;
    qint64 end_;
  };

  // The callbacks capture this object, so it must outlive the upload.
  UploadSource source() {
    // Each upload closes its source, so the flag is reset for the next. readAfterClose is left
    // alone and covers all uploads made from this object.
    closed = false;
    return UploadSource(
        bytes.size(),
        [this](qint64 start, qint64 end) -> std::unique_ptr<ChunkStream> {
          return std::make_unique<Stream>(*this, start, end);
        },
        [this] { return close(); });
  }
  QCoro::Task<void> close() {
    closed = true;
    co_return;
  }
};

// 11 MiB in pieces of 4 make 4, 4 and 3 MiB. The 400 for piece 1 is final, so the upload fails
// while the chunks of piece 2 are still arriving; that read has to end before the source may be
// closed.
TEST_F(UploaderTest, APieceReadAheadEndsBeforeTheSourceClosesAndReadsNeverOverlap) {
  sessionsOf(4 * kMiB, "u1");
  // The second piece is refused at once, while the third is being read ahead.
  nas_.server().setFault("PUT", "/api/v1/files/uploads/u1/pieces/1",
                         status(400, R"({"error_code":"VALIDATION_PIECE_SIZE","message":"no"})", 1));
  WatchedSource watched{bytesOf(11 * kMiB), &timers_};
  try {
    test::runTaskVirtual(uploader_->upload(request(QStringLiteral("up:watched")), watched.source()), timers_);
    ADD_FAILURE() << "the upload did not fail";
  } catch (const ApiException& e) {
    EXPECT_EQ(e.code(), QLatin1String("VALIDATION_PIECE_SIZE"));
  }
  EXPECT_TRUE(watched.closed);
  EXPECT_FALSE(watched.readAfterClose);
  // The stream of the piece read ahead is destroyed too, not left suspended.
  EXPECT_EQ(watched.open, 0);

  // The fault is used up and the session was kept, so this run picks up after piece 0, which it
  // reads again for the hash of the whole file.
  const FileEntry entry =
      test::runTaskVirtual(uploader_->upload(request(QStringLiteral("up:watched")), watched.source()), timers_);
  EXPECT_EQ(fakes::storedUpload(nas_, entry.id.toStdString())->sha256, sha256Of(watched.bytes));
  EXPECT_FALSE(watched.readAfterClose);
  // Covers both uploads: hashing, reading a piece and reading ahead take turns on the source.
  EXPECT_EQ(watched.mostOpen, 1);
  EXPECT_EQ(fakes::uploadCounters(nas_).pieceBytesByIndex.at(2), 3 * kMiB);
}

}  // namespace
}  // namespace lk
