/*
 * Runs a FilesRepository against a fake NAS and checks both sides of each call: what the caller
 * gets back, and which requests, queries, headers and bodies the NAS received. The fixture builds
 * the client, the uploader and the repository over one virtual clock, so retry pauses and progress
 * throttling are measured without real waiting. Tests seed entries or set a fault first, then push
 * the coroutine through run() or failure(), and finally read the server's request log. The
 * repository's collaborators are lambdas that look at fixture members when called, so a test can
 * add a session after SetUp and still have it used.
 */
#include <gtest/gtest.h>

#include <QJsonDocument>

#include <optional>
#include <string>
#include <vector>

#include "core/api/api_exception.h"
#include "core/http/http_interceptor.h"
#include "core/p2p/p2p_client.h"
#include "core/utils/json/json_read.h"
#include "fakes/fake_nas.h"
#include "fakes/file_api_routes.h"
#include "fakes/upload_routes.h"
#include "features/files/files_repository.h"
#include "features/files/upload/uploader.h"
#include "features/open/handoff_url.h"
#include "support/nas_test_client.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"

namespace lk {
namespace {

namespace fk = fakes;

// Virtual times of the requests a client sent.
class RequestClock final : public HttpInterceptor {
public:
  // Both are held by reference: the log is the fixture's own vector, which a test clears and reads
  // between calls.
  RequestClock(TimerSource& timers, std::vector<qint64>& log) : timers_(timers), log_(log) {}
  QCoro::Task<InterceptorAction> onRequest(HttpRequest&, HttpClient&) override {
    // Logged before the request goes on, so an attempt that is answered with an error counts too.
    // A call refused before it sends leaves no entry.
    log_.push_back(timers_.monotonicMs());
    co_return InterceptorAction::next();
  }

private:
  TimerSource& timers_;
  std::vector<qint64>& log_;
};

// times limits how many matching requests get this answer: with 2, the third browse attempt
// reaches the normal route again and succeeds.
fk::Fault statusFault(int code, std::string body, int times = -1) {
  fk::Fault f;
  f.status = code;
  f.body = std::move(body);
  f.times = times;
  return f;
}

// The code is pasted in unescaped, so it must hold nothing that JSON would need escaped. A body of
// this shape makes the client report that code; a plain text 503 body comes out as RUNTIME_NETWORK
// instead.
std::string apiBody(const std::string& code) {
  return R"({"error_code":")" + code + R"(","message":"refused","request_id":"r1"})";
}

// All of a download, advancing the virtual clock by stepMs after each chunk.
QCoro::Task<QByteArray> readAll(std::unique_ptr<ChunkStream> stream, test::VirtualTimerSource* timers, qint64 stepMs) {
  QByteArray all;
  for (;;) {
    // The end of the stream is a missing value, not an empty chunk.
    std::optional<QByteArray> piece = co_await stream->next();
    if (!piece) break;
    all.append(*piece);
    // The clock moves only after a chunk was taken, so the next one arrives at a later virtual
    // time: at 250 ms a step, four chunks are worth 1000 ms. Null timers or a step of 0 leave the
    // clock alone.
    if (timers && stepMs > 0) timers->advance(stepMs);
  }
  co_return all;
}

// Joins opening and reading into one task for run(). The arguments are taken by value because the
// coroutine outlives the call expression; repo is a bare pointer and must live until the task is
// done.
QCoro::Task<QByteArray> download(FilesRepository* repo, QString id, std::optional<QString> range,
                                 std::optional<QString> nasId, test::VirtualTimerSource* timers, qint64 stepMs) {
  // A download that cannot be opened throws here, before there is a stream to read.
  std::unique_ptr<ChunkStream> stream = co_await repo->download(std::move(id), std::move(range), std::move(nasId));
  QByteArray all = co_await readAll(std::move(stream), timers, stepMs);
  co_return all;
}

// The fixture shared by the tests: a seeded NAS, a signed-in client and the repository under test,
// with logs of request times, progress reports and uploader lookups.
class FilesRepositoryTest : public ::testing::Test {
public:
  void SetUp() override {
    fk::installFileApiRoutes(nas_);
    fk::installUploadRoutes(nas_);
    const auto user = nas_.addUser("owner@example.test", "Owner", "owner");
    client_ = test::nasTestClient(nas_.baseUrl(), nas_.signIn(user.id).accessToken, timers_);
    // Only the active NAS's client is clocked. Requests through a client in sessions_ do not show
    // up in sentAt_.
    client_->addInterceptor(std::make_shared<RequestClock>(timers_, sentAt_));
    uploader_ = std::make_unique<Uploader>([this] { return client_; }, nullptr, [] { return false; },
                                           []() -> QCoro::Task<void> { co_return; }, timers_);
    FilesRepository::Options options;
    options.receivedBytes = [this](const QString& uri) { progress_.emplace_back(uri, timers_.monotonicMs()); };
    // QHash::value gives a null pointer for an unknown id, which is how the repository learns that
    // a NAS has no session.
    options.sessionDio = [this](const QString& nasId) { return sessions_.value(nasId); };
    // p2p_ stays null in these tests, so the getter exists but yields no P2P client; the hand-off
    // test on a token base depends on that.
    options.p2p = [this] { return p2p_; };
    options.handoffLinks = makeHandoffLinks();
    repo_ = std::make_unique<FilesRepository>([this] { return client_; },
                                              [this](const std::optional<QString>& nasId) -> Uploader& {
                                                // One uploader serves all ids here, so this record
                                                // is the only trace of which NAS an upload asked
                                                // for.
                                                uploaderAsked_.push_back(nasId);
                                                return *uploader_;
                                              },
                                              timers_, std::move(options));
  }
  void TearDown() override {
    nas_.server().release("*", "*");
    // The repository and the uploader are dropped while the client they use is still open; the
    // clients are closed after them.
    repo_.reset();
    uploader_.reset();
    client_->close();
    for (const auto& session : sessions_) session->close();
  }

  template <typename T>
  auto run(QCoro::Task<T> task) {
    // Drives the task to its end on the virtual clock. An exception from the task leaves through
    // here, which failure() and EXPECT_THROW count on. The deduced return type lets it serve void
    // tasks as well.
    return test::runTaskVirtual(std::move(task), timers_);
  }
  template <typename T>
  ApiException failure(QCoro::Task<T> task) {
    try {
      // The result is dropped; only the exception matters. One that is not an ApiException is not
      // caught and fails the test.
      run(std::move(task));
    } catch (const ApiException& e) {
      return e;
    }
    // ADD_FAILURE records the failure but does not return, so an exception with an empty code
    // follows it, and the caller's comparison with a real code fails too.
    ADD_FAILURE() << "the call did not fail with an ApiException";
    return ApiException(QString(), QString());
  }
  // The path may be one of the fake's route constants or a concrete path such as the one of a
  // single file's rename; the tests use both.
  std::vector<fk::HttpRequest> sent(const std::string& method, const std::string& path) const {
    return nas_.server().requests(method, path);
  }

  fk::FakeNas nas_;
  // Declared ahead of the client, the uploader and the repository, so it is destroyed after them:
  // they were built with a reference to it.
  test::VirtualTimerSource timers_;
  std::shared_ptr<HttpClient> client_;
  // Absolute virtual times. The clock is not reset between calls, so a test subtracts its own
  // start.
  std::vector<qint64> sentAt_;
  std::unique_ptr<Uploader> uploader_;
  // An empty entry means that the upload named no NAS.
  std::vector<std::optional<QString>> uploaderAsked_;
  // Clients by NAS id, empty after SetUp. A test inserts one to make that NAS count as connected.
  QHash<QString, std::shared_ptr<HttpClient>> sessions_;
  std::shared_ptr<P2PClient> p2p_;
  // The request URI and virtual time of each progress report.
  std::vector<std::pair<QString, qint64>> progress_;
  std::unique_ptr<FilesRepository> repo_;
};

TEST_F(FilesRepositoryTest, ListPagesByFiftyAndReadsAMissingListAsAnEmptyPage) {
  fk::addFiles(nas_, fk::kDefaultRootId, 120);
  const FileListPage first = run(repo_->list(QStringLiteral("root")));
  EXPECT_EQ(first.files.size(), 50);
  EXPECT_TRUE(first.hasMore);
  // Pages count from 0, so page 2 starts at entry 2 × 50 = 100. Of 120 files that leaves 20, the
  // first being number 101.
  const FileListPage third = run(repo_->list(QStringLiteral("root"), 2));
  ASSERT_EQ(third.files.size(), 20);
  EXPECT_EQ(third.files.front().id, QStringLiteral("f000101"));
  EXPECT_FALSE(third.hasMore);
  const auto requests = sent("GET", fk::kFilesRoute);
  ASSERT_EQ(requests.size(), 2u);
  const auto& query = requests[1].query;
  // Comparing the whole query also proves that no further parameter was sent.
  EXPECT_EQ(query, (std::multimap<std::string, std::string>{
                       {"limit", "50"}, {"offset", "100"}, {"parent", "root"}, {"sort", "name"}}));

  // An object without a list is a valid, empty page, unlike the empty body below. The fault
  // answers one request only, so it cannot leak into the next call.
  nas_.server().setFault("GET", fk::kFilesRoute, statusFault(200, "{}", 1));
  const FileListPage empty = run(repo_->list(QStringLiteral("root")));
  EXPECT_TRUE(empty.files.isEmpty());
  EXPECT_FALSE(empty.hasMore);
  // No body where one is read: a type error, not a NAS error.
  nas_.server().setFault("GET", fk::kFilesRoute, statusFault(200, "", 1));
  EXPECT_THROW(run(repo_->list(QStringLiteral("root"))), JsonFormatError);
  // One record without id fails the whole listing.
  nas_.server().setFault("GET", fk::kFilesRoute,
                         statusFault(200, R"({"files":[{"id":"a","name":"a"},{"name":"b"}]})", 1));
  EXPECT_THROW(run(repo_->list(QStringLiteral("root"))), FileFormatError);
}

TEST_F(FilesRepositoryTest, RootAndBrowseNameADriveOnlyWhenOneIsGiven) {
  fk::addDriveRoot(nas_, "d1", "root-d1");
  fk::addFiles(nas_, "root-d1", 3, "d");
  EXPECT_EQ(run(repo_->root()).id, QStringLiteral("root"));
  EXPECT_EQ(run(repo_->root(QStringLiteral("d1"))).id, QStringLiteral("root-d1"));
  // Unlike root(), browse() has no default for the drive, so the default drive is asked for
  // explicitly.
  const DriveBrowse defaultDrive = run(repo_->browse(std::nullopt));
  EXPECT_EQ(defaultDrive.root.id, QStringLiteral("root"));
  const DriveBrowse d1 = run(repo_->browse(QStringLiteral("d1")));
  EXPECT_EQ(d1.root.id, QStringLiteral("root-d1"));
  EXPECT_EQ(d1.files.size(), 3);
  for (const char* route : {fk::kFilesRootRoute, fk::kFilesBrowseRoute}) {
    const auto requests = sent("GET", route);
    ASSERT_EQ(requests.size(), 2u) << route;
    // Without a drive the parameter is left out altogether, not sent empty.
    EXPECT_TRUE(requests[0].query.empty()) << route;
    EXPECT_EQ(requests[1].queryValue("drive_id"), std::optional<std::string>("d1")) << route;
  }
}

TEST_F(FilesRepositoryTest, BrowseRetriesOnlyWhatARepeatCanMend) {
  // attemptsAt holds the send times relative to the start of the case. A full run of three is 0,
  // then 300, then 300 + 600 = 900.
  const struct {
    const char* name;
    int status;
    std::string body;
    int failures;
    std::vector<qint64> attemptsAt;
    std::optional<std::string> code;  // none: the browse succeeds
  } cases[] = {
      {"network twice", 503, "gateway down", 2, {0, 300, 900}, std::nullopt},
      {"network three times", 503, "gateway down", 3, {0, 300, 900}, "RUNTIME_NETWORK"},
      {"drive gone", 410, apiBody("GONE_DRIVE"), 3, {0}, "GONE_DRIVE"},
      {"slow drive", 503, apiBody("UNAVAILABLE_DRIVE_SLOW"), 3, {0}, "UNAVAILABLE_DRIVE_SLOW"},
      {"read-only drive", 403, apiBody("PERMISSION_DRIVE_READONLY"), 3, {0}, "PERMISSION_DRIVE_READONLY"},
      {"validation", 400, apiBody("VALIDATION_DRIVE_ID"), 3, {0}, "VALIDATION_DRIVE_ID"},
      {"other NAS code", 500, apiBody("INTERNAL_DB"), 3, {0, 300, 900}, "INTERNAL_DB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sentAt_.clear();
    const qint64 start = timers_.monotonicMs();
    // With 2 failures the third attempt succeeds; with 3 the last error reaches the caller. Where
    // a single attempt is expected, the faults left over would still answer a wrong retry, and its
    // time would show in sentAt_.
    nas_.server().setFault("GET", fk::kFilesBrowseRoute, statusFault(c.status, c.body, c.failures));
    if (c.code) {
      EXPECT_EQ(failure(repo_->browse(std::nullopt)).code(), QString::fromStdString(*c.code));
    } else {
      EXPECT_EQ(run(repo_->browse(std::nullopt)).root.id, QStringLiteral("root"));
    }
    std::vector<qint64> at;
    for (qint64 t : sentAt_) at.push_back(t - start);
    EXPECT_EQ(at, c.attemptsAt);
    // A case that stops after one attempt leaves two faults unused, which would otherwise answer
    // the next case.
    nas_.server().clearFaults();
  }
}

TEST_F(FilesRepositoryTest, ANasWithoutASessionFailsBeforeAnyRequest) {
  const QString other = QStringLiteral("nas-b");
  const qint64 start = timers_.monotonicMs();
  EXPECT_EQ(failure(repo_->list(QStringLiteral("root"), 0, other)).code(), QStringLiteral("RUNTIME_NOT_CONNECTED"));
  EXPECT_EQ(failure(repo_->get(QStringLiteral("root"), other)).code(), QStringLiteral("RUNTIME_NOT_CONNECTED"));
  EXPECT_EQ(failure(repo_->root(std::nullopt, other)).code(), QStringLiteral("RUNTIME_NOT_CONNECTED"));
  // browse is the call that retries, so it is the one that could turn a missing session into
  // pauses and further attempts.
  const ApiException browse = failure(repo_->browse(std::nullopt, other));
  EXPECT_EQ(browse.code(), QStringLiteral("RUNTIME_NOT_CONNECTED"));
  EXPECT_EQ(browse.message(), QStringLiteral("Not connected to this NAS"));
  EXPECT_EQ(failure(repo_->download(QStringLiteral("root"), std::nullopt, other)).code(),
            QStringLiteral("RUNTIME_NOT_CONNECTED"));
  EXPECT_EQ(failure(repo_->handoff(QStringLiteral("root"), other)).code(), QStringLiteral("RUNTIME_NOT_CONNECTED"));
  // The active client was not used as a fallback either: its interceptor saw nothing.
  EXPECT_TRUE(sentAt_.empty());
  EXPECT_TRUE(nas_.server().requests().empty());
  EXPECT_EQ(timers_.monotonicMs(), start) << "no retry pause";
}

TEST_F(FilesRepositoryTest, ANasIdGoesThroughThatNasSession) {
  fk::FakeNas other;
  fk::installFileApiRoutes(other);
  // Both servers use the same root folder id, so the prefix b in the file ids is what tells which
  // NAS answered.
  fk::addFiles(other, fk::kDefaultRootId, 2, "b");
  const auto user = other.addUser("owner@example.test");
  sessions_.insert(QStringLiteral("nas-b"),
                   test::nasTestClient(other.baseUrl(), other.signIn(user.id).accessToken, timers_));
  const FileListPage page = run(repo_->list(QStringLiteral("root"), 0, QStringLiteral("nas-b")));
  ASSERT_EQ(page.files.size(), 2);
  EXPECT_EQ(page.files[0].id, QStringLiteral("b000001"));
  EXPECT_TRUE(sent("GET", fk::kFilesRoute).empty());
}

TEST_F(FilesRepositoryTest, OutsideTextStaysOneSegmentOrOneQueryValue) {
  // Unencoded, the slashes and dots would change the path, the question mark would start a query
  // and the hash a fragment.
  const std::string hostile = "a/../b?c#d";
  // The version must equal the 3 given to rename below, or the NAS would refuse it as stale.
  fk::putEntry(nas_, {.id = hostile, .name = "c++ &x notes", .parentId = fk::kDefaultRootId, .version = 3},
               std::string("hostile bytes"));
  const FileEntry entry = run(repo_->get(QString::fromStdString(hostile)));
  EXPECT_EQ(entry.id.toStdString(), hostile);
  run(repo_->rename(QString::fromStdString(hostile), QStringLiteral("renamed"), 3));
  EXPECT_EQ(fk::entryOf(nas_, hostile)->name, "renamed");
  const QByteArray bytes =
      run(download(repo_.get(), QString::fromStdString(hostile), std::nullopt, std::nullopt, nullptr, 0));
  EXPECT_EQ(bytes, QByteArray("hostile bytes"));
  // Only get() counts here: the rename is a PUT, and the download goes to the content route.
  const auto gets = sent("GET", fk::kFileRoute);
  ASSERT_EQ(gets.size(), 1u);
  // Dots inside a segment are no step.
  EXPECT_EQ(gets[0].path, "/api/v1/files/a%2F..%2Fb%3Fc%23d");
  // Ids that no encoding keeps one segment never leave.
  const size_t before = nas_.server().requests().size();
  for (const char* id : {"", ".", ".."}) {
    EXPECT_EQ(failure(repo_->get(QString::fromLatin1(id))).code(), QStringLiteral("VALIDATION_FILE_ID")) << id;
    EXPECT_EQ(failure(repo_->download(QString::fromLatin1(id))).code(), QStringLiteral("VALIDATION_FILE_ID")) << id;
  }
  EXPECT_EQ(nas_.server().requests().size(), before);

  // A plus sign and an ampersand in the text must arrive as part of q, neither turned into a space
  // nor read as the start of another parameter.
  const QList<FileEntry> none = run(repo_->search(QStringLiteral("c++ &x"), QStringLiteral("elsewhere")));
  EXPECT_TRUE(none.isEmpty());
  fk::putEntry(nas_, {.id = "n2", .name = "C++ &X more", .parentId = fk::kDefaultRootId});
  const QList<FileEntry> hits = run(repo_->search(QStringLiteral("c++ &x")));
  ASSERT_EQ(hits.size(), 1);
  EXPECT_EQ(hits[0].id, QStringLiteral("n2"));
  const auto searches = sent("GET", fk::kFilesSearchRoute);
  ASSERT_EQ(searches.size(), 2u);
  EXPECT_EQ(searches[0].queryValue("q"), std::optional<std::string>("c++ &x"));
  EXPECT_EQ(searches[0].queryValue("folder_id"), std::optional<std::string>("elsewhere"));
  // With no folder given, folder_id is missing from the query.
  EXPECT_EQ(searches[1].query,
            (std::multimap<std::string, std::string>{{"limit", "50"}, {"offset", "0"}, {"q", "c++ &x"}}));
}

TEST_F(FilesRepositoryTest, FileChangesReachTheNas) {
  fk::putEntry(nas_, {.id = "docs", .name = "Docs", .parentId = fk::kDefaultRootId, .isDir = true});
  fk::putEntry(nas_, {.id = "f1", .name = "a.txt", .parentId = fk::kDefaultRootId, .version = 4}, std::string("a"));

  const FileEntry made = run(repo_->mkdir(QStringLiteral("docs"), QStringLiteral("New")));
  EXPECT_TRUE(made.isFolder());
  EXPECT_EQ(fk::entryOf(nas_, made.id.toStdString())->parentId, "docs");
  // The same name in the same folder a second time: the refusal of the NAS arrives under its own
  // code.
  EXPECT_EQ(failure(repo_->mkdir(QStringLiteral("docs"), QStringLiteral("New"))).code(),
            QStringLiteral("CONFLICT_NAME_EXISTS"));

  // The entry is at version 4, so 3 is stale. The refusal changes nothing, which is why the same
  // rename with 4 then succeeds.
  EXPECT_EQ(failure(repo_->rename(QStringLiteral("f1"), QStringLiteral("b.txt"), 3)).code(),
            QStringLiteral("CONFLICT_STALE_VERSION"));
  run(repo_->rename(QStringLiteral("f1"), QStringLiteral("b.txt"), 4));
  EXPECT_EQ(fk::entryOf(nas_, "f1")->name, "b.txt");
  const auto renames = sent("PUT", "/api/v1/files/f1/rename");
  ASSERT_EQ(renames.size(), 2u);
  // Index 1, because the refused rename was sent as well and is the first request.
  EXPECT_EQ(renames[1].json(), (nlohmann::json{{"name", "b.txt"}, {"expected_version", 4}}));

  run(repo_->copy({QStringLiteral("f1")}, QStringLiteral("docs")));
  EXPECT_EQ(sent("POST", "/api/v1/files/copy")[0].json(),
            (nlohmann::json{{"file_ids", {"f1"}}, {"dest_parent_id", "docs"}}));
  // The new folder and the copy of f1; the original still lies in the root folder.
  EXPECT_EQ(run(repo_->list(QStringLiteral("docs"))).files.size(), 2);
  run(repo_->move({QStringLiteral("f1")}, made.id));
  EXPECT_EQ(fk::entryOf(nas_, "f1")->parentId, made.id.toStdString());
  run(repo_->deleteFiles({QStringLiteral("f1"), QStringLiteral("docs")}));
  EXPECT_FALSE(fk::entryOf(nas_, "f1"));
  EXPECT_FALSE(fk::entryOf(nas_, "docs"));
  // Both ids travel in the caller's order in the JSON body of one DELETE on the collection route.
  EXPECT_EQ(sent("DELETE", fk::kFilesRoute)[0].json(), (nlohmann::json{{"file_ids", {"f1", "docs"}}}));
}

TEST_F(FilesRepositoryTest, VersionsAreListedAndRestored) {
  fk::putEntry(nas_, {.id = "f1", .name = "a.txt", .parentId = fk::kDefaultRootId, .sizeBytes = 10, .version = 1});
  // Storing the same id again adds a second version, so the file now has 10 bytes in version 1 and
  // 20 in version 2.
  fk::putEntry(nas_, {.id = "f1", .name = "a.txt", .parentId = fk::kDefaultRootId, .sizeBytes = 20, .version = 2});
  const QList<FileVersion> versions = run(repo_->listVersions(QStringLiteral("f1")));
  ASSERT_EQ(versions.size(), 2);
  EXPECT_EQ(versions[0].versionNumber, 1);
  EXPECT_EQ(versions[0].sizeBytes, 10);
  run(repo_->restoreVersion(QStringLiteral("f1"), 1));
  EXPECT_EQ(fk::entryOf(nas_, "f1")->sizeBytes, 10);
  // The version to restore is named by the path alone; the body is empty.
  EXPECT_EQ(sent("POST", "/api/v1/files/f1/versions/1/restore")[0].body, "");
  nas_.server().setFault("GET", "/api/v1/files/f1/versions", statusFault(200, "{}", 1));
  EXPECT_TRUE(run(repo_->listVersions(QStringLiteral("f1"))).isEmpty());
}

TEST_F(FilesRepositoryTest, OfflineReplayUsesTheSameCalls) {
  OfflineFileOps& ops = *repo_;
  run(ops.createFolder(QStringLiteral("root"), QStringLiteral("Queued")));
  // createFolder drops the created entry, so the id has to be found by listing.
  const auto made = run(repo_->list(QStringLiteral("root"))).files;
  ASSERT_EQ(made.size(), 1);
  EXPECT_EQ(made[0].name, QStringLiteral("Queued"));
  // A folder just created is at version 1 on this NAS, which is what the rename has to expect.
  run(ops.rename(made[0].id, QStringLiteral("Renamed"), 1));
  run(ops.deleteFiles(QStringList{made[0].id}));
  EXPECT_TRUE(run(repo_->list(QStringLiteral("root"))).files.isEmpty());
}

TEST_F(FilesRepositoryTest, TheQueueTargetFollowsTheCurrentRepository) {
  std::shared_ptr<FilesRepository> current;
  // The supplier captures the variable by reference and is asked at the call, so the target can be
  // made while there is no repository and work once there is one.
  const std::shared_ptr<OfflineFileOps> ops = makeOfflineFileOps([&current] { return current; });
  EXPECT_EQ(failure(ops->createFolder(QStringLiteral("root"), QStringLiteral("Lost"))).code(),
            QStringLiteral("RUNTIME_NOT_CONNECTED"));
  // No uploader is needed, since creating a folder never asks for one.
  current = std::make_shared<FilesRepository>([this] { return client_; }, nullptr, timers_);
  // The call keeps its repository while it runs, whatever replaces it meanwhile.
  test::Started<void> made(ops->createFolder(QStringLiteral("root"), QStringLiteral("Kept")));
  // Drops the test's only reference while the call is under way, so from here on the call itself
  // must keep the repository alive.
  current.reset();
  ASSERT_TRUE(test::waitUntil([&] { return made.done(); }));
  made.result();
  // Read through the fixture's repository, as the one that made the folder is no longer held here.
  EXPECT_EQ(run(repo_->list(QStringLiteral("root"))).files.size(), 1);
}

TEST_F(FilesRepositoryTest, OverwriteSendsTheExpectedVersionAsHeaderAndSessionField) {
  FileUploadOptions overwrite;
  overwrite.overwriteExpectedVersion = 7;
  overwrite.nasId = QStringLiteral("nas-a");
  // 1000 bytes fit a single request, where the expected version travels in headers.
  run(repo_->upload(QStringLiteral("up:0000000000000001"), QStringLiteral("small.bin"), QStringLiteral("root"),
                    UploadSource::fromBytes(QByteArray(1000, 'x')), overwrite));
  const auto singles = sent("POST", fk::kSingleUploadRoute);
  ASSERT_EQ(singles.size(), 1u);
  EXPECT_EQ(singles[0].header("X-Overwrite"), "true");
  EXPECT_EQ(singles[0].header("X-Expected-Version"), "7");

  // Ten bytes more than the initial piece size makes the uploader open a session, where the same
  // facts are JSON fields of the opening request.
  run(repo_->upload(QStringLiteral("up:0000000000000002"), QStringLiteral("large.bin"), QStringLiteral("root"),
                    UploadSource::fromBytes(QByteArray(Uploader::kInitialPieceBytes + 10, 'y')), overwrite));
  const auto opened = sent("POST", fk::kUploadSessionsRoute);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].json()["overwrite"], true);
  EXPECT_EQ(opened[0].json()["expected_version"], 7);

  run(repo_->upload(QStringLiteral("up:0000000000000003"), QStringLiteral("plain.bin"), QStringLiteral("root"),
                    UploadSource::fromBytes(QByteArray(10, 'z'))));
  // The latest single upload, as the first one with its overwrite headers is still in the log.
  const auto plain = sent("POST", fk::kSingleUploadRoute).back();
  EXPECT_FALSE(plain.hasHeader("X-Overwrite"));
  EXPECT_FALSE(plain.hasHeader("X-Expected-Version"));
  EXPECT_EQ(uploaderAsked_,
            (std::vector<std::optional<QString>>{QStringLiteral("nas-a"), QStringLiteral("nas-a"), std::nullopt}));
}

TEST_F(FilesRepositoryTest, AnUploadedFileIsListedAndReadBack) {
  const QByteArray bytes(70 * 1000, 'u');
  const FileEntry stored = run(repo_->upload(QStringLiteral("up:00000000000000aa"), QStringLiteral("up.bin"),
                                             QStringLiteral("root"), UploadSource::fromBytes(bytes)));
  const FileListPage page = run(repo_->list(QStringLiteral("root")));
  ASSERT_EQ(page.files.size(), 1);
  EXPECT_EQ(page.files[0].id, stored.id);
  EXPECT_EQ(page.files[0].sizeBytes, bytes.size());
  // An open range from byte 69990 of 70000 leaves the last 10.
  EXPECT_EQ(run(download(repo_.get(), stored.id, QStringLiteral("bytes=69990-"), std::nullopt, nullptr, 0)),
            bytes.right(10));
}

// The NAS refuses a name the folder holds, for a single request and for a session
// (at its open, before any piece); an overwrite replaces that file under its id.
TEST_F(FilesRepositoryTest, ANameTheFolderHoldsIsRefusedUnlessTheUploadOverwrites) {
  // The size alone decides which way the upload goes, so both ways meet the same conflict.
  const struct {
    const char* name;
    qint64 size;
  } cases[] = {{"a single request", 1000}, {"a session", Uploader::kInitialPieceBytes + 10}};
  // Gives each of the four uploads its own idempotency key, up:name1 to up:name4, so that none
  // counts as a repeat of an earlier one.
  int key = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    nas_.server().clearRequests();
    // Also resets the second round: the first leaves this id at version 4 with new content, and
    // both cases must start from version 3 and the 3 bytes of "old".
    fk::putEntry(nas_, {.id = "taken", .name = "taken.bin", .parentId = fk::kDefaultRootId, .version = 3},
                 std::string("old"));
    const ApiException e =
        failure(repo_->upload(QStringLiteral("up:name%1").arg(++key), QStringLiteral("taken.bin"),
                              QStringLiteral("root"), UploadSource::fromBytes(QByteArray(c.size, 'n'))));
    EXPECT_EQ(e.code(), QStringLiteral("CONFLICT_NAME_EXISTS"));
    EXPECT_TRUE(sent("PUT", fk::kUploadPieceRoute).empty());
    FileListPage page = run(repo_->list(QStringLiteral("root")));
    ASSERT_EQ(page.files.size(), 1);
    // The refused upload left the old content in place.
    EXPECT_EQ(page.files[0].sizeBytes, 3);

    FileUploadOptions overwrite;
    // Matches the stored version, so the replacement is accepted and the file moves on to version
    // 4.
    overwrite.overwriteExpectedVersion = 3;
    const FileEntry replaced =
        run(repo_->upload(QStringLiteral("up:name%1").arg(++key), QStringLiteral("taken.bin"), QStringLiteral("root"),
                          UploadSource::fromBytes(QByteArray(c.size, 'n')), overwrite));
    EXPECT_EQ(replaced.id, QStringLiteral("taken"));
    page = run(repo_->list(QStringLiteral("root")));
    ASSERT_EQ(page.files.size(), 1);
    EXPECT_EQ(page.files[0].sizeBytes, c.size);
    EXPECT_EQ(page.files[0].version, 4);
  }
}

TEST_F(FilesRepositoryTest, DownloadStreamsTheContentAndPassesTheRangeUnchanged) {
  QByteArray content(300 * 1024, Qt::Uninitialized);
  // The pattern repeats only after 251 bytes, a length that no power of two is a multiple of, so a
  // block of such a size that is lost, doubled or swapped shows up in the comparison.
  for (int i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 % 251);
  fk::putEntry(nas_, {.id = "f1", .name = "a.bin", .parentId = fk::kDefaultRootId}, content.toStdString());
  EXPECT_EQ(run(download(repo_.get(), QStringLiteral("f1"), std::nullopt, std::nullopt, nullptr, 0)), content);
  // Both ends of a byte range are included, so 1000-1999 is 1000 bytes.
  EXPECT_EQ(
      run(download(repo_.get(), QStringLiteral("f1"), QStringLiteral("bytes=1000-1999"), std::nullopt, nullptr, 0)),
      content.mid(1000, 1000));
  const auto requests = sent("GET", fk::kContentRoute);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_FALSE(requests[0].hasHeader("Range"));
  EXPECT_EQ(requests[1].header("Range"), "bytes=1000-1999");
  EXPECT_EQ(failure(repo_->download(QStringLiteral("missing"))).code(), QStringLiteral("NOT_FOUND_FILE"));
}

TEST_F(FilesRepositoryTest, DownloadProgressIsConfirmedForTheAnsweringUrlAtMostOnceASecond) {
  fk::FakeFile file;
  file.content = std::string(40 * 1000, 'p');
  // Small delayed chunks make the body arrive in many pieces, so the reader can move the clock
  // between them.
  file.chunkBytes = 1000;
  file.chunkDelayMs = 2;
  fk::putEntry(nas_, {.id = "f1", .name = "a.bin", .parentId = fk::kDefaultRootId});
  fk::putFile(nas_, "f1", file);
  const qint64 start = timers_.monotonicMs();
  const QByteArray bytes = run(download(repo_.get(), QStringLiteral("f1"), std::nullopt, std::nullopt, &timers_, 250));
  EXPECT_EQ(bytes.size(), 40 * 1000);
  // Only a lower bound, because the network may merge chunks and so lower the number of clock
  // steps.
  ASSERT_GE(progress_.size(), 2u) << "the first chunk reports, and a later one after a second";
  const QString uri = QString::fromStdString(nas_.baseUrl()) + QStringLiteral("/api/v1/files/f1/content");
  for (size_t i = 0; i < progress_.size(); ++i) {
    EXPECT_EQ(progress_[i].first, uri);
    if (i > 0) {
      EXPECT_GE(progress_[i].second - progress_[i - 1].second, 1000);
    }
  }
  // One report at the first chunk and at most one for each full second after it: a run of 10000 ms
  // allows 11.
  EXPECT_LE(qint64(progress_.size()), 1 + (timers_.monotonicMs() - start) / 1000);
}

TEST_F(FilesRepositoryTest, HandoffWithoutAUsableLinkIsHandoffInvalid) {
  fk::putEntry(nas_, {.id = "f1", .name = "a.pdf", .parentId = fk::kDefaultRootId});
  fk::setHandoffAnswer(nas_, nlohmann::json{{"path", "/h/abc?t=1"}});
  EXPECT_EQ(run(repo_->handoff(QStringLiteral("f1"))).url, QString::fromStdString(nas_.baseUrl()) + "/h/abc?t=1");
  // The first would name another host once resolved against the base, the second does not start at
  // the root, and the third is not text.
  for (const nlohmann::json& path : {nlohmann::json("//x"), nlohmann::json("x"), nlohmann::json(5)}) {
    SCOPED_TRACE(path.dump());
    fk::setHandoffAnswer(nas_, nlohmann::json{{"path", path}});
    const ApiException e = failure(repo_->handoff(QStringLiteral("f1")));
    EXPECT_EQ(e.code(), QStringLiteral("HANDOFF_INVALID"));
    EXPECT_EQ(e.message(), QStringLiteral("The NAS returned no usable link for this file"));
    // The NAS answered with success, so this error is raised on the client's side and carries no
    // request id.
    EXPECT_EQ(e.requestId(), QString());
  }
  // An expiry that is not text stays a type error.
  fk::setHandoffAnswer(nas_, nlohmann::json{{"path", "/h/abc"}, {"expires_at", 5}});
  EXPECT_THROW(run(repo_->handoff(QStringLiteral("f1"))), JsonFormatError);
}

TEST_F(FilesRepositoryTest, HandoffOnAP2PBaseWithoutASessionIsHandoffInvalid) {
  // The NAS seen through a loopback base with a path token, as a P2P session serves it.
  nas_.server().route("POST", "/tok/api/v1/files/{id}/handoff", [](const fk::HttpRequest&) {
    // The path is as usable as the one accepted on the direct base, so the failure below comes
    // from the base the NAS was reached through, not from the reply.
    return fk::HttpResponse::json(200, {{"path", "/h/abc"}, {"expires_at", "2030-01-02T03:04:05Z"}});
  });
  auto tokenBase =
      HttpClient::create(HttpClientOptions{QUrl(QString::fromStdString(nas_.baseUrl()) + "/tok")}, timers_);
  sessions_.insert(QStringLiteral("nas-b"), tokenBase);
  const ApiException e = failure(repo_->handoff(QStringLiteral("f1"), QStringLiteral("nas-b")));
  EXPECT_EQ(e.code(), QStringLiteral("HANDOFF_INVALID"));
  // The request did reach the NAS under the token path, exactly once: the link is rejected after
  // the reply, not before the call.
  EXPECT_EQ(sent("POST", "/tok/api/v1/files/f1/handoff").size(), 1u);
}

}  // namespace
}  // namespace lk
