/*
 * Drives SyncRepository over HTTP against a fake NAS running in the test process, and checks both
 * directions: what the repository sends and what it makes of the answers. The fixture signs a
 * client in, and tests put folders, index entries or refusals into the fake's shared state under
 * its mutex. They then run a repository task to its end and look at its result, the recorded
 * request or the exception. Two suites at the end need no NAS: one takes conflict copy names apart
 * again, the other holds the index's time reading against CardTime's own parser.
 */
#include "features/sync/sync_repository.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/api/api_exception.h"
#include "core/http/http_interceptor.h"
#include "core/utils/json/json_read.h"
#include "fakes/fake_http_server.h"
#include "fakes/fake_nas.h"
#include "fakes/sync_routes.h"
#include "features/offline/conflict_names.h"
#include "support/nas_test_client.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"

namespace lk {
namespace {

namespace fk = fakes;
using ojson = nlohmann::ordered_json;

const QString kFolder = QStringLiteral("sf-1");
// 2024-05-01 12:00:00 UTC, the time of the copies' names.
const QDateTime kCopyTime(QDate(2024, 5, 1), QTime(12, 0), Qt::UTC);

// Keeps the options each request left the chain with.
class RecordingInterceptor final : public HttpInterceptor {
public:
  // The request is copied into the list, so a test can still look at its options after the call is
  // over.
  QCoro::Task<InterceptorAction> onRequest(HttpRequest& request, HttpClient&) override {
    seen.append(request);
    co_return InterceptorAction::next();
  }
  QList<HttpRequest> seen;
};

// Gives a test a signed-in client, one enrolled folder and a repository over both. The state
// belongs to the fake server, so a test holds its mutex while changing it and lets go before it
// runs a request; that is why so many tests have bare blocks around a lock.
class SyncRepositoryTest : public ::testing::Test {
public:
  void SetUp() override {
    fk::installSyncRoutes(nas_);
    {
      // The block ends the lock before the user is added and the client is built.
      fk::SyncRouteState& st = state();
      std::lock_guard lock(st.mutex);
      st.folders.push_back({kFolder.toStdString(), "file-1", true});
      // "sf-1" is taken by hand, so the fake's own numbering starts at 2: the first folder a test
      // enrols becomes "sf-2", the next "sf-3".
      st.nextId = 2;
    }
    const std::string me = nas_.addUser("me@example.test", "Me", "owner").id;
    client_ = test::nasTestClient(nas_.baseUrl(), nas_.signIn(me).accessToken, timers_);
    client_->addInterceptor(recorder_);
  }
  void TearDown() override { client_->close(); }

  fk::SyncRouteState& state() { return fk::syncRouteState(nas_); }
  // Replaces the folder's whole index rather than adding to it. Without an epoch the stored one is
  // left alone, so a fresh fixture answers with none.
  void setEntries(const ojson& entries, std::optional<std::string> epoch = std::nullopt) {
    std::lock_guard lock(state().mutex);
    state().entries[kFolder.toStdString()] = entries;
    if (epoch) state().restoreEpochs[kFolder.toStdString()] = *epoch;
  }
  std::string lastBody(const std::string& method, const std::string& path) {
    const auto seen = nas_.server().requests(method, path);
    return seen.empty() ? std::string("<none>") : seen.back().body;
  }
  template <typename T>
  std::exception_ptr failureOf(QCoro::Task<T> task) {
    // Takes in whatever type is thrown, so that the caller can decide which type it expects. A
    // task that ends normally marks the test as failed.
    try {
      test::runTask(std::move(task));
    } catch (...) {
      return std::current_exception();
    }
    ADD_FAILURE() << "no failure";
    return nullptr;
  }
  template <typename T>
  QString apiCodeOf(QCoro::Task<T> task) {
    try {
      // Rethrowing is the way to get at the type behind an exception_ptr. Another exception type
      // becomes a fixed text instead of escaping, so the caller's EXPECT_EQ reports it like a
      // wrong code.
      std::rethrow_exception(failureOf(std::move(task)));
    } catch (const ApiException& e) {
      return e.code();
    } catch (...) {
    }
    return QStringLiteral("<not an ApiException>");
  }

  // Declared before the repository, which keeps a reference to it: members are destroyed in
  // reverse order, so the clock goes last.
  test::VirtualTimerSource timers_;
  fk::FakeNas nas_;
  std::shared_ptr<HttpClient> client_;
  std::shared_ptr<RecordingInterceptor> recorder_ = std::make_shared<RecordingInterceptor>();
  // The repository is built before SetUp has made the client. The lambda therefore captures the
  // fixture and reads client_ at each call; a copy taken here would stay null.
  SyncRepository repo_{[this] { return client_; }, timers_};
};

// The same entry is given once with capitalised and once with lower-case keys, and both must come
// out equal. In "both.txt" the null "Version" gives way to "version", so 7 is read, while the
// non-null "Checksum" beats "checksum", so "CAP" is read.
TEST_F(SyncRepositoryTest, IndexEntriesReadAlikeInEitherSpelling) {
  setEntries(ojson{{"upper.txt",
                    {{"Version", 3},
                     {"Checksum", "abc"},
                     {"Size", 5.9},
                     {"Mtime", "2024-05-01T12:00:00.250Z"},
                     {"Deleted", true}}},
                   {"lower.txt",
                    {{"version", 3},
                     {"checksum", "abc"},
                     {"size", 5},
                     {"mtime", "2024-05-01T12:00:00.250Z"},
                     {"deleted", true}}},
                   // Capitalised wins, unless it is null.
                   {"both.txt",
                    {{"Version", nullptr}, {"version", 7}, {"Checksum", "CAP"}, {"checksum", "low"}, {"Size", 1}}}},
             "epoch-2");
  const SyncIndexResult index = test::runTask(repo_.indexWithEpoch(kFolder));
  EXPECT_EQ(index.restoreEpoch, QStringLiteral("epoch-2"));
  ASSERT_EQ(index.entries.size(), 3);
  LocalIndexEntry upper = index.entries.value(QStringLiteral("upper.txt"));
  LocalIndexEntry lower = index.entries.value(QStringLiteral("lower.txt"));
  EXPECT_EQ(upper.path, QStringLiteral("upper.txt"));
  EXPECT_EQ(upper.size, 5);  // truncated
  // 1714564800 seconds is 12:00:00 UTC on 2024-05-01, and the .250 adds 250000 microseconds.
  EXPECT_EQ(upper.mtime, CardTime::fromMicros(1714564800250000));
  EXPECT_TRUE(upper.deleted);
  EXPECT_FALSE(upper.nasMtime);
  // The path comes from the entry's key and so differs by design. Making it equal lets the next
  // line compare all the other fields at once.
  upper.path = lower.path;
  EXPECT_EQ(upper, lower);
  const LocalIndexEntry both = index.entries.value(QStringLiteral("both.txt"));
  EXPECT_EQ(both.version, 7);
  EXPECT_EQ(both.checksum, QStringLiteral("CAP"));

  // index: the same entries without the epoch.
  EXPECT_EQ(test::runTask(repo_.index(kFolder)), index.entries);
}

// One entry has no time and the other an unreadable one, and both count as missing. The same
// stored index is read twice: as an index it gives the epoch, as conflicts it gives the current
// time.
TEST_F(SyncRepositoryTest, MissingTimesAreTheEpochInTheIndexButNowInConflicts) {
  const QString copy = conflictCopyName(QStringLiteral("notes.txt"), kCopyTime, 0);
  setEntries(ojson{{"notes.txt", {{"Checksum", "o"}}}, {copy.toStdString(), {{"Checksum", "c"}, {"Mtime", "junk"}}}});
  const SyncIndexResult index = test::runTask(repo_.indexWithEpoch(kFolder));
  EXPECT_EQ(index.restoreEpoch, QString());
  EXPECT_EQ(index.entries.value(QStringLiteral("notes.txt")).mtime, CardTime());
  EXPECT_EQ(index.entries.value(copy).mtime, CardTime());

  const QList<SyncConflict> conflicts = test::runTask(repo_.conflicts(kFolder));
  ASSERT_EQ(conflicts.size(), 1);
  // The clock is virtual, so the time read here after the call is still the one the repository
  // used, and an exact comparison holds.
  const CardTime now = CardTime::local(timers_.now());
  EXPECT_TRUE(conflicts[0].mtime.isIdenticalTo(now));
  EXPECT_TRUE(conflicts[0].copyMtime.isIdenticalTo(now));
}

// A conflict needs a copy and its original in the same folder, neither of them deleted. Of the
// entries below, three copies meet this: two of "report.txt" and one of "a/b/x.md". The others
// each miss one condition.
TEST_F(SyncRepositoryTest, ConflictsPairLiveCopiesWithLiveOriginals) {
  const auto copyOf = [](const char* name, int number) {
    return conflictCopyName(QString::fromLatin1(name), kCopyTime, number).toStdString();
  };
  const std::string first = copyOf("report.txt", 0);
  const std::string second = copyOf("report.txt", 2);
  // These two pin the spelling of the names. The entries below write the same form out by hand, so
  // a change in conflictCopyName shows up here first and not as a puzzling missing pair.
  ASSERT_EQ(first, "report.larkspen-2024-05-01T120000Z.txt");
  ASSERT_EQ(second, "report.larkspen-2024-05-01T120000Z (copy 2).txt");
  setEntries(ojson{
      {second, {{"Checksum", "c2"}, {"Size", 2}, {"Mtime", "2024-05-01T12:00:02Z"}}},
      {"report.txt", {{"Checksum", "o"}, {"Size", 1}, {"Mtime", "2024-05-01T11:00:00Z"}}},
      {first, {{"Checksum", "c1"}, {"Size", 3}, {"Mtime", "2024-05-01T12:00:01Z"}}},
      {"a/b/x.larkspen-2024-05-01T120000Z.md", {{"checksum", "cx"}}},
      {"a/b/x.md", {{"checksum", "ox"}}},
      // No original, a deleted original, a deleted copy, a name of another case.
      {"orphan.larkspen-2024-05-01T120000Z.txt", {{"Checksum", "c"}}},
      {"gone.txt", {{"Deleted", true}}},
      {"gone.larkspen-2024-05-01T120000Z.txt", {{"Checksum", "c"}}},
      {"old.txt", {{"Checksum", "o"}}},
      {"old.larkspen-2024-05-01T120000Z.txt", {{"Checksum", "c"}, {"Deleted", true}}},
      {"case.txt", {{"Checksum", "o"}}},
      {"case.LARKSPEN-2024-05-01T120000Z.txt", {{"Checksum", "c"}}},
      // The infix in a folder's name pairs nothing: only the last segment counts.
      {"d.larkspen-2024-05-01T120000Z/f.txt", {{"Checksum", "c"}}},
      {"d/f.txt", {{"Checksum", "o"}}},
  });
  const QList<SyncConflict> conflicts = test::runTask(repo_.conflicts(kFolder));
  // The order is that of the names and not of the answer, where the second copy of "report.txt"
  // comes first and "a/b/x" comes after both.
  ASSERT_EQ(conflicts.size(), 3);
  EXPECT_EQ(conflicts[0].path, QStringLiteral("a/b/x.md"));
  EXPECT_EQ(conflicts[0].copyPath, QStringLiteral("a/b/x.larkspen-2024-05-01T120000Z.md"));
  EXPECT_EQ(conflicts[0].checksum, QStringLiteral("ox"));
  EXPECT_EQ(conflicts[0].copyChecksum, QStringLiteral("cx"));
  // The original's time is 11:00:00 and the copy's 12:00:01, 3601 seconds apart, so a mix-up of
  // the two sides cannot pass.
  const SyncConflict expectedFirst{
      QStringLiteral("report.txt"),  QStringLiteral("o"),  1, CardTime::fromMicros(1714561200000000),
      QString::fromStdString(first), QStringLiteral("c1"), 3, CardTime::fromMicros(1714564801000000)};
  // One original, two copies: " (copy 2)" sorts before "." in code units.
  EXPECT_EQ(conflicts[1].path, QStringLiteral("report.txt"));
  EXPECT_EQ(conflicts[1].copyPath, QString::fromStdString(second));
  EXPECT_EQ(conflicts[1].copySize, 2);
  EXPECT_EQ(conflicts[2], expectedFirst);
}

// Walks through a whole upload: the first apply names the chunks the NAS lacks, the chunks are
// sent, and the same apply is repeated and goes through.
TEST_F(SyncRepositoryTest, ApplyChangeSendsLowerCaseChangeAndCapitalisedManifest) {
  // A local time goes out in UTC with "Z", its microseconds kept.
  SyncChange change{QStringLiteral("docs/a.txt"), ChangeKind::modify, CardTime::fromMicros(1714564800000123).toLocal()};
  // The second chunk starts where the first ends, at 4096, and holds 10 bytes, which makes a file
  // of 4106 bytes.
  const QList<ChunkRef> chunks{{QStringLiteral("h1"), 0, 4096}, {QStringLiteral("h2"), 4096, 10}};
  const SyncApplyResult needs = test::runTask(repo_.applyChange(kFolder, change, chunks));
  // The body is compared as text, so the order of the keys and their letter case count as well:
  // lower case in the change, capitals in the manifest.
  EXPECT_EQ(lastBody("POST", "/api/v1/sync/folders/sf-1/apply"),
            R"({"change":{"path":"docs/a.txt","kind":"modify","mtime":"2024-05-01T12:00:00.000123Z"},)"
            R"("manifest":[{"Hash":"h1","Offset":0,"Size":4096},{"Hash":"h2","Offset":4096,"Size":10}]})");
  // Both hashes are wanted and nothing is applied yet.
  EXPECT_EQ(needs, (SyncApplyResult{{QStringLiteral("h1"), QStringLiteral("h2")}, false}));

  // The uploads have the lengths the manifest gave, 4096 and 10 bytes.
  test::runTask(repo_.uploadChunk(kFolder, QStringLiteral("h1"), QByteArray(4096, 'a')));
  test::runTask(repo_.uploadChunk(kFolder, QStringLiteral("h2"), QByteArray("0123456789")));
  const auto uploads = nas_.server().requests("POST", "/api/v1/sync/chunks");
  ASSERT_EQ(uploads.size(), 2u);
  EXPECT_EQ(uploads[1].body, "0123456789");
  EXPECT_EQ(uploads[1].queryValue("sync_folder_id"), "sf-1");
  EXPECT_EQ(uploads[1].queryValue("hash"), "h2");
  // Nothing has changed but the chunks the NAS now holds, so the need list is empty and the change
  // is applied.
  EXPECT_EQ(test::runTask(repo_.applyChange(kFolder, change, chunks)), (SyncApplyResult{{}, true}));

  // A delete goes without a manifest, whatever chunks it is given.
  const SyncChange removal{QStringLiteral("docs/a.txt"), ChangeKind::delete_, kUnusedMtime};
  test::runTask(repo_.applyChange(kFolder, removal, chunks));
  // The unused time still goes out, as the epoch. It has three decimals, where the time with 123
  // microseconds above needed six.
  EXPECT_EQ(lastBody("POST", "/api/v1/sync/folders/sf-1/apply"),
            R"({"change":{"path":"docs/a.txt","kind":"delete","mtime":"1970-01-01T00:00:00.000Z"},"manifest":[]})");
}

// Covers answers that leave something out. A missing or null "Need" is an empty list and a missing
// "Applied" is false; the "Conflict" key of the third case leaves no trace in the result.
TEST_F(SyncRepositoryTest, ApplyAnswersReadTheirDefaults) {
  const SyncChange change{QStringLiteral("a"), ChangeKind::add, CardTime()};
  struct Case {
    nlohmann::json answer;
    SyncApplyResult expected;
  };
  const Case cases[] = {
      {nlohmann::json{{"Need", nlohmann::json::array({"h9"})}}, {{QStringLiteral("h9")}, false}},  // no "Applied"
      {nlohmann::json::object(), {{}, false}},
      {nlohmann::json{{"Need", nullptr}, {"Applied", true}, {"Conflict", true}}, {{}, true}},
      {nullptr, {{}, false}},  // a null body is an empty object
  };
  for (const Case& c : cases) {
    {
      // Set anew for each case and released before the call, so the request finds the answer of
      // its own case.
      std::lock_guard lock(state().mutex);
      state().nextApplyAnswer = c.answer;
    }
    EXPECT_EQ(test::runTask(repo_.applyChange(kFolder, change, {})), c.expected) << c.answer.dump();
  }
}

TEST_F(SyncRepositoryTest, ResolutionsSendTheirChoiceAndKeepBothSendsNothing) {
  // Only the path and the checksum are filled in, since the bodies below carry nothing else of the
  // conflict.
  SyncConflict conflict;
  conflict.path = QStringLiteral("report.txt");
  conflict.checksum = QStringLiteral("abc");
  const std::string path = "/api/v1/sync/folders/sf-1/conflicts/resolve";
  test::runTask(repo_.resolveConflict(kFolder, conflict, SyncConflictResolution::keepMine));
  // Keeping the current file sends its checksum as the expected one. Keeping the copy sends the
  // copy's id instead, and an id that was not given goes out as an explicit null rather than being
  // left out.
  EXPECT_EQ(lastBody("POST", path), R"({"path":"report.txt","choice":"current","expected_checksum":"abc"})");
  test::runTask(repo_.resolveConflict(kFolder, conflict, SyncConflictResolution::keepTheirs, QStringLiteral("f-7")));
  EXPECT_EQ(lastBody("POST", path), R"({"path":"report.txt","choice":"copy","conflict_copy_id":"f-7"})");
  test::runTask(repo_.resolveConflict(kFolder, conflict, SyncConflictResolution::keepTheirs));
  EXPECT_EQ(lastBody("POST", path), R"({"path":"report.txt","choice":"copy","conflict_copy_id":null})");
  test::runTask(repo_.resolveConflict(kFolder, conflict, SyncConflictResolution::keepBoth));
  // Three is the number of requests from the calls above, so the keepBoth call added none.
  EXPECT_EQ(nas_.server().requestCount("POST", path), 3);
}

TEST_F(SyncRepositoryTest, EnrolFallsBackToTheListWhenTheAnswerHasNoId) {
  // This answer has an id, so the folder is taken straight from it; the count of list requests
  // further down shows that no list was fetched here.
  const SyncFolder direct = test::runTask(repo_.enroll(QStringLiteral("file-2")));
  EXPECT_EQ(lastBody("POST", "/api/v1/sync/folders"), R"({"folder_id":"file-2"})");
  EXPECT_EQ(direct, (SyncFolder{QStringLiteral("sf-2"), QStringLiteral("file-2"), true}));
  {
    std::lock_guard lock(state().mutex);
    state().enrollAnswersWithoutId = true;
  }
  const SyncFolder listed = test::runTask(repo_.enroll(QStringLiteral("file-3")));
  EXPECT_EQ(listed, (SyncFolder{QStringLiteral("sf-3"), QStringLiteral("file-3"), true}));
  // The one list request belongs to the second enrolment, whose answer had no id. The folder was
  // then found in the list by its file id, "file-3".
  EXPECT_EQ(nas_.server().requestCount("GET", "/api/v1/sync/folders"), 1);
  {
    std::lock_guard lock(state().mutex);
    // Now the answer has no id and the list does not show the folder either, which leaves the
    // repository nothing to return.
    state().enrolledListed = false;
  }
  try {
    std::rethrow_exception(failureOf(repo_.enroll(QStringLiteral("file-4"))));
  } catch (const ApiException& e) {
    EXPECT_EQ(e, ApiException(QStringLiteral("RUNTIME_SYNC_ENROLL_NOT_FOUND"),
                              QStringLiteral("Folder was enrolled but could not be found afterwards"), QString()));
  }

  test::runTask(repo_.unenroll(QStringLiteral("sf-3")));
  const QList<SyncFolder> folders = test::runTask(repo_.folders());
  // What remains is the fixture's "sf-1" and the directly enrolled "sf-2": "sf-3" was just removed
  // and the folder of "file-4" is not listed.
  ASSERT_EQ(folders.size(), 2);
  EXPECT_EQ(folders[1].fileId, QStringLiteral("file-2"));
}

// Ids may hold characters that mean something in a URL. They must arrive as the same text inside
// one segment or one query value, never as extra path steps or parameters.
TEST_F(SyncRepositoryTest, OutsideIdsAndHashesGoAsOneSegment) {
  {
    std::lock_guard lock(state().mutex);
    // The chunk is stored under the odd hash itself, so its bytes come back only if the hash
    // arrives unchanged.
    state().chunks["../../files/x"] = "chunk bytes";
  }
  const QByteArray bytes = test::runTask(
      repo_.downloadChunk(QStringLiteral("sf/1"), QStringLiteral("../../files/x"), QStringLiteral("f&1")));
  EXPECT_EQ(bytes, QByteArray("chunk bytes"));
  const auto seen = nas_.server().requests("GET", "/api/v1/sync/chunks/{hash}");
  ASSERT_EQ(seen.size(), 1u);
  // The raw path keeps the slashes as %2F, while the route's parameter on the next line is the
  // decoded text again.
  EXPECT_EQ(seen[0].path, "/api/v1/sync/chunks/..%2F..%2Ffiles%2Fx");
  EXPECT_EQ(seen[0].params.at("hash"), "../../files/x");
  EXPECT_EQ(seen[0].queryValue("sync_folder_id"), "sf/1");
  // Left unencoded, the "&" would end the value after "f" and start another parameter.
  EXPECT_EQ(seen[0].queryValue("file_id"), "f&1");
  // The file transfers' limits, and raw bytes.
  const HttpRequest& sent = recorder_->seen.last();
  EXPECT_EQ(sent.connectTimeoutOption(), 15000);
  EXPECT_EQ(sent.receiveTimeoutMs, 60000);
  EXPECT_EQ(sent.responseType, ResponseType::bytes);

  // The fake has no folder "a/b". That its status route gives the refusal shows the id reached
  // that route as a single segment.
  EXPECT_EQ(apiCodeOf(repo_.status(QStringLiteral("a/b"))), QStringLiteral("NOT_FOUND_SYNC_FOLDER"));
  EXPECT_EQ(nas_.server().requests("GET", "/api/v1/sync/folders/{id}/status").back().path,
            "/api/v1/sync/folders/a%2Fb/status");
  // Counts the requests of all routes, so that the check after the loop proves the bad ids failed
  // before anything was sent.
  const int before = static_cast<int>(nas_.server().requests().size());
  for (const char* id : {"", ".", ".."}) {
    EXPECT_EQ(apiCodeOf(repo_.downloadChunk(kFolder, QString::fromLatin1(id), QStringLiteral("f"))),
              QStringLiteral("VALIDATION_ID"));
    EXPECT_EQ(apiCodeOf(repo_.index(QString::fromLatin1(id))), QStringLiteral("VALIDATION_ID"));
    EXPECT_EQ(apiCodeOf(repo_.fileManifest(QString::fromLatin1(id))), QStringLiteral("VALIDATION_ID"));
  }
  EXPECT_EQ(static_cast<int>(nas_.server().requests().size()), before);
}

// The run below has a flaw in nearly every field: an unknown status reads as ok, a missing start
// as now, an empty finish as not finished, and 2.9 conflicts as 2.
TEST_F(SyncRepositoryTest, StatusAndManifestReadTheirRules) {
  {
    std::lock_guard lock(state().mutex);
    state().statusAnswers["sf-1"] = {
        {"folder", {{"id", "sf-1"}, {"file_id", "file-1"}, {"enabled", true}}},
        {"last_run", {{"id", "r1"}, {"status", "weird"}, {"finished_at", ""}, {"conflicts", 2.9}}}};
    // The spelling is settled key by key, so one chunk may mix both. In the second, the null
    // "Offset" gives way to "offset", 5.5 is cut to 5, and the missing size is 0.
    state().manifests["file-1"] = {{{"Hash", "h1"}, {"offset", 0}, {"Size", 5}},
                                   {{"hash", "h2"}, {"Offset", nullptr}, {"offset", 5.5}}};
  }
  const SyncStatus status = test::runTask(repo_.status(kFolder));
  EXPECT_EQ(status.folder, (SyncFolder{kFolder, QStringLiteral("file-1"), true}));
  ASSERT_TRUE(status.lastRun);
  EXPECT_TRUE(status.lastRun->startedAt.isIdenticalTo(CardTime::local(timers_.now())));
  EXPECT_FALSE(status.lastRun->finishedAt);
  EXPECT_EQ(status.lastRun->status, SyncRunStatus::ok);
  EXPECT_EQ(status.lastRun->conflicts, 2);
  // The state follows the run's status and not its count: the run has 2 conflicts, yet the folder
  // is idle because the status read as ok.
  EXPECT_EQ(folderStateOf(status), SyncFolderState::idle);

  const QList<ChunkRef> manifest = test::runTask(repo_.fileManifest(QStringLiteral("file-1")));
  EXPECT_EQ(manifest, (QList<ChunkRef>{{QStringLiteral("h1"), 0, 5}, {QStringLiteral("h2"), 5, 0}}));

  {
    std::lock_guard lock(state().mutex);
    state().statusAnswers["sf-1"] = nullptr;  // a null body: an empty status
  }
  EXPECT_EQ(test::runTask(repo_.status(kFolder)), SyncStatus());
  EXPECT_EQ(folderStateOf(SyncStatus{{}, SyncRun{{}, {}, SyncRunStatus::running, 0}}), SyncFolderState::syncing);
  EXPECT_EQ(folderStateOf(SyncStatus{{}, SyncRun{{}, {}, SyncRunStatus::failed, 0}}), SyncFolderState::failed);
  EXPECT_EQ(folderStateOf(SyncStatus{{}, SyncRun{{}, {}, SyncRunStatus::conflict, 0}}), SyncFolderState::conflict);
}

// Keeps two kinds of failure apart: a NAS that says no gives its code in an ApiException, and an
// answer of the wrong type gives a JsonFormatError.
TEST_F(SyncRepositoryTest, NasRefusalsAreApiExceptionsAndWrongShapesTypeErrors) {
  {
    std::lock_guard lock(state().mutex);
    state().refusals["apply"] = "NOT_FOUND_PARENT";
    state().refusals["index"] = "PERMISSION_DENIED";
  }
  const SyncChange change{QStringLiteral("a/b"), ChangeKind::add, CardTime()};
  EXPECT_EQ(apiCodeOf(repo_.applyChange(kFolder, change, {})), QStringLiteral("NOT_FOUND_PARENT"));
  // Conflicts are worked out from the index, so a refusal of the index request comes out of this
  // call too.
  EXPECT_EQ(apiCodeOf(repo_.conflicts(kFolder)), QStringLiteral("PERMISSION_DENIED"));

  {
    std::lock_guard lock(state().mutex);
    // The refusals go first, since otherwise the calls below would meet them and not the malformed
    // answers: a list as the folder, a number as the hash, a text as the index entry.
    state().refusals.clear();
    state().statusAnswers["sf-1"] = {{"folder", nlohmann::json::array()}};
    state().manifests["file-1"] = {{{"Hash", 7}}};
    state().folders.push_back({"sf-9", "file-9", true});
    state().entries["sf-9"] = ojson{{"a", "not an object"}};
  }
  const auto isTypeError = [](std::exception_ptr failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const JsonFormatError&) {
      return true;
    } catch (...) {
    }
    return false;
  };
  EXPECT_TRUE(isTypeError(failureOf(repo_.status(kFolder))));
  EXPECT_TRUE(isTypeError(failureOf(repo_.fileManifest(QStringLiteral("file-1")))));
  EXPECT_TRUE(isTypeError(failureOf(repo_.index(QStringLiteral("sf-9")))));

  // The provider hands out a null client, as when no NAS is connected; the call must fail with a
  // code and not touch the pointer.
  SyncRepository offline([] { return std::shared_ptr<HttpClient>(); }, timers_);
  EXPECT_EQ(apiCodeOf(offline.folders()), QStringLiteral("RUNTIME_NOT_CONNECTED"));
}

// The names are made by the offline uploads' own function, so maker and reader cannot drift apart.
// The four names cover one extension, two, none, and a leading dot.
TEST(SyncConflictNames, RecogniseWhatOfflineUploadsName) {
  for (const char* name : {"report.docx", "archive.tar.gz", "README", ".env"}) {
    for (int copy : {0, 2, 10}) {
      const QString named = conflictCopyName(QString::fromLatin1(name), kCopyTime, copy);
      EXPECT_TRUE(sync_api::isConflictCopyName(named)) << named.toStdString();
      EXPECT_EQ(sync_api::originalNameOf(named), QString::fromLatin1(name)) << named.toStdString();
    }
  }
  // Each name breaks the pattern in one place: a time without seconds, "-" for the dot before the
  // infix, a lower-case "z", and digits that are not ASCII.
  for (const char* name : {"report.larkspen-2024-05-01T1200Z.txt", "report-larkspen-2024-05-01T120000Z.txt",
                           "report.larkspen-2024-05-01T120000z.txt", "report.larkspen-٢٠٢٤-05-01T120000Z.txt"})
    EXPECT_FALSE(sync_api::isConflictCopyName(QString::fromUtf8(name))) << name;
  // Only the first match goes.
  EXPECT_EQ(sync_api::originalNameOf(QStringLiteral("a.larkspen-2024-05-01T120000Z.larkspen-2024-05-02T120000Z.txt")),
            QStringLiteral("a.larkspen-2024-05-02T120000Z.txt"));
}

// Index times read exactly as CardTime reads them, the common form included.
TEST(SyncIndexTimes, ReadAsCardTimeReadsThem) {
  // Holds good times, impossible dates and hours, other separators, offsets and plain rubbish. No
  // expected values are listed, because CardTime's parser decides what each text means.
  QStringList texts;
  for (const char* text : {"2024-05-01T12:00:00Z",
                           "2024-05-01T12:00:00.5Z",
                           "2024-05-01T12:00:00.123456789Z",
                           "2024-05-01T12:00:00.000001Z",
                           "2024-05-01T12:00:00.Z",
                           "2024-02-29T23:59:59Z",
                           "2023-02-29T12:00:00Z",
                           "2024-13-01T12:00:00Z",
                           "2024-05-01T24:00:00Z",
                           "2024-05-01T12:60:00Z",
                           "2024-05-01T12:00:60Z",
                           "0000-01-01T00:00:00Z",
                           "0001-01-01T00:00:00Z",
                           "9999-12-31T23:59:59.999999Z",
                           "1969-12-31T23:59:59.9Z",
                           "2024-05-01t12:00:00z",
                           "2024-05-01 12:00:00Z",
                           "2024-05-01T12:00:00,5Z",
                           "2024-05-01T12:00:00+02:00",
                           "2024-05-01T12:00:00",
                           "2024-05-01T12:00Z",
                           "2024-05-01",
                           "2024-05-01T12:00:00.12a4Z",
                           "2024-05-0xT12:00:00Z",
                           "",
                           "x",
                           "\u0662\u0660\u0662\u0664-05-01T12:00:00Z"})
    texts.append(QString::fromUtf8(text));
  // An Arabic-Indic digit in the last place of the seconds. The text keeps the 20 characters and
  // the separators of the common form, so a check of its shape alone would not notice.
  texts.append(QStringLiteral("2024-05-01T12:00:0") + QChar(0x0662) + u'Z');
  nlohmann::json entries = nlohmann::json::object();
  // The index in the list serves as the path, which leads from an entry back to its text. That
  // matters because the object sorts its keys as text, with "10" before "2".
  for (qsizetype i = 0; i < texts.size(); ++i) entries[std::to_string(i)] = {{"Mtime", texts[i].toStdString()}};
  // The entries are written out and parsed again, so the reader gets a QJsonObject made from JSON
  // text, like a real answer.
  const QJsonObject answer =
      json_read::parse(QByteArray::fromStdString(nlohmann::json{{"entries", entries}}.dump())).toObject();
  const sync_api::IndexAnswer index = sync_api::indexFromAnswer(answer);
  ASSERT_EQ(index.entries.size(), texts.size());
  for (const sync_api::IndexAnswerEntry& one : index.entries) {
    const QString& text = texts[one.entry.path.toInt()];
    const std::optional<CardTime> expected = CardTime::tryParseKeepingZone(text);
    // Whether a time was read is checked apart from its value, since an unreadable text and the
    // epoch itself both give an mtime of zero.
    EXPECT_EQ(one.hasMtime, expected.has_value()) << text.toStdString();
    const CardTime want = expected.value_or(CardTime());
    EXPECT_EQ(one.entry.mtime.micros, want.micros) << text.toStdString();
    // The instant alone is not enough: "12:00:00Z" and a text without a zone must also keep their
    // different UTC flags.
    EXPECT_EQ(one.entry.mtime.utc, want.utc) << text.toStdString();
  }
}

}  // namespace
}  // namespace lk
