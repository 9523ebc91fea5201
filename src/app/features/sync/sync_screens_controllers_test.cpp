// The pairs and status controllers against the fake NAS with a real store and agent,
// on virtual time.

#include <gtest/gtest.h>

#include <QDateTime>
#include <QJsonDocument>

#include <memory>
#include <optional>
#include <string>

#include "features/sync/sync_agent.h"
#include "features/sync/sync_pair_store.h"
#include "features/sync/sync_pairs_controller.h"
#include "features/sync/sync_status_controller.h"
#include "features/sync/sync_test_files.h"
#include "features/sync/sync_test_nas.h"

namespace lk {
namespace {

namespace fk = fakes;

// Puts a file-backed pair store and a sync agent on top of the NAS fixture, with the files, the
// clock and the folder chooser under the test's control. Tests first arrange the NAS and the
// store, then call pairs(), which builds the controller and loads it. The dependencies are lambdas
// that read the fixture's members when called, so a member may be set after the controller exists.
class SyncScreensTest : public test::SyncNasFixture {
public:
  void SetUp() override {
    // The base comes first, because the directories and the dependencies below are taken from what
    // it sets up.
    SyncNasFixture::SetUp();
    QDir().mkpath(supportDir());
    QDir().mkpath(localRoot());
    store_ = std::make_unique<FileSyncPairStore>(FileSyncPairStore::Deps{
        .folder = supportDir(), .files = storeFiles_, .timers = &timers_, .debug = [](const QString&) {}});
    FolderSyncAgent::Deps agentDeps;
    agentDeps.store = store_.get();
    agentDeps.repository = [this] { return repo_; };
    agentDeps.transfer = [this] { return transfer_; };
    agentDeps.files = [this] { return files_; };
    agentDeps.nasDeviceId = [] { return std::optional<QString>(QStringLiteral("nas-1")); };
    agentDeps.timers = &timers_;
    agent_ = std::make_unique<FolderSyncAgent>(std::move(agentDeps));
  }
  void TearDown() override {
    // The order follows who points at whom: the controllers use the agent and the store, the agent
    // holds a bare pointer to the store, and all of them use what the base fixture tears down
    // last.
    pairs_.reset();
    status_.reset();
    agent_.reset();
    store_.reset();
    SyncNasFixture::TearDown();
  }
  QString supportDir() const { return dir_.path() + QStringLiteral("/support"); }
  void folderEntry(const std::string& id, const std::string& name) {
    // An entry gives a folder its readable name. A folder enrolled without one is how tests make
    // the name lookup fail.
    fk::putEntry(nas_, {.id = id, .name = name, .parentId = fk::kDefaultRootId, .isDir = true});
  }
  void syncFolder(const std::string& id, const std::string& fileId, bool enabled) {
    std::lock_guard lock(state().mutex);
    state().folders.push_back({id, fileId, enabled});
  }
  void storePair(SyncPair p) {
    test::runTask(store_->put(std::move(p)));
    // The flush finishes the write before the test goes on, so a controller started next finds the
    // pair.
    test::runTask(store_->flush());
  }
  SyncPairsController& pairs() {
    // The first call builds, starts and settles the controller; later calls return the same one
    // without loading again. Whatever the first load should see has to be in place before that
    // call.
    if (!pairs_) {
      SyncPairsController::Deps deps;
      deps.store = store_.get();
      deps.throttle = &throttle_;
      deps.agent = [this]() -> FolderSyncAgent& { return *agent_; };
      deps.repository = [this] { return repo_; };
      deps.files = [this] { return files_; };
      deps.nasDeviceId = [] { return std::optional<QString>(QStringLiteral("nas-1")); };
      // A fixed time, because the id of a new pair is made from it: "pair-1700000000123456".
      deps.nowMicros = [] { return qint64(1'700'000'000'123'456); };
      // Stands in for the system's folder chooser: it notes the label it was given and answers
      // with picked_, where nullopt means the user cancelled.
      deps.pickDirectory = [this](QString label) -> QCoro::Task<std::optional<QString>> {
        labels_.append(label);
        return picked(picked_);
      };
      pairs_ = std::make_unique<SyncPairsController>(std::move(deps));
      pairs_->start();
      settle();
    }
    return *pairs_;
  }
  // A coroutine of its own with the path by value: the frame owns its copy, so the task does not
  // depend on the lambda that started it.
  static QCoro::Task<std::optional<QString>> picked(std::optional<QString> path) { co_return path; }
  static QCoro::Task<void> pause(test::VirtualTimerSource& timers) { co_await timers.sleep(10); }
  // Lets what was started run to its end on the virtual clock.
  void settle() { test::runTaskVirtual(pause(timers_), timers_); }
  // Reads the loaded data without a check, so the status must be "data" before this is called; the
  // same goes for unpairedIds.
  QStringList pairNames() const {
    QStringList names;
    for (const SyncPairDisplay& d : pairs_->data()->pairs) names << d.displayName;
    return names;
  }
  QStringList unpairedIds() const {
    QStringList ids;
    for (const UnpairedFolder& u : pairs_->data()->unpaired) ids << u.folder.id;
    return ids;
  }

  std::shared_ptr<test::LayeredSyncFiles> storeFiles_ = std::make_shared<test::LayeredSyncFiles>();
  std::unique_ptr<FileSyncPairStore> store_;
  std::unique_ptr<FolderSyncAgent> agent_;
  std::unique_ptr<SyncPairsController> pairs_;
  std::unique_ptr<SyncStatusController> status_;
  std::optional<QString> picked_;
  QStringList labels_;
};

TEST_F(SyncScreensTest, PairsLoadListsPairsAndOffersOnlyEnabledUnusedFolders) {
  // The fixture's "sf-1" is enabled and paired; "sf-2" enabled, unpaired; "sf-3" disabled.
  folderEntry("f-two", "Two");
  folderEntry("f-three", "Three");
  syncFolder("sf-2", "f-two", true);
  syncFolder("sf-3", "f-three", false);
  // The fixture's pair uses "sf-1", which takes that folder off the offer although it is enabled.
  storePair(pair());
  SyncPair orphan = pair();  // its folder is not listed and its entry is unreadable
  orphan.id = QStringLiteral("pair-2");
  orphan.syncFolderId = QStringLiteral("sf-gone");
  orphan.nasFolderId = QStringLiteral("f-missing");
  storePair(orphan);

  ASSERT_EQ(pairs().status(), QStringLiteral("data"));
  ASSERT_EQ(pairNames().size(), 2);
  // Without a readable entry the NAS folder's id stands in for the name, and the pair is still
  // listed. Its missing sync folder shows as an empty optional two lines on.
  EXPECT_EQ(pairs_->data()->pairs[1].displayName, QStringLiteral("f-missing"));
  EXPECT_TRUE(pairs_->data()->pairs[0].folder.has_value());
  EXPECT_FALSE(pairs_->data()->pairs[1].folder.has_value());
  EXPECT_EQ(unpairedIds(), QStringList{QStringLiteral("sf-2")});
  EXPECT_EQ(pairs_->data()->unpaired[0].displayName, QStringLiteral("Two"));
}

TEST_F(SyncScreensTest, AFailedLoadStaysUntilAReload) {
  {
    std::lock_guard lock(state().mutex);
    // The refusal is set before pairs() is first called, so that it hits the first load.
    state().refusals["folders"] = "RUNTIME_DOWN";
  }
  ASSERT_EQ(pairs().status(), QStringLiteral("error"));
  EXPECT_TRUE(pairs_->errorMessage().contains(QStringLiteral("RUNTIME_DOWN"))) << pairs_->errorMessage().toStdString();
  {
    std::lock_guard lock(state().mutex);
    state().refusals.clear();
  }
  // By now the NAS would answer, so the error that remains shows that starting again does not
  // load. Only refresh does.
  pairs_->start();  // a second read loads nothing
  settle();
  EXPECT_EQ(pairs_->status(), QStringLiteral("error"));
  test::runTaskVirtual(pairs_->refresh(), timers_);
  EXPECT_EQ(pairs_->status(), QStringLiteral("data"));
}

TEST_F(SyncScreensTest, PairingUsesTheChooserAndCancellingAddsNothing) {
  pairs();
  ASSERT_EQ(unpairedIds(), QStringList{QStringLiteral("sf-1")});
  // A copy, not a reference: pairing changes the controller's data, and the list this came from
  // may be replaced.
  const SyncFolder folder = pairs_->data()->unpaired[0].folder;

  // The chooser opens, as the label proves, but without a path nothing reaches the store.
  picked_ = std::nullopt;
  test::runTaskVirtual(pairs_->pairWithLocalFolder(folder), timers_);
  EXPECT_EQ(labels_, QStringList{QStringLiteral("Pair this folder")});
  EXPECT_TRUE(test::runTask(store_->pairs()).isEmpty());

  picked_ = localRoot();
  test::runTaskVirtual(pairs_->pairWithLocalFolder(folder), timers_);
  const QList<SyncPair> stored = test::runTask(store_->pairs());
  ASSERT_EQ(stored.size(), 1);
  // The id carries the fixed time from pairs(), the device is the one the dependencies name, and
  // the two folder ids come from the chosen sync folder.
  EXPECT_EQ(stored[0].id, QStringLiteral("pair-1700000000123456"));
  EXPECT_EQ(stored[0].nasDeviceId, QStringLiteral("nas-1"));
  EXPECT_EQ(stored[0].syncFolderId, QStringLiteral("sf-1"));
  EXPECT_EQ(stored[0].nasFolderId, QStringLiteral("sync-root"));
  EXPECT_EQ(stored[0].localRoot, localRoot());
  // The only folder is now in use, so the controller has moved it from the offer to the pairs
  // without an explicit refresh.
  EXPECT_TRUE(unpairedIds().isEmpty());
  ASSERT_EQ(pairs_->data()->pairs.size(), 1);

  // Removing offers the folder again.
  test::runTaskVirtual(pairs_->removePair(stored[0].id), timers_);
  EXPECT_TRUE(test::runTask(store_->pairs()).isEmpty());
  EXPECT_EQ(unpairedIds(), QStringList{QStringLiteral("sf-1")});
}

TEST_F(SyncScreensTest, ResumeShowsSyncingAtOnceAndTheStoredStateAfter) {
  SyncPair paused = pair();
  // Stored as paused before the controller loads, so the first syncing state seen can only come
  // from resume.
  paused.state = SyncPairState::paused;
  storePair(paused);
  pairs();
  QList<SyncPairState> seen;
  // Notes the pair's state at every change, since the short-lived first state would be gone once
  // the task has ended.
  QObject::connect(pairs_.get(), &SyncPairsController::changed, [&] {
    if (pairs_->data() && !pairs_->data()->pairs.isEmpty()) seen << pairs_->data()->pairs[0].pair.state;
  });
  test::runTaskVirtual(pairs_->resume(paused.id), timers_);
  ASSERT_FALSE(seen.isEmpty());
  EXPECT_EQ(seen.first(), SyncPairState::syncing);
  // The end state is read from the store instead of being written out here, so the test holds
  // whatever the agent's run leads to; it only asks that the screen and the store agree.
  const SyncPairState stored = test::runTask(store_->pairs())[0].state;
  EXPECT_EQ(pairs_->data()->pairs[0].pair.state, stored);
}

// A text counts only as a whole: an optional sign and then digits. A space, a letter, a dot or a
// lone sign makes it 0, so "12a" is 0 and not 12, while "-3" keeps its sign.
TEST_F(SyncScreensTest, LimitTextsReadAsWholeNumbers) {
  const struct {
    const char* text;
    qint64 value;
  } cases[] = {{"", 0}, {"abc", 0}, {"128", 128}, {"+7", 7}, {"-3", -3}, {"12a", 0}, {" 5", 0}, {"+", 0}, {"1.5", 0}};
  for (const auto& c : cases)
    EXPECT_EQ(SyncPairsController::limitFromText(QString::fromLatin1(c.text)), c.value) << c.text;
}

TEST_F(SyncScreensTest, SavingLimitsStoresWhatTheFieldsRead) {
  pairs();
  pairs_->saveLimits(QStringLiteral("abc"), QStringLiteral("250"));
  // saveLimits is not awaited, so the stored values can be read only after the started work has
  // run.
  settle();
  const SyncThrottle stored = test::runTask(throttle_.read());
  // "abc" is not a number and is stored as 0.
  EXPECT_EQ(stored.uploadKBps, 0);
  EXPECT_EQ(stored.downloadKBps, 250);
  EXPECT_EQ(pairs_->downloadKBps(), 250);
}

TEST(SyncLastSyncLabel, CountsWholeMinutesHoursAndDays) {
  const QDateTime now = QDateTime::fromString(QStringLiteral("2024-05-10T12:00:00Z"), Qt::ISODate);
  const auto finishedBefore = [&](qint64 seconds) {
    // The start lies 90,000,000 ms, or 25 hours, before now. A label taken from the start would
    // read "1d ago" in every case, so the minute and hour cases prove that the finish is used. The
    // factor 1000 turns milliseconds into microseconds.
    SyncRun run;
    run.startedAt = CardTime::fromMicros((now.toMSecsSinceEpoch() - 90'000'000) * 1000);
    run.finishedAt = CardTime::fromMicros((now.toMSecsSinceEpoch() - seconds * 1000) * 1000);
    return std::optional<SyncRun>(run);
  };
  // The pairs sit on either side of each limit, as units are cut and not rounded: 59 s is still
  // "just now" and 60 s is 1m, 23 h 59 min is 23h and 24 h is 1d, 47 h 59 min is still 1d. A
  // finish an hour ahead, from clocks that differ, reads as just now.
  const struct {
    qint64 seconds;
    const char* label;
  } cases[] = {{-3600, "Synced just now"},   {59, "Synced just now"},
               {60, "Synced 1m ago"},        {59 * 60, "Synced 59m ago"},
               {60 * 60, "Synced 1h ago"},   {(23 * 60 + 59) * 60, "Synced 23h ago"},
               {24 * 3600, "Synced 1d ago"}, {(47 * 60 + 59) * 60, "Synced 1d ago"}};
  for (const auto& c : cases)
    EXPECT_EQ(SyncStatusController::lastSyncLabel(finishedBefore(c.seconds), now), QString::fromLatin1(c.label))
        << c.seconds;
  EXPECT_EQ(SyncStatusController::lastSyncLabel(std::nullopt, now), QStringLiteral("Never synced"));
  SyncRun running;  // not finished: its start counts
  running.startedAt = CardTime::fromMicros((now.toMSecsSinceEpoch() - 7200'000) * 1000);
  EXPECT_EQ(SyncStatusController::lastSyncLabel(running, now), QStringLiteral("Synced 2h ago"));
}

// Adds the status controller to the same set-up, with helpers to count the status requests of one
// folder and to build the events the NAS sends.
class SyncStatusTest : public SyncScreensTest {
public:
  SyncStatusController& status() {
    // Unlike pairs(), this makes a new controller at every call. Tests call it once and then go on
    // with status_, or they would lose the rows they are checking.
    status_ = std::make_unique<SyncStatusController>(SyncStatusController::Deps{
        .repository = [this] { return repo_; },
        .files = [this] { return files_; },
        .now = [] { return QDateTime::currentDateTimeUtc(); },
    });
    status_->start();
    settle();
    return *status_;
  }
  // The path holds the actual id, so each folder is counted by itself.
  int statusReads(const std::string& id) { return count("GET", "/api/v1/sync/folders/" + id + "/status"); }
  static QJsonObject event(const char* type, const QString& folderId) {
    return QJsonObject{{QStringLiteral("type"), QString::fromLatin1(type)},
                       {QStringLiteral("data"), QJsonObject{{QStringLiteral("sync_folder_id"), folderId}}}};
  }
};

TEST_F(SyncStatusTest, AllDisabledFoldersShowNoRows) {
  {
    std::lock_guard lock(state().mutex);
    // The fixture's only folder is switched off. That is a successful load with an empty list, not
    // an error.
    state().folders[0].enabled = false;
  }
  ASSERT_EQ(status().status(), QStringLiteral("data"));
  EXPECT_TRUE(status_->rows()->isEmpty());
}

TEST_F(SyncStatusTest, AStatusFailureFailsTheLoadAndANameFailureShowsTheId) {
  // No entry is made for this folder, so its name cannot be read; the row stays and shows the file
  // id.
  syncFolder("sf-2", "f-unreadable", true);
  ASSERT_EQ(status().status(), QStringLiteral("data"));
  ASSERT_EQ(status_->rows()->size(), 2);
  EXPECT_EQ(status_->rows()->at(1).displayName, QStringLiteral("f-unreadable"));
  {
    std::lock_guard lock(state().mutex);
    state().refusals["status"] = "RUNTIME_DOWN";
  }
  test::runTaskVirtual(status_->refresh(), timers_);
  EXPECT_EQ(status_->status(), QStringLiteral("error"));
  // The rows of the earlier load are dropped, so a failed refresh does not show old states as
  // current.
  EXPECT_FALSE(status_->rows());
}

TEST_F(SyncStatusTest, EventsRefreshOnlyTheirFolder) {
  folderEntry("f-two", "Two");
  syncFolder("sf-2", "f-two", true);
  status();
  const QString firstName = status_->rows()->at(0).displayName;
  // Counted after the first load, so that only the reads caused by events show up below.
  const int one = statusReads("sf-1");
  const int two = statusReads("sf-2");
  {
    std::lock_guard lock(state().mutex);
    // The answer changes after the load. The conflicts checked at the end can therefore have come
    // only from a read that an event caused.
    state().statusAnswers["sf-2"] = nlohmann::json{
        {"folder", {{"id", "sf-2"}, {"file_id", "f-two"}, {"enabled", true}}},
        {"last_run", {{"started_at", "2024-05-01T10:00:00Z"}, {"status", "conflict"}, {"conflicts", 2}}}};
  }
  // Two event types lead to a read. The other cases fail on one point each: an empty folder id,
  // another type, a folder that has no row, and no data at all.
  const struct {
    QJsonObject event;
    bool reads;
  } cases[] = {
      {event("sync:conflict", QStringLiteral("sf-2")), true},
      {event("sync:folder_updated", QStringLiteral("sf-2")), true},
      {event("sync:folder_updated", QString()), false},
      {event("sync:other", QStringLiteral("sf-2")), false},
      {event("sync:conflict", QStringLiteral("sf-unlisted")), false},
      {QJsonObject{{QStringLiteral("type"), QStringLiteral("sync:conflict")}}, false},
  };
  // Runs along with the cases, going up by one for each that reads, and so ends at two more than
  // the first load left.
  int expected = two;
  for (const auto& c : cases) {
    status_->handleEvent(c.event);
    settle();
    if (c.reads) ++expected;
    EXPECT_EQ(statusReads("sf-2"), expected) << QJsonDocument(c.event).toJson().toStdString();
  }
  // The events for "sf-2" caused no status read of the other folder.
  EXPECT_EQ(statusReads("sf-1"), one);
  EXPECT_EQ(status_->rows()->at(0).displayName, firstName);
  // The name survives although the new status answer does not contain one.
  EXPECT_EQ(status_->rows()->at(1).displayName, QStringLiteral("Two"));
  ASSERT_TRUE(status_->rows()->at(1).status.lastRun);
  EXPECT_EQ(status_->rows()->at(1).status.lastRun->conflicts, 2);
}

TEST_F(SyncStatusTest, AnEventDuringTheFirstLoadDoesNothing) {
  // Built here and not through status(), which would let the load finish before the event could be
  // sent.
  status_ = std::make_unique<SyncStatusController>(SyncStatusController::Deps{
      .repository = [this] { return repo_; },
      .files = [this] { return files_; },
      .now = [] { return QDateTime::currentDateTimeUtc(); },
  });
  status_->start();  // the first load is on the wire
  status_->handleEvent(event("sync:conflict", QStringLiteral("sf-1")));
  settle();
  // The one read is the load's own: the event neither added a second nor disturbed the load, which
  // still ends in "data".
  EXPECT_EQ(statusReads("sf-1"), 1);
  EXPECT_EQ(status_->status(), QStringLiteral("data"));
}

}  // namespace
}  // namespace lk
