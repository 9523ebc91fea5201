/*
 * Drives the queue against a fake repository that records calls and fails at scripted positions.
 * Most cases add changes, run a replay and then compare three outcomes: what was sent, what
 * reached the rejection handler and what is still queued. Replays start either through
 * reconnect(), which feeds an offline and then a LAN state, or through processQueue() directly,
 * where a raised error reaches the test. Virtual timers supply the time used in ids, and changing
 * the fixture's owner imitates a switch of NAS or user.
 */
#include "core/network/offline_queue.h"

#include <gtest/gtest.h>

#include "core/api/api_exception.h"
#include "core/bugreport/bug_report_test_log.h"
#include "support/test_support.h"

namespace lk {
namespace {

// Records every call; a call fails with the error scripted for its position.
class FakeOps : public OfflineFileOps {
public:
  QStringList calls;
  std::map<int, std::exception_ptr> failAt;  // index of the call -> failure

  QCoro::Task<void> deleteFiles(QStringList ids) override { co_await record("delete " + ids.join(',')); }
  QCoro::Task<void> rename(QString id, QString name, qint64 version) override {
    co_await record(QString("rename %1 %2 %3").arg(id, name).arg(version));
  }
  QCoro::Task<void> createFolder(QString parentId, QString name) override {
    co_await record("mkdir " + parentId + " " + name);
  }
  QCoro::Task<void> move(QStringList ids, QString destId) override {
    co_await record("move " + ids.join(',') + " " + destId);
  }
  QCoro::Task<void> copy(QStringList ids, QString destId) override {
    co_await record("copy " + ids.join(',') + " " + destId);
  }

private:
  // The index counts calls over the life of the fake, not per replay. The hook runs after the call
  // is recorded and before its scripted failure, so a test can change the queue while that change
  // is in flight.
  QCoro::Task<void> record(QString call) {
    const int index = static_cast<int>(calls.size());
    calls << call;
    if (onCall) onCall(index);
    auto it = failAt.find(index);
    if (it != failAt.end()) std::rethrow_exception(it->second);
    co_return;
  }

public:
  std::function<void(int)> onCall;
};

NasConnectionState state(ConnTransport t) {
  NasConnectionState s;
  s.transport = t;
  s.baseUrl = t == ConnTransport::offline ? QString() : QString("http://127.0.0.1:7070");
  return s;
}

// The queue's callbacks read ops and owner at each use, so a test can reassign owner between two
// add() calls. Both are declared before the queue and so outlive it.
struct OfflineQueueTest : ::testing::Test {
  test::VirtualTimerSource timers;
  FakeOps ops;
  OfflineQueue::Owner owner{"nas-1", "user-1"};
  OfflineQueue queue{timers, [this] { return &ops; }, [this] { return owner; }};
  QList<RejectedMutation> rejected;
  int handlerCalls = 0;

  void SetUp() override {
    queue.setRejectionHandler([this](const QList<RejectedMutation>& r) {
      ++handlerCalls;
      rejected = r;
    });
  }
  // Sets the offline state first, because only leaving it starts a replay, then waits until that
  // replay has finished.
  void reconnect() {
    queue.onConnectionState(state(ConnTransport::offline));
    queue.onConnectionState(state(ConnTransport::lan));
    test::runTask(queue.replayInProgress());
  }
};

// Virtual time stands still between the two calls, so only the counter tells the ids apart.
TEST_F(OfflineQueueTest, IdsCarryTheTimeAndACounter) {
  const QString a = queue.add(MutationType::delete_, {{"ids", QStringList{"f1"}}});
  const QString b = queue.add(MutationType::delete_, {{"ids", QStringList{"f2"}}});
  const QString ms = QString::number(timers.nowMsSinceEpoch());
  EXPECT_EQ(a, ms + "-1");
  EXPECT_EQ(b, ms + "-2");
  EXPECT_EQ(queue.length(), 2);
}

TEST_F(OfflineQueueTest, OnlyAMoveFromOfflineStartsAReplay) {
  // The extra "label" key must not disturb the replay, which reads just the parent and the name.
  queue.add(MutationType::mkdir, {{"parentId", "root"}, {"name", "New"}, {"label", "New"}});
  queue.onConnectionState(state(ConnTransport::lan));  // first state seen: no earlier state
  queue.onConnectionState(state(ConnTransport::cloudflare));
  test::drainEvents();
  EXPECT_TRUE(ops.calls.isEmpty());
  reconnect();
  EXPECT_EQ(ops.calls, QStringList{"mkdir root New"});
  EXPECT_EQ(queue.length(), 0);
}

// Four changes meet four fates: the first succeeds, the second is refused, the third fails in
// passing and the fourth still runs after both failures.
TEST_F(OfflineQueueTest, ReplaysInOrderAndSortsFailures) {
  queue.add(MutationType::rename, {{"id", "f1"}, {"name", "a.txt"}, {"version", 3}});
  const QString refused = queue.add(MutationType::rename, {{"id", "f2"}, {"name", "b.txt"}, {"version", 1}});
  queue.add(MutationType::move, {{"ids", QStringList{"f3", "f4"}}, {"destId", "d1"}});
  // A QVariantList of strings must work as well as a QStringList.
  queue.add(MutationType::copy, {{"ids", QVariantList{"f5"}}, {"destId", "d2"}});
  ops.failAt[1] = std::make_exception_ptr(ApiException("PERMISSION_DENIED", "no"));
  ops.failAt[2] = std::make_exception_ptr(std::runtime_error("socket closed"));
  QString addedDuring;
  ops.onCall = [&](int index) {
    // Added while the first call is in flight: it must not join the running batch, so no "delete
    // f9" call appears below.
    if (index == 0) addedDuring = queue.add(MutationType::delete_, {{"ids", QStringList{"f9"}}});
  };
  reconnect();

  EXPECT_EQ(ops.calls, (QStringList{"rename f1 a.txt 3", "rename f2 b.txt 1", "move f3,f4 d1", "copy f5 d2"}));
  // One call for the whole replay, not one for each refusal.
  ASSERT_EQ(handlerCalls, 1);
  ASSERT_EQ(rejected.size(), 1);
  EXPECT_EQ(rejected[0].id, refused);
  // The passing failure waits behind what was added during the replay.
  ASSERT_EQ(queue.length(), 2);
  EXPECT_EQ(queue.mutations()[0].id, addedDuring);
  EXPECT_EQ(queue.mutations()[1].type, MutationType::move);
}

// Each row fails a single delete with one error code. Codes marked false must leave it queued for
// a later replay; the others must hand it to the handler.
TEST_F(OfflineQueueTest, BehaviourDecidesBetweenQueuedAgainAndRejected) {
  struct Row {
    const char* code;
    bool rejected;
  } rows[] = {{"AUTH_TOKEN_EXPIRED", false}, {"NETWORK_TIMEOUT", false}, {"STORAGE_BUSY", false}, {"CONFLICT", true},
              {"NOT_FOUND", true},           {"VALIDATION_NAME", true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.code);
    FakeOps local;
    // A fresh queue and fake for each row, so a change left queued by one code cannot be replayed
    // under the next.
    OfflineQueue q{timers, [&local] { return &local; }, [this] { return owner; }};
    int rejectedCount = 0;
    q.setRejectionHandler([&](const QList<RejectedMutation>& r) { rejectedCount += static_cast<int>(r.size()); });
    q.add(MutationType::delete_, {{"ids", QStringList{"x"}}});
    local.failAt[0] = std::make_exception_ptr(ApiException(row.code, "m"));
    test::runTask(q.processQueue());
    EXPECT_EQ(rejectedCount, row.rejected ? 1 : 0);
    EXPECT_EQ(q.length(), row.rejected ? 0 : 1);
  }
}

// The first payload has its version as a string, the second a number among its ids. Both fail
// while being read, before the repository is called, and neither counts as refused.
TEST_F(OfflineQueueTest, MalformedPayloadStaysQueuedWithoutACall) {
  queue.add(MutationType::rename, {{"id", "f1"}, {"name", "a"}, {"version", "3"}});
  queue.add(MutationType::delete_, {{"ids", QVariantList{"ok", 4}}});
  test::runTask(queue.processQueue());
  EXPECT_TRUE(ops.calls.isEmpty());
  EXPECT_EQ(queue.length(), 2);
  EXPECT_EQ(handlerCalls, 0);
}

TEST_F(OfflineQueueTest, CancelledDeleteIsNeverSentAndRejectionsWithoutHandlerAreDropped) {
  const QString id = queue.add(MutationType::delete_, {{"ids", QStringList{"f1"}}});
  EXPECT_TRUE(queue.removeById(id));
  EXPECT_FALSE(queue.removeById(id));
  // An empty handler is allowed: the refused delete below is neither reported nor queued again.
  queue.setRejectionHandler({});
  queue.add(MutationType::delete_, {{"ids", QStringList{"f2"}}});
  ops.failAt[0] = std::make_exception_ptr(ApiException("PERMISSION_DENIED", "no"));
  test::runTask(queue.processQueue());
  EXPECT_EQ(ops.calls, QStringList{"delete f2"});
  EXPECT_EQ(queue.length(), 0);
}

// Both parts of the owner must match. At replay time f1 differs in NAS and user, f2 in the user
// alone, and only f3 fits.
TEST_F(OfflineQueueTest, MutationsOfAnotherNasOrUserAreRejectedNotSent) {
  queue.add(MutationType::delete_, {{"ids", QStringList{"f1"}}});
  owner = {"nas-2", "user-1"};
  queue.add(MutationType::delete_, {{"ids", QStringList{"f2"}}});
  owner = {"nas-2", "user-2"};
  queue.add(MutationType::delete_, {{"ids", QStringList{"f3"}}});
  test::runTask(queue.processQueue());
  EXPECT_EQ(ops.calls, QStringList{"delete f3"});
  ASSERT_EQ(rejected.size(), 2);
}

using test::InstalledBugReport;

TEST_F(OfflineQueueTest, ProgrammingErrorIsLoggedOnceNeverQueuedAgainAndTheRestWaits) {
  InstalledBugReport log;
  queue.add(MutationType::delete_, {{"ids", QStringList{"f1"}}});
  const QString broken = queue.add(MutationType::delete_, {{"ids", QStringList{"f2"}}});
  queue.add(MutationType::delete_, {{"ids", QStringList{"f3"}}});
  ops.failAt[1] = std::make_exception_ptr(std::logic_error("repository used before it was ready"));
  // Returns normally although the replay fails, since completion is signalled before the error is
  // rethrown.
  reconnect();

  // f3 is not tried after the error on f2; it stays queued.
  EXPECT_EQ(ops.calls, (QStringList{"delete f1", "delete f2"}));
  ASSERT_EQ(rejected.size(), 1);
  EXPECT_EQ(rejected[0].id, broken);
  ASSERT_EQ(queue.length(), 1);
  EXPECT_EQ(queue.mutations()[0].payload.value("ids").toStringList(), QStringList{"f3"});
  EXPECT_EQ(log.linesAt("error"),
            QStringList{"offline programming error: logic_error: repository used before it was ready"});

  // The next replay sends only what was left.
  reconnect();
  EXPECT_EQ(ops.calls, (QStringList{"delete f1", "delete f2", "delete f3"}));
  EXPECT_EQ(queue.length(), 0);
  EXPECT_EQ(log.linesAt("error").size(), 1);

  // Awaited directly, the replay raises it.
  queue.add(MutationType::delete_, {{"ids", QStringList{"f4"}}});
  // Index 3 is the fourth call overall, after f1, f2 and f3.
  ops.failAt[3] = std::make_exception_ptr(std::logic_error("again"));
  EXPECT_THROW(test::runTask(queue.processQueue()), std::logic_error);
  EXPECT_EQ(queue.length(), 0);
}

// The queue is cleared during the first call, which then fails in passing. That change must not
// return to the queue, and the second must not be sent.
TEST_F(OfflineQueueTest, SignOutDuringAReplayQueuesNothingAgain) {
  queue.add(MutationType::delete_, {{"ids", QStringList{"f1"}}});
  queue.add(MutationType::delete_, {{"ids", QStringList{"f2"}}});
  ops.failAt[0] = std::make_exception_ptr(std::runtime_error("offline"));
  ops.onCall = [&](int) { queue.clear(); };
  test::runTask(queue.processQueue());
  EXPECT_EQ(ops.calls, QStringList{"delete f1"});
  EXPECT_EQ(queue.length(), 0);
  EXPECT_EQ(handlerCalls, 0);
}

}  // namespace
}  // namespace lk
