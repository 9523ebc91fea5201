/*
 * Tests the save-first run against a fake NAS with the real store, upload service and uploader,
 * then the time estimator alone and the preflight's decisions. The fixture builds the chain from
 * client to orchestrator; tests add rows with editedRow(), set faults or the link, and call run(),
 * which keeps every snapshot. Virtual time lets waits of half an hour pass at once, and
 * RecordingTimers notes each one. Answers given from a snapshot go through later(), because the
 * orchestrator reports a phase before it falls asleep.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTimeZone>

#include <sys/stat.h>

#include <fcntl.h>

#include <string>
#include <vector>

#include "fakes/fake_nas.h"
#include "fakes/file_api_routes.h"
#include "fakes/upload_routes.h"
#include "features/files/files_repository.h"
#include "features/files/upload/uploader.h"
#include "features/offline/dirty_detector.h"
#include "features/offline/offline_test_edited_copy.h"
#include "features/offline/offline_preflight.h"
#include "features/offline/offline_save_first.h"
#include "features/offline/offline_store.h"
#include "features/offline/offline_upload_service.h"
#include "support/nas_test_client.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"

namespace lk {
namespace {

namespace fk = fakes;

QCoro::Task<QString> rootAt(const QString* root) { co_return QString(*root); }
// Takes a pointer so that each call reads the link as it is then; a test can change link_ in the
// middle of a run.
QCoro::Task<ClientLink> linkOf(const ClientLink* link) { co_return ClientLink(*link); }

constexpr qint64 kEditMs = 1772719629000;

// The orchestrator's own timers: every wait it arms is recorded, and a hook may act
// when one is armed (the link comes back during that wait).
class RecordingTimers final : public TimerSource {
public:
  explicit RecordingTimers(TimerSource& inner) : inner_(inner) {}
  qint64 monotonicMs() const override { return inner_.monotonicMs(); }
  QDateTime now() const override { return inner_.now(); }
  TimerId schedule(qint64 delayMs, std::function<void()> callback) override {
    delays.push_back(delayMs);
    // The hook gets the number of waits so far, counted from 1, and acts before the timer is
    // armed. What it changes is therefore in place for the pass after this wait.
    if (onSchedule) onSchedule(delays.size());
    return inner_.schedule(delayMs, std::move(callback));
  }
  void cancel(TimerId id) override { inner_.cancel(id); }
  int pendingCount() const override { return inner_.pendingCount(); }

  std::vector<qint64> delays;
  std::function<void(size_t)> onSchedule;

private:
  TimerSource& inner_;
};

// Snapshots are delivered from inside run(), before the sleep has made its waker. A tryAgain()
// called there directly would find nobody to wake and be lost; the queued call arrives when the
// event loop turns again.
void later(std::function<void()> step) { QMetaObject::invokeMethod(qApp, std::move(step), Qt::QueuedConnection); }

class SaveFirstTest : public ::testing::Test {
public:
  // Built from the bottom up, since the service holds a plain pointer to the store, and the
  // orchestrator holds references to the store, the service and waits_.
  void SetUp() override {
    fk::installFileApiRoutes(nas_);
    fk::installUploadRoutes(nas_);
    const auto user = nas_.addUser("owner@example.test", "Owner", "owner");
    client_ = test::nasTestClient(nas_.baseUrl(), nas_.signIn(user.id).accessToken, timers_);
    uploader_ = std::make_unique<Uploader>([this] { return client_; }, nullptr, [] { return false; },
                                           []() -> QCoro::Task<void> { co_return; }, timers_);
    repo_ = std::make_shared<FilesRepository>(
        [this] { return client_; }, [this](const std::optional<QString>&) -> Uploader& { return *uploader_; }, timers_);
    // The store and the service read this clock, which stands at the default edit time, while the
    // waits run on timers_.
    clock_.setWallClock(QDateTime::fromMSecsSinceEpoch(kEditMs, QTimeZone::utc()));
    root_ = dir_.file(QStringLiteral("u-aaaa"));
    store_ = std::make_unique<FileOfflineStore>([this] { return rootAt(&root_); }, clock_, [](const QString&) {});
    OfflineUploadService::Deps deps;
    deps.store = store_.get();
    deps.files = [this] { return repo_; };
    deps.timers = &clock_;
    deps.debug = [](const QString&) {};
    service_ = std::make_unique<OfflineUploadService>(std::move(deps));
    // Only the orchestrator gets waits_. The client, uploader and repository use timers_ directly,
    // so their own timers do not show up among the recorded delays.
    engine_ =
        std::make_shared<OfflineSaveFirstOrchestrator>([this] { return linkOf(&link_); }, *store_, *service_, waits_);
  }
  void TearDown() override {
    // The orchestrator goes first because it refers to the service and the store; the client is
    // closed last, after its users are gone.
    engine_.reset();
    service_.reset();
    repo_.reset();
    uploader_.reset();
    client_->close();
  }

  // The state can be set so that a row starts out as uploading or conflicted, as if an earlier run
  // had left it so.
  OfflineEntry editedRow(const std::string& id, const QByteArray& edit, qint64 editMs = kEditMs,
                         OfflineLocalState state = OfflineLocalState::edited) {
    return test::cachedCopyOnNas(nas_, *store_, clock_, root_, id, edit, editMs, state);
  }
  // The row must exist: the optional is dereferenced without a check.
  OfflineEntry stored(const char* id) { return *test::runTask(store_->entry(QString::fromLatin1(id))); }
  // The fault covers the upload route alone and holds over many passes, until clearFaults().
  void uploadsFail() {
    nas_.server().setFault("POST", fk::kSingleUploadRoute, fk::Fault{.status = 503, .body = R"({"error_code":"X"})"});
  }
  DirtyPreflightResult scan() { return test::runTask(scanDirtyEntries(*store_)); }

  // Runs to the end; at each of the given phases the step runs on the next turn (the
  // run is asleep by then).
  SaveFirstResult run(std::function<void(const SaveFirstSnapshot&)> onPhase = {}) {
    // The scan is taken before the run starts and gives the counter its first totals; rows must be
    // added before this call.
    const DirtyPreflightResult s = scan();
    return test::runTaskVirtual(engine_->run(s,
                                             [this, onPhase](const SaveFirstSnapshot& snap) {
                                               // Stored before the step runs, so a step that looks
                                               // at snapshots_ finds the current one at the end.
                                               snapshots_.push_back(snap);
                                               if (onPhase) onPhase(snap);
                                             }),
                                timers_);
  }
  std::vector<SaveFirstPhase> phases() const {
    std::vector<SaveFirstPhase> out;
    for (const SaveFirstSnapshot& s : snapshots_) out.push_back(s.phase);
    return out;
  }

  fk::FakeNas nas_;
  test::VirtualTimerSource timers_;
  test::VirtualTimerSource clock_;  // never advanced: stamps
  RecordingTimers waits_{timers_};
  test::TempDir dir_;
  QString root_;
  ClientLink link_ = ClientLink::wifi;
  std::shared_ptr<HttpClient> client_;
  std::unique_ptr<Uploader> uploader_;
  std::shared_ptr<FilesRepository> repo_;
  std::unique_ptr<FileOfflineStore> store_;
  std::unique_ptr<OfflineUploadService> service_;
  std::shared_ptr<OfflineSaveFirstOrchestrator> engine_;
  std::vector<SaveFirstSnapshot> snapshots_;
};

// The four delays listed in the default SaveFirstConfig, then six steady ones. A change to those
// defaults, or to giveUpAfterMs, changes this list.
const std::vector<qint64> kTenWaits = {5'000,   10'000,  30'000,  60'000,  300'000,
                                       300'000, 300'000, 300'000, 300'000, 300'000};

TEST_F(SaveFirstTest, OfflineThroughoutGivesUpAfterTheTenthWaitAndTryAgainStartsOver) {
  editedRow("f1", "edited locally");
  link_ = ClientLink::none;
  // Needed besides the missing link, because the orchestrator tries to upload whatever the link
  // says, and the fake NAS would accept the file.
  uploadsFail();
  int giveUps = 0;
  std::vector<qint64> giveUpAt;
  const SaveFirstResult result = run([&](const SaveFirstSnapshot& snap) {
    EXPECT_NE(snap.phase, SaveFirstPhase::retrying) << "no link: every wait is a wait for the connection";
    if (snap.phase != SaveFirstPhase::giveUp) return;
    giveUpAt.push_back(timers_.monotonicMs());
    if (++giveUps == 1)
      later([this] { engine_->tryAgain(); });
    else
      later([this] { engine_->keep(); });
  });
  EXPECT_EQ(result, SaveFirstResult::keep);
  std::vector<qint64> expected = kTenWaits;
  // tryAgain() clears both the back-off and the time waited, so the second round repeats the same
  // ten waits.
  expected.insert(expected.end(), kTenWaits.begin(), kTenWaits.end());
  EXPECT_EQ(waits_.delays, expected);
  ASSERT_EQ(giveUpAt.size(), 2u);
  // A lower bound only, as other timers on the same virtual clock may add to the time.
  EXPECT_GE(giveUpAt[0], 1'905'000) << "the ten waits come to 1905 s";
  EXPECT_EQ(stored("f1").localState, OfflineLocalState::edited);
  // Ending the run must leave no wait armed.
  EXPECT_EQ(timers_.pendingCount(), 0);
}

TEST_F(SaveFirstTest, LinkBackRestartsTheBackOffButNotTheCountTowardGivingUp) {
  editedRow("f1", "edited locally");
  link_ = ClientLink::none;
  uploadsFail();
  waits_.onSchedule = [this](size_t n) {
    // The link was read as none just before this third wait, so the next pass sees it return.
    if (n == 3) link_ = ClientLink::wifi;
  };
  const SaveFirstResult result = run([this](const SaveFirstSnapshot& snap) {
    if (snap.phase == SaveFirstPhase::giveUp) later([this] { engine_->deleteAnyway(); });
  });
  EXPECT_EQ(result, SaveFirstResult::deleteAnyway);
  // Three waits make 45 s, then the delays start again at 5 s. The next four bring the sum to 150
  // s; five steady ones make 1,650 s, still under 1,800 s, so a sixth follows and the run gives up
  // at 1,950 s after 13 waits.
  const std::vector<qint64> expected = {5'000,   10'000,  30'000,  5'000,   10'000,  30'000, 60'000,
                                        300'000, 300'000, 300'000, 300'000, 300'000, 300'000};
  EXPECT_EQ(waits_.delays, expected);
  EXPECT_NE(std::find(phases().begin(), phases().end(), SaveFirstPhase::retrying), phases().end());
}

TEST_F(SaveFirstTest, AnUploadRestartsBothTheBackOffAndTheCount) {
  editedRow("f1", "first edit", kEditMs);
  // One second younger than f1, so f1 is sent first.
  editedRow("f2", "second edit", kEditMs + 1000);
  uploadsFail();
  // During the third wait the NAS comes back for f1 only: f2 fails again.
  waits_.onSchedule = [this](size_t n) {
    if (n == 3) nas_.server().clearFaults();
  };
  const SaveFirstResult result = run([this](const SaveFirstSnapshot& snap) {
    // This snapshot comes from inside the upload of f1, right after it is counted and before f2 is
    // sent, so the fault is back in time for f2.
    if (snap.progress.filesDone == 1 && snap.phase == SaveFirstPhase::draining) uploadsFail();
    if (snap.phase == SaveFirstPhase::giveUp) later([this] { engine_->keep(); });
  });
  EXPECT_EQ(result, SaveFirstResult::keep);
  ASSERT_GE(waits_.delays.size(), 4u);
  EXPECT_EQ(waits_.delays[3], 5'000) << "an upload resets the back-off";
  // Had the first 45 s still counted, the run would have ended after fewer waits: the full ten
  // after the upload show that the sum started from zero.
  EXPECT_EQ(waits_.delays.size(), 3u + kTenWaits.size()) << "and the count toward giving up";
  EXPECT_EQ(stored("f1").localState, OfflineLocalState::clean);
  EXPECT_EQ(stored("f2").localState, OfflineLocalState::edited);
}

TEST_F(SaveFirstTest, AStuckUploadIsSentAgainAndTheCounterFollowsIt) {
  // The work list skips rows in state uploading, so this one is sent only because the run first
  // sets it back to edited.
  editedRow("f1", "edited locally", kEditMs, OfflineLocalState::uploading);
  const SaveFirstResult result = run();
  EXPECT_EQ(result, SaveFirstResult::allClean);
  EXPECT_EQ(stored("f1").localState, OfflineLocalState::clean);
  EXPECT_EQ(nas_.server().requests("POST", fk::kSingleUploadRoute).size(), 1u);
  ASSERT_FALSE(snapshots_.empty());
  const SaveFirstSnapshot& last = snapshots_.back();
  EXPECT_EQ(last.progress.filesDone, 1);
  EXPECT_EQ(last.progress.filesTotal, 1);
  EXPECT_EQ(last.progress.bytesRemaining, 0);
  for (const SaveFirstSnapshot& s : snapshots_) EXPECT_GE(s.progress.bytesRemaining, 0);
  // Nothing was left after the first pass, so the run ended without a back-off.
  EXPECT_TRUE(waits_.delays.empty());
}

TEST_F(SaveFirstTest, ALoneConflictBlocksAtOnce) {
  editedRow("f1", "mine", kEditMs, OfflineLocalState::conflicted);
  const SaveFirstResult result = run([this](const SaveFirstSnapshot& snap) {
    if (snap.phase == SaveFirstPhase::blockedByConflict) later([this] { engine_->keep(); });
  });
  EXPECT_EQ(result, SaveFirstResult::keep);
  // The first phase is reported before the rows are read, so draining appears even though there is
  // nothing to send. The second shows that the conflict stops the run without any back-off.
  EXPECT_EQ(phases(), (std::vector<SaveFirstPhase>{SaveFirstPhase::draining, SaveFirstPhase::blockedByConflict}));
  EXPECT_TRUE(nas_.server().requests("POST", fk::kSingleUploadRoute).empty());
}

TEST_F(SaveFirstTest, KeepDuringAnUploadEndsAfterIt) {
  editedRow("f1", "first edit", kEditMs);
  editedRow("f2", "second edit", kEditMs + 1000);
  // Holds a single POST, the one for f1. An upload of f2 would go through and turn it clean, which
  // the last check would catch.
  nas_.server().setFault("POST", fk::kSingleUploadRoute, fk::Fault{.hold = true, .times = 1});
  const DirtyPreflightResult s = scan();
  test::Started<SaveFirstResult> running(engine_->run(s, [](const SaveFirstSnapshot&) {}));
  ASSERT_TRUE(test::waitUntil([this] { return nas_.server().heldCount("POST", fk::kSingleUploadRoute) == 1; }));
  // The run is waiting for the upload and not asleep, so this only leaves the flag, which is read
  // once the upload returns.
  engine_->keep();
  EXPECT_FALSE(running.done());
  nas_.server().release("POST", fk::kSingleUploadRoute);
  ASSERT_TRUE(test::waitUntil([&] { return running.done(); }));
  EXPECT_EQ(running.result(), SaveFirstResult::keep);
  EXPECT_EQ(stored("f1").localState, OfflineLocalState::clean) << "the upload under way finished";
  EXPECT_EQ(stored("f2").localState, OfflineLocalState::edited) << "nothing after it started";
}

TEST_F(SaveFirstTest, AWakeWithoutASleepDoesNothing) {
  // No run has started, so there is no waker, and the call must leave nothing behind that would
  // affect the run below.
  engine_->tryAgain();
  editedRow("f1", "edited locally");
  EXPECT_EQ(run(), SaveFirstResult::allClean);
}

// Kept apart from the lambda that uses it, so that lambda stays a plain function and counts the
// question as soon as it is called.
QCoro::Task<std::optional<DirtyDataDecision>> answerDelete() { co_return DirtyDataDecision::delete_; }

// An empty micros means that no estimate is expected.
struct EstimateCase {
  const char* name;
  std::vector<std::pair<qint64, qint64>> samples;  // bytes, elapsed µs
  qint64 remaining;
  std::optional<std::pair<qint64, qint64>> micros;
};

TEST(UploadTimeEstimatorTest, RangesFromTheSmoothedRate) {
  const std::vector<EstimateCase> cases = {
      {"no sample yet", {}, 1'000'000, std::nullopt},
      {"100,000 B/s", {{100'000, 1'000'000}}, 1'000'000, std::pair<qint64, qint64>{7'000'000, 15'000'000}},
      {"samples of nothing are ignored", {{0, 1'000}, {10, 0}}, 1'000'000, std::nullopt},
      {"no bytes left", {{100'000, 1'000'000}}, 0, std::nullopt},
      // 0.3 × 200,000 + 0.7 × 100,000 = 130,000 B/s: 1,300,000 bytes take 10 s.
      {"weighted 0.3 new",
       {{100'000, 1'000'000}, {200'000, 1'000'000}},
       1'300'000,
       std::pair<qint64, qint64>{7'000'000, 15'000'000}},
      // 3 bytes at 7 B/s: t = 428,571.43 µs rounds to 428,571; 0.7 t = 299,999.7 → 300,000.
      {"rounded to whole microseconds", {{7, 1'000'000}}, 3, std::pair<qint64, qint64>{300'000, 642'857}},
  };
  for (const EstimateCase& c : cases) {
    SCOPED_TRACE(c.name);
    UploadTimeEstimator estimator;
    for (const auto& [bytes, us] : c.samples) estimator.recordProgress(bytes, us);
    const auto micros = estimator.remainingMicros(c.remaining);
    ASSERT_EQ(micros.has_value(), c.micros.has_value());
    if (!micros) {
      // The millisecond form must be empty in the same cases.
      EXPECT_FALSE(estimator.estimateRemaining(c.remaining));
      continue;
    }
    EXPECT_EQ(micros->low, c.micros->first);
    // In the rounding case 1.5 × 428,571 = 642,856.5, and llround takes halves away from zero, to
    // 642,857.
    EXPECT_EQ(micros->high, c.micros->second);
  }
  // The table checks microseconds; this checks the bounds after their conversion to milliseconds.
  UploadTimeEstimator estimator;
  estimator.recordProgress(100'000, 1'000'000);
  const std::optional<UploadEtaRange> eta = estimator.estimateRemaining(1'000'000);
  ASSERT_TRUE(eta);
  EXPECT_EQ(eta->low, std::chrono::seconds(7));
  EXPECT_EQ(eta->high, std::chrono::seconds(15));
}

// The preflight's decisions over a real store.
TEST_F(SaveFirstTest, PreflightKeepsWithoutAskingDeletesOnlyWhenToldAndKeepsOnNoAnswer) {
  int asked = 0;
  DirtyDataAsk answer = [&asked](DirtyPreflightResult) {
    ++asked;
    return answerDelete();
  };
  EXPECT_EQ(test::runTask(resolveDirtyDataDecision(answer, *store_, dir_.path())), DirtyDataDecision::keep);
  EXPECT_EQ(asked, 0) << "nothing unsaved: no sheet";

  // The returned row is kept because its path is needed after the row itself has left the store.
  // The text is 12 bytes long, the total the question must carry.
  const OfflineEntry edited = editedRow("f1", "twelve bytes");
  DirtyDataAsk dismissed = [](DirtyPreflightResult scan) -> QCoro::Task<std::optional<DirtyDataDecision>> {
    EXPECT_EQ(scan.count, 1);
    EXPECT_EQ(scan.totalBytes, 12);
    co_return std::nullopt;
  };
  // A dismissed question gives no decision, which counts as keep, so the file must still be there.
  EXPECT_EQ(test::runTask(resolveDirtyDataDecision(dismissed, *store_, dir_.path())), DirtyDataDecision::keep);
  EXPECT_TRUE(QFile::exists(*edited.localPath));

  EXPECT_EQ(test::runTask(resolveDirtyDataDecision(answer, *store_, dir_.path())), DirtyDataDecision::delete_);
  EXPECT_EQ(asked, 1);
  // Delete removes both the local file and its row.
  EXPECT_FALSE(QFile::exists(*edited.localPath));
  EXPECT_FALSE(test::runTask(store_->entry(QStringLiteral("f1"))));
}

}  // namespace
}  // namespace lk
