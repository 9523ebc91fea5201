/*
 * Runs the repository through a real HttpClient against a fake NAS and checks both ends: the value
 * or exception the caller gets, and the method, target and body the fake received. Tests prepare
 * the fake by editing its state under its mutex, or by setting faults that replace or hold an
 * answer. The fixture keeps one signed-in client alive for the whole test, which the repository
 * needs because it holds only a weak pointer. The two tests at the end build their own clients,
 * since they drop them while a request is held. Tasks are run with virtual timers.
 */
#include "features/phone_backup/phone_backup_repository.h"

#include <QJsonArray>

#include <gtest/gtest.h>

#include "core/api/api_exception.h"
#include "core/http/http_client.h"
#include "core/storage/memory_secure_storage.h"
#include "core/utils/json/json_read.h"
#include "fakes/fake_nas.h"
#include "fakes/phone_backup_routes.h"
#include "features/phone_backup/phone_backup_module.h"
#include "support/nas_test_client.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"

namespace lk {
namespace {

using fakes::PhoneBackupItem;

// One received request. target is the path with its query, still percent-encoded, so tests can
// check the encoding itself.
struct SeenRequest {
  QString method;
  QString target;
  QByteArray body;
};

// Text goes through fromLatin1, so pass plain ASCII. The two numbers are fixed fillers; neither
// appears in the create body that the tests compare.
BackupSource albumSource(const char* id, const char* name) {
  return {BackupSourceKind::album, QString::fromLatin1(id), QString::fromLatin1(name), 10, 1000};
}

// The members depend on each other: the routes must be installed and the user signed in before the
// client can make authorised calls, and client must stay set for as long as repository is used.
class PhoneBackupsAtTheNas : public ::testing::Test {
protected:
  void SetUp() override {
    fakes::installPhoneBackupRoutes(nas);
    // Kept because records planted later are built with their user's id.
    user = nas.addUser("owner@example.test", "Owner", "owner").id;
    client = test::nasTestClient(nas.baseUrl(), nas.signIn(user).accessToken, timers);
    repository = std::make_shared<PhoneBackupRepository>(client);
  }
  // Closes the client while the fake is still there; the members are destroyed only after
  // TearDown.
  void TearDown() override { client->close(); }

  template <typename T>
  auto run(QCoro::Task<T> task) {
    // Waits for the task to end and gives back its result. An exception stored in the task is
    // thrown here, which is what the try blocks and EXPECT_THROW rely on.
    return test::runTaskVirtual(std::move(task), timers);
  }
  fakes::PhoneBackupState& state() { return fakes::phoneBackups(nas); }
  // Puts a record into the fake without a create call, so a test can choose the id, even one such
  // as "../x?y".
  void plant(nlohmann::ordered_json record) {
    std::lock_guard lock(state().mutex);
    fakes::PhoneBackupJob job;
    job.record = std::move(record);
    state().jobs.push_back(std::move(job));
  }
  // What the fake received, as its control endpoint lists it.
  std::vector<SeenRequest> seen(const char* method) {
    // Goes through the client, not the repository. This is a GET too, yet tests take
    // seen("GET").back() as the last repository call, so they depend on the fake leaving this
    // request out of its own answer.
    HttpRequest request = HttpRequest::get(QStringLiteral("/__control/requests"));
    request.query.append({QStringLiteral("method"), QString::fromLatin1(method)});
    const HttpResponse response = run(client->fetch(std::move(request)));
    std::vector<SeenRequest> out;
    for (const QJsonValue& entry : response.json.toArray()) {
      const QJsonObject object = entry.toObject();
      out.push_back({object.value(QStringLiteral("method")).toString(),
                     object.value(QStringLiteral("target")).toString(),
                     object.value(QStringLiteral("body")).toString().toUtf8()});
    }
    return out;
  }
  // The NAS answers 200 with this body instead.
  void answerWith(const std::string& method, const std::string& path, const std::string& body) {
    // With status 200 the exchange counts as a success, so the body reaches the JSON readers and
    // not the error rules. Setting the same method and path again replaces the body; clearFaults
    // ends it.
    fakes::Fault fault;
    fault.status = 200;
    fault.body = body;
    nas.server().setFault(method, path, fault);
  }
  BackupDraft draftOf(QList<BackupSource> sources) {
    BackupDraft draft;
    draft.sources = std::move(sources);
    draft.driveId = QStringLiteral("drive-1");
    draft.destinationFolderId = QStringLiteral("folder-1");
    // In the order wifi only, videos, raw. The false in the middle makes a swap with either
    // neighbour show in the compared body.
    draft.settings = {true, false, true};
    return draft;
  }

  // Declared first and so destroyed last, after the client that was built with it.
  test::VirtualTimerSource timers{QDateTime(QDate(2026, 3, 1), QTime(8, 0), Qt::UTC)};
  fakes::FakeNas nas;
  std::string user;
  // The fixture's strong pointer to the client; repository does not keep it alive.
  std::shared_ptr<HttpClient> client;
  std::shared_ptr<PhoneBackupRepository> repository;
};

TEST_F(PhoneBackupsAtTheNas, CreateListGetPatchStateAndRemove) {
  {
    // The folder has to be known before create, because the created records are expected to carry
    // its path. The inner block releases the mutex before the next request goes out.
    std::lock_guard lock(state().mutex);
    state().folders["folder-1"] = {"/Main drive/Backups", true, {}, false};
  }
  const QList<PhoneBackup> created = run(repository->create(
      draftOf({albumSource("a-1", "Camera"), albumSource("a-2", "Trips")}), QStringLiteral("ThinkPad X1")));
  ASSERT_EQ(created.size(), 2);
  EXPECT_EQ(created[0].source.sourceId, QStringLiteral("a-1"));
  EXPECT_EQ(created[1].source.sourceName, QStringLiteral("Trips"));
  EXPECT_EQ(created[0].phoneName, QStringLiteral("ThinkPad X1"));
  EXPECT_EQ(created[0].destinationPath, QStringLiteral("/Main drive/Backups"));
  EXPECT_EQ(created[0].settings, (PhoneBackupSettings{true, false, true}));
  const std::vector<SeenRequest> posts = seen("POST");
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[0].target, QStringLiteral("/api/v1/phone-backups"));
  // Compared byte for byte, so the order of the fields is part of the expectation as well as their
  // values.
  EXPECT_EQ(posts[0].body, QByteArray(R"({"source_kind":"album","source_id":"a-1","source_name":"Camera",)"
                                      R"("phone_name":"ThinkPad X1","drive_id":"drive-1",)"
                                      R"("destination_folder_id":"folder-1","wifi_only":true,)"
                                      R"("include_videos":false,"include_raw":true})"));

  EXPECT_EQ(run(repository->list()), created);
  // The second record is the one changed and removed, which leaves the first to show that its
  // neighbour was not touched.
  const QString id = created[1].id;
  EXPECT_EQ(run(repository->get(id)), created[1]);

  // Options not named stay unset and are left out of the body, so pausing must not disturb the
  // settings.
  const PhoneBackup paused = run(repository->patch(id, {.paused = true}));
  EXPECT_TRUE(paused.paused);
  EXPECT_EQ(paused.settings, created[1].settings);
  // Starting from {true, false, true}, the two options sent flip the first two values. include_raw
  // is not sent and keeps its true.
  const PhoneBackup changed = run(repository->patch(id, {.wifiOnly = false, .includeVideos = true}));
  EXPECT_EQ(changed.settings, (PhoneBackupSettings{false, true, true}));
  run(repository->patch(id, {}));
  const std::vector<SeenRequest> patches = seen("PATCH");
  ASSERT_EQ(patches.size(), 3u);
  EXPECT_EQ(patches[0].body, QByteArray(R"({"paused":true})"));
  EXPECT_EQ(patches[1].body, QByteArray(R"({"wifi_only":false,"include_videos":true})"));
  EXPECT_EQ(patches[2].body, QByteArray("{}"));

  run(repository->setState(id, QStringLiteral("waiting_wifi")));
  // setState ignores the answer, so a separate get is needed to see that the text "waiting_wifi"
  // was stored and reads back as the enum value.
  EXPECT_EQ(run(repository->get(id)).state, BackupRowState::waitingForWifi);
  EXPECT_EQ(seen("PUT").back().body, QByteArray(R"({"state":"waiting_wifi"})"));

  run(repository->remove(id));
  const QList<PhoneBackup> left = run(repository->list());
  ASSERT_EQ(left.size(), 1);
  EXPECT_EQ(left[0].id, created[0].id);
  try {
    // The list above shows that the record is gone; this shows that reading it directly gives the
    // NAS's own error code.
    run(repository->get(id));
    ADD_FAILURE() << "a removed backup was read";
  } catch (const ApiException& e) {
    EXPECT_EQ(e.code(), QStringLiteral("NOT_FOUND_BACKUP"));
  }
}

TEST_F(PhoneBackupsAtTheNas, CreateStopsAtTheFirstFailingSource) {
  // The middle source is the one the NAS refuses. Source ids travel in the body, so the path
  // segment check does not apply to them and the request is really sent.
  const BackupDraft draft =
      draftOf({albumSource("a-1", "Camera"), albumSource("", "No id"), albumSource("a-3", "Trips")});
  try {
    run(repository->create(draft, QStringLiteral("ThinkPad")));
    ADD_FAILURE() << "create went through";
  } catch (const ApiException& e) {
    EXPECT_EQ(e.code(), QStringLiteral("VALIDATION_BODY"));
  }
  // Two and not three: the refused POST counts as received, and the third source is never sent.
  EXPECT_EQ(nas.server().requestCount("POST", "/api/v1/phone-backups"), 2);
  // The first stays on the NAS.
  const QList<PhoneBackup> listed = run(repository->list());
  ASSERT_EQ(listed.size(), 1);
  EXPECT_EQ(listed[0].source.sourceId, QStringLiteral("a-1"));
}

TEST_F(PhoneBackupsAtTheNas, CheckRecordAnswerLeftOutAndPutBack) {
  // Planted under a fixed id so that the expected targets can be written out in full.
  plant(fakes::phoneBackupRecord("pb-9", user, "folder"));
  const CheckItem jan{QStringLiteral("folder:fake-folder:2025/jan.pdf"), QStringLiteral("c1"),
                      QStringLiteral("jan.pdf"), 1200};
  const CheckItem feb{QStringLiteral("folder:fake-folder:2025/feb.pdf"), QStringLiteral("c2"),
                      QStringLiteral("feb.pdf"), 1300};
  const CheckResult first = run(repository->check(QStringLiteral("pb-9"), {jan, feb}));
  EXPECT_EQ(first.newKeys, (QStringList{jan.itemKey, feb.itemKey}));
  EXPECT_TRUE(first.present.isEmpty());
  EXPECT_FALSE(first.destinationMissing);

  RecordItem recorded;
  // Copies the CheckItem part of jan in one step; only the file id is new. The body below
  // therefore has the four fields of a check item followed by file_id.
  static_cast<CheckItem&>(recorded) = jan;
  recorded.fileId = QStringLiteral("file-1");
  run(repository->record(QStringLiteral("pb-9"), {recorded}));
  EXPECT_EQ(seen("POST").back().body,
            QByteArray(R"({"items":[{"item_key":"folder:fake-folder:2025/jan.pdf","checksum":"c1","name":"jan.pdf",)"
                       R"("size_bytes":1200,"file_id":"file-1"}]})"));
  // jan has moved to present because it was recorded. feb is still new although it was in the
  // first check, so checking alone records nothing.
  const CheckResult second = run(repository->check(QStringLiteral("pb-9"), {jan, feb}));
  EXPECT_EQ(second.present, QStringList{jan.itemKey});
  EXPECT_EQ(second.newKeys, QStringList{feb.itemKey});

  // jan is deleted on the NAS: reviewed, then left out.
  {
    std::lock_guard lock(state().mutex);
    state().job("pb-9")->deleted.push_back({jan.itemKey.toStdString(), "jan.pdf", 1200, "file-1", ""});
    // This key is never passed to check, which lets the next step show that deleted items are
    // reported unasked.
    state().job("pb-9")->deleted.push_back({"folder:fake-folder:notes.txt", "notes.txt", 500, "file-3", ""});
  }
  // Only feb is sent, yet both deleted items come back: the review list is not limited to the keys
  // in the request.
  const CheckResult third = run(repository->check(QStringLiteral("pb-9"), {feb}));
  ASSERT_EQ(third.deleted.size(), 2);
  EXPECT_EQ(third.deleted[0], (ReviewItem{jan.itemKey, QStringLiteral("jan.pdf"), 1200, std::nullopt}));
  run(repository->answer(QStringLiteral("pb-9"), {}, {jan.itemKey}));
  // An answer with nothing in it is still sent, with both arrays present and empty.
  run(repository->answer(QStringLiteral("pb-9"), {}, {}));
  const std::vector<SeenRequest> posts = seen("POST");
  // The two answers are the last two POSTs, so the one for jan is second from the end. The list
  // was fetched before the next check, which is a POST as well and would shift the positions.
  EXPECT_EQ(posts[posts.size() - 2].body,
            QByteArray(R"({"back_up_again":[],"leave_out":["folder:fake-folder:2025/jan.pdf"]})"));
  EXPECT_EQ(posts.back().body, QByteArray(R"({"back_up_again":[],"leave_out":[]})"));
  // Once answered with leave_out, jan is reported as left out, and the record's own count follows.
  EXPECT_EQ(run(repository->check(QStringLiteral("pb-9"), {jan})).leftOut, QStringList{jan.itemKey});
  EXPECT_EQ(run(repository->get(QStringLiteral("pb-9"))).leftOutCount, 1);

  const QList<LeftOutItem> leftOut = run(repository->leftOut(QStringLiteral("pb-9")));
  ASSERT_EQ(leftOut.size(), 1);
  EXPECT_EQ(leftOut[0].itemKey, jan.itemKey);
  EXPECT_EQ(leftOut[0].recordedAt, QDateTime(QDate(2026, 12, 28), QTime(10, 0), Qt::UTC));

  // The key goes as one segment: ":" and "/" encoded as the NAS receives them.
  run(repository->putBack(QStringLiteral("pb-9"), jan.itemKey));
  EXPECT_EQ(seen("DELETE").back().target,
            QStringLiteral("/api/v1/phone-backups/pb-9/left-out/folder%3Afake-folder%3A2025%2Fjan.pdf"));
  // The empty list shows that the fake decoded the segment back to the same key; a key that did
  // not match would have left the item in place.
  EXPECT_TRUE(run(repository->leftOut(QStringLiteral("pb-9"))).isEmpty());

  // A target folder the NAS lost.
  {
    std::lock_guard lock(state().mutex);
    // nullptr is stored as JSON null. The check after it sends no items, so the missing
    // destination is reported whatever is asked about.
    state().job("pb-9")->record["target_folder_id"] = nullptr;
  }
  EXPECT_TRUE(run(repository->check(QStringLiteral("pb-9"), {})).destinationMissing);
}

TEST_F(PhoneBackupsAtTheNas, IdsAndKeysEnterPathsAsOneSegment) {
  // A record whose id holds "/" and "?" sits beside an ordinary one, so a call that went to the
  // wrong path would fail or change the wrong record.
  plant(fakes::phoneBackupRecord("../x?y", user));
  plant(fakes::phoneBackupRecord("pb-1", user));
  const PhoneBackup hostile = run(repository->get(QStringLiteral("../x?y")));
  // The id comes back unchanged, so the encoding exists only on the wire.
  EXPECT_EQ(hostile.id, QStringLiteral("../x?y"));
  run(repository->setState(QStringLiteral("../x?y"), QStringLiteral("running")));
  EXPECT_EQ(seen("GET").back().target, QStringLiteral("/api/v1/phone-backups/..%2Fx%3Fy"));
  EXPECT_EQ(seen("PUT").back().target, QStringLiteral("/api/v1/phone-backups/..%2Fx%3Fy/state"));
  // The state was set on the other record; this one must still be idle.
  EXPECT_EQ(run(repository->get(QStringLiteral("pb-1"))).state, BackupRowState::idle);

  {
    std::lock_guard lock(state().mutex);
    state().job("pb-1")->leftOut.push_back({"folder:2025/jan.pdf", "jan.pdf", 1, "", ""});
  }
  run(repository->putBack(QStringLiteral("pb-1"), QStringLiteral("folder:2025/jan.pdf")));
  EXPECT_EQ(seen("DELETE").back().target,
            QStringLiteral("/api/v1/phone-backups/pb-1/left-out/folder%3A2025%2Fjan.pdf"));

  // Query values are encoded whole ("+" too).
  {
    std::lock_guard lock(state().mutex);
    // An id with "+" and "&" in it: left bare, "&" would end the value and "+" could be read as a
    // space.
    state().folders["a+b&c"] = {"/Main/a+b", false, {"Ann"}, false};
  }
  const DestinationInfo info = run(repository->destinationInfo(QStringLiteral("a+b&c")));
  EXPECT_EQ(info,
            (DestinationInfo{QStringLiteral("a+b&c"), QStringLiteral("/Main/a+b"), false, {QStringLiteral("Ann")}}));
  EXPECT_EQ(seen("GET").back().target, QStringLiteral("/api/v1/phone-backups/destination-info?folder_id=a%2Bb%26c"));

  // No id that cannot be one segment reaches the NAS.
  const int before = static_cast<int>(nas.server().requests().size());
  for (const char* id : {"", ".", ".."})
    EXPECT_THROW(run(repository->get(QString::fromLatin1(id))), ApiException) << id;
  EXPECT_EQ(static_cast<int>(nas.server().requests().size()), before);
}

TEST_F(PhoneBackupsAtTheNas, PrivateAreaIsAFolderEntryAndItsDestinationInfo) {
  const FileEntry area = run(repository->ensurePrivateArea(QStringLiteral("drive-1")));
  EXPECT_EQ(area.id, QStringLiteral("private-drive-1"));
  EXPECT_TRUE(area.isFolder());
  EXPECT_EQ(seen("POST").back().body, QByteArray(R"({"drive_id":"drive-1"})"));
  // The id from ensurePrivateArea is an ordinary folder id, so it can be passed straight to
  // destinationInfo.
  const DestinationInfo info = run(repository->destinationInfo(area.id));
  EXPECT_EQ(info.path, QStringLiteral("/drive-1/Phone Backups"));
  EXPECT_TRUE(info.visibleTo.isEmpty());
}

// Each failure as the caller gets it: the NAS's code, a format error, the client's own.
TEST_F(PhoneBackupsAtTheNas, FailuresComeThroughOneWrapperWithoutRetries) {
  plant(fakes::phoneBackupRecord("pb-1", user));
  // A list whose one record has "camera" where another test passes "folder". The reader refuses
  // the whole answer; it does not skip the entry.
  const std::string camera = [] {
    nlohmann::ordered_json body;
    body["items"] = nlohmann::ordered_json::array({fakes::phoneBackupRecord("pb-1", "u", "camera")});
    return body.dump();
  }();
  // Format errors: 200 answers the readers refuse.
  answerWith("GET", "/api/v1/phone-backups", camera);
  EXPECT_THROW(run(repository->list()), JsonFormatError);
  // A null "items", and below a missing one, is read as an empty list and not as a format error.
  answerWith("GET", "/api/v1/phone-backups", R"({"items":null})");
  EXPECT_TRUE(run(repository->list()).isEmpty());
  answerWith("GET", "/api/v1/phone-backups", "{}");
  EXPECT_TRUE(run(repository->list()).isEmpty());
  answerWith("GET", "/api/v1/phone-backups/pb-1", "");
  EXPECT_THROW(run(repository->get(QStringLiteral("pb-1"))), JsonFormatError);
  // For a check, too, missing fields are accepted: "{}" equals a default CheckResult.
  answerWith("POST", "/api/v1/phone-backups/pb-1/check", "{}");
  EXPECT_EQ(run(repository->check(QStringLiteral("pb-1"), {})), CheckResult());
  answerWith("GET", "/api/v1/phone-backups/destination-info",
             R"({"folder_id":"f","path":"/p","can_write":true,"visible_to":[]})");
  EXPECT_THROW(run(repository->destinationInfo(QStringLiteral("f"))), JsonFormatError);
  // Removes the 200 answers, so that the loop below starts from the fake's normal behaviour.
  nas.server().clearFaults();

  // NAS errors keep the NAS's code; a 413 is always too large; none is repeated.
  struct Status {
    int status;
    std::string body;
    const char* code;
  };
  // In the first row the NAS's code is kept. In the second the code "X" gives way to the one for
  // status 413. In the third the body is not JSON and so holds no code, which leaves
  // RUNTIME_NETWORK.
  const Status statuses[] = {
      {503, R"({"error_code":"UNAVAILABLE_MAINTENANCE","message":"Later","request_id":"r1"})",
       "UNAVAILABLE_MAINTENANCE"},
      {413, R"({"error_code":"X","message":"y"})", "VALIDATION_BODY_TOO_LARGE"},
      {500, "not json", "RUNTIME_NETWORK"},
  };
  for (const Status& s : statuses) {
    // Cleared in each round, so the count of 1 at the end stands for this status alone and shows
    // that there was no second attempt.
    nas.server().clearRequests();
    fakes::Fault fault;
    fault.status = s.status;
    fault.body = s.body;
    nas.server().setFault("POST", "/api/v1/phone-backups/pb-1/record", fault);
    try {
      // record asks for plain bytes and ignores its answer, so this also shows that error bodies
      // are still read for such calls.
      run(repository->record(QStringLiteral("pb-1"), {}));
      ADD_FAILURE() << s.status << " went through";
    } catch (const ApiException& e) {
      EXPECT_EQ(e.code(), QString::fromLatin1(s.code)) << s.status;
    }
    EXPECT_EQ(nas.server().requestCount("POST", "/api/v1/phone-backups/pb-1/record"), 1) << s.status;
  }
  nas.server().clearFaults();

  // Nothing answers there; and no client at all.
  auto closed = test::nasTestClient("http://127.0.0.1:" + std::to_string(fakes::closedLoopbackPort()), "t", timers);
  try {
    // The temporary repository lives until the end of the full expression, so the task has to
    // finish inside run; it must not be kept and awaited later.
    run(PhoneBackupRepository(closed).list());
    ADD_FAILURE() << "a closed port answered";
  } catch (const ApiException& e) {
    EXPECT_EQ(e.code(), QStringLiteral("RUNTIME_NETWORK"));
  }
  closed->close();
  closed.reset();
  try {
    // An empty weak pointer locks to null exactly like an expired one, so the call fails before
    // any exchange.
    run(PhoneBackupRepository(std::weak_ptr<HttpClient>()).list());
    ADD_FAILURE() << "no client answered";
  } catch (const ApiException& e) {
    EXPECT_EQ(e.code(), QStringLiteral("RUNTIME_NOT_CONNECTED"));
  }
}

// The module's repository follows the active NAS's client; a call begun on the old
// client ends there.
TEST(PhoneBackupRepositoryModule, ANewRepositoryPerClientAndOldCallsFinishOnTheOld) {
  test::VirtualTimerSource timers;
  fakes::FakeNas first;
  fakes::FakeNas second;
  // The module's mainClient callback reads this by reference, so it is declared before the module
  // and assigning to it is what switches the active NAS.
  std::shared_ptr<HttpClient> current;
  std::vector<std::shared_ptr<HttpClient>> clients;
  for (fakes::FakeNas* nas : {&first, &second}) {
    fakes::installPhoneBackupRoutes(*nas);
    const std::string user = nas->addUser("o@example.test").id;
    clients.push_back(test::nasTestClient(nas->baseUrl(), nas->signIn(user).accessToken, timers));
    std::lock_guard lock(fakes::phoneBackups(*nas).mutex);
    fakes::PhoneBackupJob job;
    job.record = fakes::phoneBackupRecord("pb-1", user);
    // Both fakes hold a record with the same id; only the phone name tells which of them answered.
    job.record["phone_name"] = nas == &first ? "first" : "second";
    fakes::phoneBackups(*nas).jobs.push_back(job);
  }
  current = clients[0];
  PhoneBackupModule module(PhoneBackupDeps{.storage = std::make_shared<MemorySecureStorage>(),
                                           .applicationSupportDir = [] { return QString(); },
                                           .photoLibrary = nullptr,
                                           .mainClient = [&current] { return current; },
                                           .timers = &timers,
                                           .folderSource = nullptr});
  const std::shared_ptr<PhoneBackupRepository> old = module.phoneBackupRepository();
  // While the client stays the same, the module hands out the same repository.
  EXPECT_EQ(module.phoneBackupRepository(), old);

  fakes::Fault hold;
  // A held request is received but not answered until release, which gives the test time to switch
  // clients in the middle of a call.
  hold.hold = true;
  first.server().setFault("GET", "/api/v1/phone-backups/pb-1", hold);
  // A QCoro task starts running when it is called, not when it is awaited, so the request is
  // already on its way. The wait below lets it reach the fake before anything is switched.
  QCoro::Task<PhoneBackup> pending = old->get(QStringLiteral("pb-1"));
  ASSERT_TRUE(test::waitUntil([&] { return first.server().heldCount("GET", "/api/v1/phone-backups/pb-1") == 1; }));

  // current has to move on as well, since it is the other strong pointer the test has to the old
  // client.
  current = clients[1];
  clients[0].reset();  // the graph drops the old client: only the call keeps it
  const std::shared_ptr<PhoneBackupRepository> fresh = module.phoneBackupRepository();
  EXPECT_NE(fresh, old);
  EXPECT_EQ(test::runTaskVirtual(fresh->get(QStringLiteral("pb-1")), timers).phoneName, QStringLiteral("second"));

  // Released only after the new repository has answered, so both calls overlap.
  first.server().release("GET", "/api/v1/phone-backups/pb-1");
  EXPECT_EQ(test::runTaskVirtual(std::move(pending), timers).phoneName, QStringLiteral("first"));
  // With the call done nothing keeps the old client.
  test::drainEvents();
  // client() returns the weak pointer, so looking at it does not prolong the client's life.
  EXPECT_TRUE(old->client().expired());
  // The old repository does not move over to the new client; its later calls fail.
  EXPECT_THROW(test::runTaskVirtual(old->list(), timers), ApiException);
  clients[1]->close();
  current.reset();
}

// create is one call: a client replaced after its first POST still takes the rest.
TEST(PhoneBackupRepositoryModule, ACreateBegunOnTheOldClientPostsEverySourceThere) {
  test::VirtualTimerSource timers;
  fakes::FakeNas nas;
  fakes::installPhoneBackupRoutes(nas);
  const std::string user = nas.addUser("o@example.test").id;
  std::shared_ptr<HttpClient> client = test::nasTestClient(nas.baseUrl(), nas.signIn(user).accessToken, timers);
  const auto repository = std::make_shared<PhoneBackupRepository>(client);
  fakes::Fault hold;
  hold.hold = true;
  // Holds only the first POST. The second is answered at once, so a single release is enough.
  hold.times = 1;
  nas.server().setFault("POST", "/api/v1/phone-backups", hold);
  BackupDraft draft;
  draft.sources = {albumSource("a-1", "Camera"), albumSource("a-2", "Trips")};
  draft.driveId = QStringLiteral("drive-1");
  draft.destinationFolderId = QStringLiteral("folder-1");
  QCoro::Task<QList<PhoneBackup>> pending = repository->create(draft, QStringLiteral("ThinkPad"));
  ASSERT_TRUE(test::waitUntil([&] { return nas.server().heldCount("POST", "/api/v1/phone-backups") == 1; }));

  // Taken before the reset, so the test can ask at the end whether the client is gone without
  // keeping it alive itself.
  const std::weak_ptr<HttpClient> old = client;
  client.reset();  // the graph drops it: only the call keeps it
  nas.server().release("POST", "/api/v1/phone-backups");
  const QList<PhoneBackup> created = test::runTaskVirtual(std::move(pending), timers);
  ASSERT_EQ(created.size(), 2);
  EXPECT_EQ(created[1].source.sourceId, QStringLiteral("a-2"));
  // One POST for each source, so the held request was not sent a second time after its release.
  EXPECT_EQ(nas.server().requestCount("POST", "/api/v1/phone-backups"), 2);
  test::drainEvents();
  EXPECT_TRUE(old.expired());
}
}  // namespace
}  // namespace lk
