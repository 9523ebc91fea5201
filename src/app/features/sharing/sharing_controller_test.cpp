/*
 * Runs a SharingController against a fake NAS, with a session flag the tests can flip and a
 * virtual clock. A test gets its controller from make(), which waits for the first load, then
 * drives the controller's tasks to their end with run() and compares the state. fail() plants a
 * refusal for a single request, so repeating the same call shows the recovery. Where joining,
 * paging or locking matters, the tests also look at the requests the fake has logged, because the
 * state alone would not show the difference.
 */
#include <gtest/gtest.h>

#include <QSet>

#include <functional>
#include <memory>
#include <string>

#include "core/api/api_exception.h"
#include "fakes/fake_nas.h"
#include "fakes/sharing_routes.h"
#include "features/sharing/sharing_controller.h"
#include "features/sharing/sharing_repository.h"
#include "support/nas_test_client.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"

namespace lk {
namespace {

namespace fk = fakes;

// The session as the controller sees it: a flag and the watchers of its changes.
struct FakeSession {
  bool unlocked = false;
  // Filled in by watchUnlocked, so it is empty until make() has run; a test may set the flag
  // directly before that.
  std::function<void()> changed;
  void set(bool value) {
    unlocked = value;
    // Called after the flag is stored, because the controller reads the flag again from inside
    // this callback.
    if (changed) changed();
  }
};

// A named coroutine with parameters by value, called from a plain lambda: a lambda that was itself
// a coroutine would lose its captures with the lambda object. SEALED becomes plain-SEALED, so a
// test can tell a name that was read from the stored one.
QCoro::Task<std::optional<QString>> unsealedName(std::shared_ptr<FakeSession> session, QString sealed) {
  if (!session->unlocked) co_return std::nullopt;
  co_return QStringLiteral("plain-") + sealed;
}

QCoro::Task<std::optional<QString>> noReplacement() { co_return std::nullopt; }

// Joins the text without escaping, so code and message must not contain quotes or backslashes.
// INTERNAL and boom give {"error_code":"INTERNAL","message":"boom"}.
std::string refusal(const std::string& code, const std::string& message) {
  return R"({"error_code":")" + code + R"(","message":")" + message + R"("})";
}

class SharingControllerTest : public ::testing::Test {
public:
  void SetUp() override {
    fk::installSharingRoutes(nas_);
    me_ = nas_.addUser("me@example.test", "Me Myself", "owner").id;
    mia_ = nas_.addUser("mia@example.test", "Mia", "member").id;
    // Requests are made as me_; mia_ exists as the other member for folder shares.
    client_ = test::nasTestClient(nas_.baseUrl(), nas_.signIn(me_).accessToken, timers_);
  }
  void TearDown() override {
    // The controller goes first and the loop is drained before the client closes, so whatever its
    // end leaves in the event queue still finds the client open.
    controller_.reset();
    test::drainEvents();
    if (client_) client_->close();
  }

  // Makes the controller and lets its first load end.
  SharingController& make() {
    SharingController::Deps deps;
    // Reads repo_ at the time of the call, in the way the controller asks for its repository anew
    // for each operation.
    deps.repository = [this] { return repo_; };
    deps.timers = &timers_;
    // The lambdas below copy this local pointer and so share ownership of the session, instead of
    // reaching it through the fixture.
    std::shared_ptr<FakeSession> session = session_;
    deps.unlocked = [session] { return session->unlocked; };
    deps.watchUnlocked = [session](QObject*, std::function<void()> changed) { session->changed = std::move(changed); };
    deps.unsealedTrashName = [session](std::optional<QByteArray>, std::optional<QString>, QString sealed) {
      return unsealedName(session, std::move(sealed));
    };
    deps.restoreSealedName = [](std::optional<QByteArray>, std::optional<QString>, QString) { return noReplacement(); };
    deps.fileErrorMessage = [](std::exception_ptr) { return QStringLiteral("decrypt failed"); };
    controller_ = std::make_unique<SharingController>(std::move(deps));
    // isLoading starts out true and the first load clears it on success and on failure, so this
    // wait covers both.
    test::waitUntil([this] { return !controller_->state().isLoading; });
    return *controller_;
  }

  template <typename T>
  auto run(QCoro::Task<T> task) {
    // Hands back the task's result and lets its exception out, which EXPECT_ANY_THROW relies on
    // further down.
    return test::runTaskVirtual(std::move(task), timers_);
  }

  fk::SharingState& fake() { return fk::sharingState(nas_); }
  // The path can be a route pattern such as /api/v1/shares/{id} or a concrete one such as
  // /api/v1/trash/t1/restore, which limits the refusal to one row.
  void fail(const std::string& method, const std::string& path, int status, const std::string& code,
            const std::string& message) {
    fk::Fault fault;
    fault.status = status;
    fault.body = refusal(code, message);
    // Used up by one matching request; the next one gets the fake's normal answer.
    fault.times = 1;
    nas_.server().setFault(method, path, fault);
  }
  // Appends in the given order, which is also the order in which the tests expect the NAS to list
  // the rows.
  void putTrash(std::initializer_list<nlohmann::json> rows) {
    std::lock_guard lock(fake().mutex);
    for (const auto& row : rows) fake().trash.push_back(row);
  }
  std::vector<std::string> restoredIds() {
    // The mutex guards the fake's lists, so test code takes it here as well as when it writes
    // them.
    std::lock_guard lock(fake().mutex);
    std::vector<std::string> ids;
    for (const auto& [id, body] : fake().restores) ids.push_back(id);
    return ids;
  }

  test::VirtualTimerSource timers_;
  fk::FakeNas nas_;
  std::string me_;
  std::string mia_;
  std::shared_ptr<HttpClient> client_;
  // Both lambdas read the members when called, so the repository can be made here although SetUp
  // creates the client later.
  std::shared_ptr<SharingRepository> repo_ =
      std::make_shared<SharingRepository>([this] { return client_; }, [this] { return timers_.now(); });
  std::shared_ptr<FakeSession> session_ = std::make_shared<FakeSession>();
  // Declared last, so even without the reset in TearDown it would be destroyed before the members
  // it uses.
  std::unique_ptr<SharingController> controller_;
};

// The session starts locked, so the lookup answers none and the encrypted row gets the fixed text.
// The plain row beside it shows that names and paths of unencrypted rows are left alone.
TEST_F(SharingControllerTest, FirstLoadReadsAllThreeListsAndHidesEncryptedNamesWhileLocked) {
  fk::addPublicShare(nas_, {.ownerId = me_, .fileId = "f1", .fileName = "a.txt"});
  putTrash({{{"id", "t1"}, {"file_id", "x"}, {"name", "plain.txt"}, {"original_path", "/docs/plain.txt"}},
            {{"id", "t2"},
             {"file_id", "y"},
             {"name", "SEALED"},
             {"storage_kind", "e2ee"},
             {"original_path", "/vault/SEALED"}}});
  SharingController& c = make();
  const SharingState& s = c.state();
  EXPECT_FALSE(s.error);
  ASSERT_EQ(s.publicShares.size(), 1);
  EXPECT_EQ(s.publicShares[0].fileId, QStringLiteral("f1"));
  ASSERT_EQ(s.trashItems.size(), 2);
  EXPECT_EQ(s.trashItems[0].name, QStringLiteral("plain.txt"));
  EXPECT_EQ(s.trashItems[0].originalPath, QStringLiteral("/docs/plain.txt"));
  EXPECT_EQ(s.trashItems[1].name, QStringLiteral("Encrypted item"));
  // The stored name has to survive the hiding, since a later restore needs it.
  EXPECT_EQ(s.trashItems[1].sealedName, QStringLiteral("SEALED"));
  EXPECT_EQ(s.trashItems[1].originalPath, QString());
}

TEST_F(SharingControllerTest, LockHidesNamesAtOnceAndUnlockReloadsThem) {
  session_->unlocked = true;
  putTrash({{{"id", "t2"}, {"file_id", "y"}, {"name", "SEALED"}, {"storage_kind", "e2ee"}}});
  SharingController& c = make();
  ASSERT_EQ(c.state().trashItems.size(), 1);
  EXPECT_EQ(c.state().trashItems[0].name, QStringLiteral("plain-SEALED"));

  // Counted after the first load, so the comparisons below see only what locking and unlocking
  // send.
  const int before = nas_.server().requestCount("GET", "/api/v1/trash");
  session_->set(false);  // no turn of the loop: the rename is immediate
  EXPECT_EQ(c.state().trashItems[0].name, QStringLiteral("Encrypted item"));
  EXPECT_EQ(c.state().trashItems[0].sealedName, QStringLiteral("SEALED"));
  // Locking must not depend on the network: the names are hidden without a new read of the trash.
  EXPECT_EQ(nas_.server().requestCount("GET", "/api/v1/trash"), before);

  session_->set(true);
  ASSERT_TRUE(test::waitUntil([&] { return c.state().trashItems.value(0).name == QStringLiteral("plain-SEALED"); }));
  // Exactly one more read: the unlock starts one load, and the names come from its rows.
  EXPECT_EQ(nas_.server().requestCount("GET", "/api/v1/trash"), before + 1);
}

TEST_F(SharingControllerTest, FailedLoadKeepsTheListsAndRetryClearsTheError) {
  fk::addPublicShare(nas_, {.ownerId = me_, .fileId = "f1"});
  SharingController& c = make();
  ASSERT_EQ(c.state().publicShares.size(), 1);
  // Only one of the three reads fails, yet the whole load counts as failed and none of its lists
  // are published.
  fail("GET", "/api/v1/shares/shared-with-me", 500, "INTERNAL", "boom");
  run(c.reload());
  // The fixed text is shown instead of the NAS's own message, boom.
  EXPECT_EQ(c.state().error, QStringLiteral("Could not load sharing. Check your connection and try again."));
  EXPECT_EQ(c.state().publicShares.size(), 1);
  EXPECT_FALSE(c.state().isLoading);
  run(c.retry());
  EXPECT_FALSE(c.state().error);
}

TEST_F(SharingControllerTest, ReloadJoinsTheRunningOneButRetryDoesNot) {
  SharingController& c = make();
  const int before = nas_.server().requestCount("GET", "/api/v1/shares");
  // Both tasks are made before either is awaited to its end; with the first one finished, the
  // second would start a load of its own.
  auto first = c.reload();
  auto second = c.reload();
  run(std::move(first));
  run(std::move(second));
  EXPECT_EQ(nas_.server().requestCount("GET", "/api/v1/shares"), before + 1);
  auto third = c.reload();
  auto retried = c.retry();
  run(std::move(third));
  run(std::move(retried));
  // One request from the joined pair, one from the third reload and one from the retry, which does
  // not join it.
  EXPECT_EQ(nas_.server().requestCount("GET", "/api/v1/shares"), before + 3);
}

TEST_F(SharingControllerTest, LocalIdsShareOneCounterAcrossKinds) {
  SharingController& c = make();
  QStringList seen;
  // Collects ids at each change because a refused row is gone again by the time the call returns;
  // the final state alone would not show new-2 and new-3.
  QObject::connect(&c, &SharingController::stateChanged, [&] {
    for (const auto& link : c.state().publicShares) seen.append(link.id);
    for (const auto& share : c.state().userShares) seen.append(share.id);
    for (const auto& row : c.state().trashItems) seen.append(row.id);
  });
  c.moveToTrash(QStringLiteral("f9"), QStringLiteral("gone.txt"), EntryType::file, false, QStringLiteral("/gone.txt"),
                12);
  fail("POST", "/api/v1/shares", 403, "PERMISSION_DENIED", "no");
  PublicShareRequest request;
  request.fileId = QStringLiteral("f1");
  run(c.createPublicShare(request, false));
  fail("POST", "/api/v1/shares/user", 403, "PERMISSION_DENIED", "no");
  run(c.createUserShare(QStringLiteral("d1"), QStringLiteral("Docs"), UserSharePermission::view,
                        NasUser{QString::fromStdString(mia_), QStringLiteral("Mia")}));
  EXPECT_TRUE(seen.contains(QStringLiteral("new-1")));
  EXPECT_TRUE(seen.contains(QStringLiteral("new-2")));
  EXPECT_TRUE(seen.contains(QStringLiteral("new-3")));
  // The refusals put back only the list they had changed, so the trash row stays.
  EXPECT_EQ(c.state().trashItems.value(0).id, QStringLiteral("new-1"));
}

TEST_F(SharingControllerTest, AnUnreadableUserShareAnswerTakesTheShownRowBack) {
  SharingController& c = make();
  run(c.reload());
  const qsizetype before = c.state().userShares.size();
  fk::Fault fault;
  fault.status = 200;
  // A success status with a JSON array for a body. This is no refusal, so the controller takes its
  // rethrowing path and not the one that sets a message.
  fault.body = "[1]";
  fault.times = 1;
  nas_.server().setFault("POST", "/api/v1/shares/user", fault);
  EXPECT_ANY_THROW(run(c.createUserShare(QStringLiteral("d1"), QStringLiteral("Docs"), UserSharePermission::view,
                                         NasUser{QString::fromStdString(mia_), QStringLiteral("Mia")})));
  EXPECT_EQ(c.state().userShares.size(), before);
  // The exception is the only report of this failure; the state gets no message besides.
  EXPECT_FALSE(c.state().error.has_value());
}

TEST_F(SharingControllerTest, LocalTrashRowExpiresInThirtyDaysWithNothingElseSet) {
  SharingController& c = make();
  c.moveToTrash(QStringLiteral("f9"), QStringLiteral("gone.txt"), EntryType::folder, true, QStringLiteral("/a/gone"),
                99);
  // value(0) returns a copy whose life the reference extends, so row stays valid after the list
  // changes.
  const TrashItem& row = c.state().trashItems.value(0);
  EXPECT_EQ(row.fileId, QStringLiteral("f9"));
  EXPECT_EQ(row.type, EntryType::folder);
  EXPECT_TRUE(row.isEncrypted);
  EXPECT_EQ(row.originalPath, QStringLiteral("/a/gone"));
  EXPECT_EQ(row.sizeBytes, 99);
  ASSERT_TRUE(row.expiresAt);
  // 30 days of 86,400 seconds are 2,592,000 seconds, here in microseconds.
  EXPECT_EQ(row.expiresAt->micros - row.deletedAt.micros, 2'592'000LL * 1'000'000);
  EXPECT_EQ(row.deletedAt.micros, CardTime(timers_.now()).micros);
  // These three come only with rows from the NAS, so a local row must leave them unset even when
  // it is encrypted.
  EXPECT_FALSE(row.originalParentId);
  EXPECT_FALSE(row.e2eeMeta);
  EXPECT_FALSE(row.sealedName);
  EXPECT_EQ(row.daysUntilPermanent(CardTime(timers_.now())), 30);

  // Found by its file id f9; the row's own id is a local one.
  c.discardLocalTrash({QStringLiteral("f9")});
  EXPECT_TRUE(c.state().trashItems.isEmpty());
}

TEST_F(SharingControllerTest, RefusedCreateLeavesTheLinksAsTheyWereAndSuccessAnswersTheNewLink) {
  fk::addPublicShare(nas_, {.ownerId = me_, .fileId = "f1", .fileName = "old.txt"});
  SharingController& c = make();
  // A copy for the comparison after the refusal: the list must come back equal in all its fields,
  // not just in length.
  const QList<PublicShareLink> before = c.state().publicShares;
  fail("POST", "/api/v1/shares", 403, "PERMISSION_DENIED", "You may not share this");
  PublicShareRequest request;
  request.fileId = QStringLiteral("f1");
  request.fileName = QStringLiteral("old.txt");
  request.password = QStringLiteral("pw");
  const std::optional<PublicShareLink> refused = run(c.createPublicShare(request, true));
  EXPECT_FALSE(refused);
  EXPECT_EQ(c.state().publicShares, before);
  EXPECT_EQ(c.state().error, QStringLiteral("You may not share this"));

  // The older link of the same file stays second; the answer is the new one.
  const std::optional<PublicShareLink> made = run(c.createPublicShare(request, true));
  ASSERT_TRUE(made);
  EXPECT_FALSE(c.state().error);  // a success clears the earlier error
  ASSERT_EQ(c.state().publicShares.size(), 2);
  // The NAS's link has taken the place of the local row at the front, so the state and the
  // returned link are equal.
  EXPECT_EQ(c.state().publicShares[0], *made);
  EXPECT_TRUE(made->hasPassword);
  EXPECT_NE(made->token, before[0].token);
  // The local id must not outlive the answer, since later calls such as a revoke send the id to
  // the NAS.
  EXPECT_FALSE(made->id.startsWith(QStringLiteral("new-")));
}

TEST_F(SharingControllerTest, PlaceholderTokensAreSixteenLowerCaseLettersAndDigits) {
  const QRegularExpression form(QStringLiteral("^[a-z0-9]{16}$"));
  QSet<QString> tokens;
  for (int i = 0; i < 50; ++i) {
    const QString token = SharingController::placeholderToken();
    EXPECT_TRUE(form.match(token).hasMatch()) << token.toStdString();
    tokens.insert(token);
  }
  // With 36 to the power of 16 possible tokens a repeat among 50 is practically ruled out; the
  // bound leaves room and still catches a generator that keeps repeating itself.
  EXPECT_GT(tokens.size(), 45);
}

TEST_F(SharingControllerTest, RefusedRevokesPutTheListsBack) {
  fk::addPublicShare(nas_, {.id = "L1", .ownerId = me_, .fileId = "f1"});
  {
    std::lock_guard lock(fake().mutex);
    fake().userShares.push_back(
        {.id = "U1", .folderId = "d1", .fileName = "Docs", .sharedWith = mia_, .sharedBy = me_});
  }
  SharingController& c = make();
  fail("DELETE", "/api/v1/shares/{id}", 403, "PERMISSION_DENIED", "Not yours");
  run(c.revokePublicShare(QStringLiteral("L1")));
  ASSERT_EQ(c.state().publicShares.size(), 1);
  // The row was marked at once and must be unmarked again by the refusal.
  EXPECT_FALSE(c.state().publicShares[0].revoked);
  EXPECT_EQ(c.state().error, QStringLiteral("Not yours"));

  run(c.revokePublicShare(QStringLiteral("L1")));
  ASSERT_EQ(c.state().publicShares.size(), 1);  // it stays, marked
  EXPECT_TRUE(c.state().publicShares[0].revoked);
  // The earlier message goes with the optimistic change, which carries no error.
  EXPECT_FALSE(c.state().error);

  fail("DELETE", "/api/v1/shares/user/{id}", 403, "PERMISSION_DENIED", "Still shared");
  run(c.revokeUserShare(QStringLiteral("U1")));
  EXPECT_EQ(c.state().userShares.size(), 1);
  EXPECT_EQ(c.state().error, QStringLiteral("Still shared"));
  run(c.revokeUserShare(QStringLiteral("U1")));
  // Unlike the link above, a revoked folder share leaves the list.
  EXPECT_TRUE(c.state().userShares.isEmpty());
}

TEST_F(SharingControllerTest, RestoreOfAnUnknownRowChangesNothing) {
  putTrash({{{"id", "t1"}, {"file_id", "x"}, {"name", "a"}}});
  SharingController& c = make();
  // Plants a message first, because a change without an error would clear it; its survival shows
  // that the unknown id caused no change at all.
  fail("POST", "/api/v1/shares", 403, "PERMISSION_DENIED", "kept error");
  PublicShareRequest request;
  request.fileId = QStringLiteral("f1");
  run(c.createPublicShare(request, false));
  const SharingState before = c.state();
  const std::optional<TrashItem> none = run(c.restoreFromTrash(QStringLiteral("nope")));
  EXPECT_FALSE(none);
  EXPECT_EQ(c.state(), before);
  EXPECT_EQ(c.state().error, QStringLiteral("kept error"));
}

TEST_F(SharingControllerTest, RestoreFailuresPutTheRowBackWithTheirTexts) {
  struct Case {
    std::string code;
    std::string message;
    QString shown;
  };
  // The first code gets the controller's own text, while the other shows the message of the NAS
  // unchanged.
  const Case cases[] = {
      {"E2EE_PARENT_GONE", "gone",
       QStringLiteral("This item's encrypted folder was permanently deleted, so it can't be restored.")},
      {"NOT_FOUND_TRASH_ITEM", "No such item", QStringLiteral("No such item")},
  };
  putTrash({{{"id", "t1"}, {"file_id", "x"}, {"name", "a"}}});
  SharingController& c = make();
  for (const Case& row : cases) {
    fail("POST", "/api/v1/trash/{id}/restore", 409, row.code, row.message);
    const std::optional<TrashItem> none = run(c.restoreFromTrash(QStringLiteral("t1")));
    EXPECT_FALSE(none) << row.code;
    // The row is back after each refusal, which also lets the next round restore the same id.
    EXPECT_EQ(c.state().trashItems.size(), 1) << row.code;
    EXPECT_EQ(c.state().error, row.shown) << row.code;
  }
  // No refusal is planted for this call, so the same row now goes through and the message of the
  // last round is cleared.
  const std::optional<TrashItem> restored = run(c.restoreFromTrash(QStringLiteral("t1")));
  ASSERT_TRUE(restored);
  EXPECT_EQ(restored->id, QStringLiteral("t1"));
  EXPECT_TRUE(c.state().trashItems.isEmpty());
  EXPECT_FALSE(c.state().error);
}

TEST_F(SharingControllerTest, RestoreDeletedPagesThroughTheWholeTrashForAMissingFile) {
  {
    std::lock_guard lock(fake().mutex);
    for (int i = 0; i < 450; ++i)
      fake().trash.push_back({{"id", "t" + std::to_string(i)}, {"file_id", "f" + std::to_string(i)}, {"name", "n"}});
  }
  SharingController& c = make();
  // The first load has read the trash too; without this its request would head the list compared
  // below.
  nas_.server().clearRequests();
  // f420 is on the third page and missing is nowhere, so the search has to go on until a page
  // comes back empty.
  const bool all = run(c.restoreDeleted({QStringLiteral("f420"), QStringLiteral("missing"), QStringLiteral("f3")}));
  EXPECT_FALSE(all);
  std::vector<std::string> targets;
  for (const auto& request : nas_.server().requests("GET", "/api/v1/trash")) targets.push_back(request.target);
  // The third page holds only 50 rows, so the next offset is 450 and not 600. A short page does
  // not end the search; the empty one at 450 does.
  const std::vector<std::string> expected = {
      "/api/v1/trash?limit=200",
      "/api/v1/trash?limit=200&offset=200",
      "/api/v1/trash?limit=200&offset=400",
      "/api/v1/trash?limit=200&offset=450",
      "/api/v1/trash",  // the whole trash again
  };
  EXPECT_EQ(targets, expected);
  // f420 was asked for first, but f3 stands earlier in the trash and is restored first.
  EXPECT_EQ(restoredIds(), (std::vector<std::string>{"t3", "t420"}));  // in the order found
  // 450 rows less the two restored, as read again from the NAS.
  EXPECT_EQ(c.state().trashItems.size(), 448);
}

TEST_F(SharingControllerTest, RestoreDeletedTakesTheFirstRowOfAFile) {
  // Two rows for one file: only the one listed first may be restored, and the other must stay in
  // the trash.
  putTrash({{{"id", "older"}, {"file_id", "f1"}, {"name", "a"}}, {{"id", "newer"}, {"file_id", "f1"}, {"name", "a"}}});
  SharingController& c = make();
  const bool all = run(c.restoreDeleted({QStringLiteral("f1")}));
  EXPECT_TRUE(all);
  EXPECT_EQ(restoredIds(), std::vector<std::string>{"older"});
  ASSERT_EQ(c.state().trashItems.size(), 1);
  EXPECT_EQ(c.state().trashItems[0].id, QStringLiteral("newer"));
}

TEST_F(SharingControllerTest, RestoreDeletedGoesOnAfterOneRowFails) {
  putTrash({{{"id", "t1"}, {"file_id", "f1"}, {"name", "a"}}, {{"id", "t2"}, {"file_id", "f2"}, {"name", "b"}}});
  SharingController& c = make();
  // The concrete path makes only t1 fail; t2 is still tried afterwards.
  fail("POST", "/api/v1/trash/t1/restore", 500, "INTERNAL", "boom");
  const bool all = run(c.restoreDeleted({QStringLiteral("f1"), QStringLiteral("f2")}));
  EXPECT_FALSE(all);
  EXPECT_EQ(restoredIds(), std::vector<std::string>{"t2"});
  ASSERT_EQ(c.state().trashItems.size(), 1);
  // The failed row is still in the trash of the NAS, so the final read shows it again.
  EXPECT_EQ(c.state().trashItems[0].id, QStringLiteral("t1"));
}

TEST_F(SharingControllerTest, RefusedEmptyShowsTheTrashAsTheNasHasIt) {
  putTrash({{{"id", "t1"}, {"file_id", "f1"}, {"name", "a"}}, {{"id", "t2"}, {"file_id", "f2"}, {"name", "b"}}});
  SharingController& c = make();
  {
    // The NAS dropped one row before it refused.
    std::lock_guard lock(fake().mutex);
    // Done after the first load, so the controller still shows two rows while the NAS has one;
    // only a new read can bring the list down to t1.
    fake().trash.pop_back();
  }
  fail("DELETE", "/api/v1/trash", 409, "CONFLICT_BUSY", "Trash is busy");
  run(c.emptyTrash());
  ASSERT_EQ(c.state().trashItems.size(), 1);
  EXPECT_EQ(c.state().trashItems[0].id, QStringLiteral("t1"));
  EXPECT_EQ(c.state().error, QStringLiteral("Trash is busy"));

  fail("DELETE", "/api/v1/trash", 409, "CONFLICT_BUSY", "Trash is busy");
  // Now the read after the refusal fails as well, so the controller falls back on the rows it had
  // before emptying.
  fail("GET", "/api/v1/trash", 500, "INTERNAL", "down");
  // Gives the list a row that the NAS does not have, so two rows at the end prove that they came
  // from the controller's memory.
  c.moveToTrash(QStringLiteral("f7"), QStringLiteral("x"), EntryType::file, false, QString(), 1);
  run(c.emptyTrash());
  EXPECT_EQ(c.state().trashItems.size(), 2);  // the rows as they were
  // The message of the refused delete wins over down, the failure of the read that followed.
  EXPECT_EQ(c.state().error, QStringLiteral("Trash is busy"));

  run(c.emptyTrash());
  EXPECT_TRUE(c.state().trashItems.isEmpty());
  EXPECT_FALSE(c.state().error);
}

TEST_F(SharingControllerTest, ALoadThatAnswersAfterTheControllerWentTouchesNothing) {
  // Lets the first load finish before the hold is planted, so the held request belongs to the
  // reload.
  make();
  fk::Fault hold;
  hold.hold = true;
  hold.times = 1;
  nas_.server().setFault("GET", "/api/v1/trash", hold);
  controller_->requestReload();
  // Waits until the request has arrived at the fake, so the controller is destroyed in the middle
  // of a load and not before it.
  ASSERT_TRUE(test::waitUntil([&] { return nas_.server().heldCount("GET", "/api/v1/trash") == 1; }));
  controller_.reset();
  nas_.server().release("GET", "/api/v1/trash");
  // Lets the late answer be delivered. The test passes if nothing here reaches for the destroyed
  // controller, so there is no value to compare.
  test::drainEvents();
  SUCCEED();
}

}  // namespace
}  // namespace lk
