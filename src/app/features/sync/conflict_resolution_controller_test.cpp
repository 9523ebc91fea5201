/*
 * These tests drive the conflict screen's controller against a fake NAS, with a real pair store
 * and sync agent behind it. The fixture builds the store, then the agent that points at it, and
 * open() adds a controller and waits for its load to end. A test then changes the NAS or sets a
 * refusal, makes a choice, and looks at three things: the remaining cards, the notices recorded in
 * shown_, and the resolve requests that reached the server. The later tests hold a request at the
 * server, so that a reload or the closing of the screen can come before its answer.
 */
#include "features/sync/conflict_resolution_controller.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "core/utils/shell/notice_queue.h"
#include "features/sync/sync_agent.h"
#include "features/sync/sync_pair_store.h"
#include "features/sync/sync_test_files.h"
#include "features/sync/sync_test_nas.h"
#include "support/zone_guard.h"

namespace lk {
namespace {

namespace fk = fakes;
using nlohmann::json;

const std::string kResolvePath = "/api/v1/sync/folders/sf-1/conflicts/resolve";
const std::string kIndexPath = "/api/v1/sync/folders/sf-1/index";
const QString kCopy = QStringLiteral("doc.larkspen-2024-05-01T120000Z.txt");
// Sorts before kCopy: after the shared "...120000Z" this name goes on with a space, which is a
// lower code than the dot there. Lists with both copies are therefore expected as kCopy2, kCopy.
const QString kCopy2 = QStringLiteral("doc.larkspen-2024-05-01T120000Z (copy 2).txt");

// One sync folder with a stored pair, the agent over it and the screen's controller.
class ConflictResolutionTest : public test::SyncNasFixture {
public:
  void SetUp() override {
    SyncNasFixture::SetUp();
    QDir().mkpath(supportDir());
    store_ = std::make_unique<FileSyncPairStore>(FileSyncPairStore::Deps{
        .folder = supportDir(), .files = storeFiles_, .timers = &timers_, .debug = [](const QString&) {}});
    // Never started: no pass runs and no folder is watched.
    FolderSyncAgent::Deps agentDeps;
    // The agent gets a bare pointer, so the store has to outlive it; TearDown releases them in
    // that order.
    agentDeps.store = store_.get();
    agentDeps.repository = [this] { return repo_; };
    agentDeps.transfer = [this] { return transfer_; };
    agentDeps.files = [this] { return files_; };
    agentDeps.nasDeviceId = [] { return std::optional<QString>(QStringLiteral("nas-1")); };
    agentDeps.timers = &timers_;
    agent_ = std::make_unique<FolderSyncAgent>(std::move(agentDeps));
    test::runTask(store_->put(pair()));
    test::runTask(store_->flush());
    // Records the text whenever a notice comes up. The signal also comes with nothing showing, as
    // after a last dismissal, and the showing() test keeps that out of the list.
    QObject::connect(&notices_, &NoticeQueue::currentChanged, [this] {
      if (notices_.showing()) shown_.append(notices_.message());
    });
  }
  // Runs against the order of construction: the controller's adoptWinner calls into agent_, and
  // the agent points at the store. The base goes last because all three use its members.
  void TearDown() override {
    controller_.reset();
    agent_.reset();
    store_.reset();
    SyncNasFixture::TearDown();
  }

  QString supportDir() const { return dir_.path() + QStringLiteral("/support"); }
  // Returns the file's id on the NAS, which a resolve request for a copy carries as
  // conflict_copy_id.
  std::string put(const QString& path, const std::string& content, const std::string& mtime) {
    return fk::putSyncFile(nas_, kFolder, path.toStdString(), content, mtime);
  }
  // The original and one copy of it on the NAS.
  void conflictOnNas() {
    put(QStringLiteral("doc.txt"), "winner", "2024-05-01T12:00:00Z");
    put(kCopy, "loser!", "2024-05-02T08:00:00Z");
  }
  // Each call makes a new controller, because start() loads only once per object. A second open()
  // therefore begins with empty busy and deferred sets, as when the user returns to the screen,
  // while the NAS, the agent and shown_ carry over.
  ConflictResolutionController& open() {
    ConflictResolutionController::Deps deps;
    deps.repository = [this] { return repo_; };
    deps.files = [this] { return files_; };
    deps.adoptWinner = [this](QString checksum, QString path, QString folderId) {
      return agent_->adoptConflictWinner(std::move(checksum), std::move(path), std::move(folderId));
    };
    deps.notices = &notices_;
    controller_ = std::make_unique<ConflictResolutionController>(
        SyncFolder{QString::fromLatin1(kFolder), QString::fromLatin1(kRootId), true}, std::move(deps));
    controller_->start();
    // Returns once the load has ended in any way, failure included, so callers check status()
    // themselves.
    settleWhile([this] { return controller_->status() == QLatin1String("loading"); });
    return *controller_;
  }
  // A timeout is a fatal failure, but it returns from this helper only; the calling test runs on
  // with the failure recorded.
  void settleWhile(const std::function<bool()>& pending) {
    ASSERT_TRUE(test::waitUntil([&] { return !pending(); }));
  }
  // Runs one choice to its end (the busy set empty again).
  void choose(const QString& copyPath, SyncConflictResolution choice) {
    // Fits only when no other resolution is under way, since the wait is for the whole busy set
    // and not for this copy.
    controller_->resolve(copyPath, choice);
    settleWhile([this] { return !controller_->busy().isEmpty(); });
    test::drainEvents();
  }
  // A controller without a list gives an empty result too, so a test that means "no conflicts
  // left" has to check the status as well.
  QStringList copyPaths() const {
    QStringList paths;
    if (controller_->conflicts())
      for (const SyncConflict& c : *controller_->conflicts()) paths.append(c.copyPath);
    return paths;
  }
  // Holds the bodies of the requests received since the last clearRequests(), in the order the
  // server lists them.
  std::vector<json> resolveBodies() {
    std::vector<json> bodies;
    for (const auto& request : nas_.server().requests("POST", kResolvePath))
      bodies.push_back(json::parse(request.body));
    return bodies;
  }
  // Every notice is held until dismissed, so the next one shows too.
  void dismissAll() {
    while (notices_.showing()) notices_.dismiss();
  }

  std::shared_ptr<test::LayeredSyncFiles> storeFiles_ = std::make_shared<test::LayeredSyncFiles>();
  std::unique_ptr<FileSyncPairStore> store_;
  std::unique_ptr<FolderSyncAgent> agent_;
  NoticeQueue notices_{timers_};
  // Grows over the whole test; the tests that loop over cases clear it before each choice.
  QStringList shown_;
  std::unique_ptr<ConflictResolutionController> controller_;
};

TEST_F(ConflictResolutionTest, LinesShowSizesAndDatesAsHeld) {
  const test::ZoneGuard zone("Etc/GMT+8");  // UTC-8: the UTC date is a day ahead here
  SyncConflict conflict;
  conflict.path = QStringLiteral("a/report.txt");
  conflict.size = 1536;
  // 23:30 at -05:00 is 04:30 UTC on May 2, but 20:30 on May 1 in the guarded zone. The expected
  // 2024-05-02 shows that the held UTC date is printed without a conversion to local time.
  conflict.mtime = *CardTime::tryParse(QStringLiteral("2024-05-01T23:30:00-05:00"));  // held in UTC: May 2
  conflict.copyPath = QStringLiteral("a/report.larkspen-2024-05-01T120000Z.txt");
  conflict.copySize = 12;
  conflict.copyMtime = CardTime::local(QDateTime(QDate(2024, 1, 9), QTime(0, 30), Qt::LocalTime));
  // 1536 / 1024 = 1.5, hence "1.5 KB", while the copy's 12 bytes stay "12 B". The other line names
  // the copy without its "a/" folder.
  EXPECT_EQ(ConflictResolutionController::thisVersionLine(conflict), "This version: 1.5 KB, edited 2024-05-02");
  EXPECT_EQ(ConflictResolutionController::otherVersionLine(conflict),
            "Other version (report.larkspen-2024-05-01T120000Z.txt): 12 B, saved 2024-01-09");
}

TEST_F(ConflictResolutionTest, LoadStates) {
  open();
  EXPECT_EQ(controller_->status(), "empty");
  // A refusal stays in force until it is cleared, so it has to go before the third open() can
  // load.
  state().refusals["index"] = "NOT_FOUND_SYNC_FOLDER";
  open();
  EXPECT_EQ(controller_->status(), "error");
  state().refusals.clear();
  conflictOnNas();
  open();
  EXPECT_EQ(controller_->status(), "data");
  EXPECT_EQ(copyPaths(), QStringList{kCopy});
}

TEST_F(ConflictResolutionTest, DecideLaterTwiceThenKeepThisVersion) {
  conflictOnNas();
  // The local file starts with the copy's bytes, so reading "winner" at the end proves that the
  // choice brought the NAS's original down.
  writeLocal(QStringLiteral("doc.txt"), "loser!", 1);
  open();
  choose(kCopy, SyncConflictResolution::keepBoth);
  dismissAll();
  choose(kCopy, SyncConflictResolution::keepBoth);
  EXPECT_EQ(shown_, QStringList(2, QString::fromLatin1(ConflictResolutionController::kDecideLaterText)));
  EXPECT_EQ(controller_->deferred(), QSet<QString>{kCopy});
  EXPECT_TRUE(resolveBodies().empty());  // decide later sends nothing
  EXPECT_EQ(copyPaths(), QStringList{kCopy});

  // Settling a deferred conflict has to take it out of the deferred set as well as off the list.
  choose(kCopy, SyncConflictResolution::keepMine);
  EXPECT_TRUE(copyPaths().isEmpty());
  EXPECT_TRUE(controller_->deferred().isEmpty());
  EXPECT_EQ(controller_->status(), "empty");
  EXPECT_EQ(readLocal(QStringLiteral("doc.txt")), QByteArray("winner"));
  const std::vector<json> bodies = resolveBodies();
  ASSERT_EQ(bodies.size(), 1u);
  // The checksum is that of the original, so the NAS can tell whether the file is still the
  // version the choice was made for.
  EXPECT_EQ(bodies[0],
            (json{{"path", "doc.txt"}, {"choice", "current"}, {"expected_checksum", fk::fakeSha256Hex("winner")}}));
  // Still the two notices from deciding later: a resolution that succeeds shows none.
  EXPECT_EQ(shown_.size(), 2);
}

TEST_F(ConflictResolutionTest, TwoCopiesAreTwoCardsAndUsingOneKeepsTheOther) {
  put(QStringLiteral("doc.txt"), "winner", "2024-05-01T12:00:00Z");
  const std::string copyId = put(kCopy, "first copy", "2024-05-02T08:00:00Z");
  put(kCopy2, "second copy", "2024-05-03T08:00:00Z");
  open();
  ASSERT_EQ(copyPaths(), (QStringList{kCopy2, kCopy}));
  choose(kCopy, SyncConflictResolution::keepTheirs);
  EXPECT_EQ(copyPaths(), QStringList{kCopy2});
  const std::vector<json> bodies = resolveBodies();
  ASSERT_EQ(bodies.size(), 1u);
  // A conflict knows its copy by path, but the request needs the copy's id; the one search checked
  // below is how it is found.
  EXPECT_EQ(bodies[0], (json{{"path", "doc.txt"}, {"choice", "copy"}, {"conflict_copy_id", copyId}}));
  const auto searches = nas_.server().requests("GET", "/api/v1/files/search");
  ASSERT_EQ(searches.size(), 1u);
  EXPECT_EQ(searches[0].queryValue("folder_id").value_or(""), kRootId);
  EXPECT_EQ(searches[0].queryValue("limit").value_or(""), "50");
  EXPECT_TRUE(shown_.isEmpty());
}

TEST_F(ConflictResolutionTest, UseTheOtherVersionWithoutTheCopyOnTheNas) {
  struct Case {
    const char* name;
    std::function<void(ConflictResolutionTest&)> change;
  };
  // Both changes leave the loaded card out of date. In the second the path still exists, but
  // "edited since" has 12 bytes where "loser!" had 6, and a later time, so finding the path alone
  // must not count as finding the copy.
  const Case cases[] = {
      {"deleted", [](ConflictResolutionTest& t) { fk::deleteSyncFile(t.nas_, kFolder, kCopy.toStdString()); }},
      {"changed", [](ConflictResolutionTest& t) { t.put(kCopy, "edited since", "2024-05-04T08:00:00Z"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Puts both files back as they were, which the second case needs after the first deleted the
    // copy.
    conflictOnNas();
    open();
    c.change(*this);
    shown_.clear();
    nas_.server().clearRequests();
    choose(kCopy, SyncConflictResolution::keepTheirs);
    EXPECT_EQ(shown_, QStringList{QString::fromLatin1(ConflictResolutionController::kNotFoundText)});
    EXPECT_EQ(copyPaths(), QStringList{kCopy});
    EXPECT_TRUE(resolveBodies().empty());
    dismissAll();
  }
}

TEST_F(ConflictResolutionTest, RefusalsOfTheResolution) {
  struct Case {
    const char* code;
    bool reloads;
    QStringList notices;
  };
  // A stale version reloads the list without a word; another refusal shows the failure text and
  // leaves the list as it is.
  const Case cases[] = {
      {"CONFLICT_STALE_VERSION", true, {}},
      {"PERMISSION_DENIED", false, {QString::fromLatin1(ConflictResolutionController::kResolveFailedText)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    conflictOnNas();
    open();
    state().refusals["resolve"] = c.code;
    shown_.clear();
    nas_.server().clearRequests();
    controller_->resolve(kCopy, SyncConflictResolution::keepMine);
    // Waits for the request itself as well as the busy set, then for a reload to finish, which
    // choose() would not do.
    settleWhile([this] { return resolveBodies().empty() || !controller_->busy().isEmpty(); });
    settleWhile([this] { return controller_->status() == QLatin1String("loading"); });
    test::drainEvents();
    // The requests were cleared after open(), so its own read is not counted: one read is the
    // agent's, and a second means a reload.
    EXPECT_EQ(nas_.server().requestCount("GET", kIndexPath) > 1, c.reloads);  // the agent reads it once too
    EXPECT_EQ(shown_, c.notices);
    EXPECT_EQ(copyPaths(), QStringList{kCopy});
    state().refusals.clear();
    dismissAll();
  }
}

TEST_F(ConflictResolutionTest, AResultAfterAReloadLeavesTheReloadedList) {
  put(QStringLiteral("doc.txt"), "winner", "2024-05-01T12:00:00Z");
  put(kCopy, "first copy", "2024-05-02T08:00:00Z");
  put(kCopy2, "second copy", "2024-05-03T08:00:00Z");
  open();
  // The first resolution waits at the NAS; the second is refused as stale, which reloads.
  nas_.server().setFault("POST", kResolvePath, fk::Fault{.hold = true, .times = 1});
  controller_->resolve(kCopy, SyncConflictResolution::keepTheirs);
  // The single hold must be used up by the first request, or the second could be caught by it.
  ASSERT_TRUE(test::waitUntil([this] { return nas_.server().heldCount("POST", kResolvePath) == 1; }));
  state().refusals["resolve"] = "CONFLICT_STALE_VERSION";
  controller_->resolve(kCopy2, SyncConflictResolution::keepTheirs);
  // Waits for the second copy alone, because the first stays busy until the release.
  settleWhile([this] { return controller_->busy().contains(kCopy2); });
  settleWhile([this] { return controller_->status() == QLatin1String("loading"); });
  EXPECT_EQ(copyPaths(), (QStringList{kCopy2, kCopy}));
  EXPECT_TRUE(controller_->busy().contains(kCopy));
  // Cleared before the release so that the held resolution is accepted.
  state().refusals.clear();
  nas_.server().release("POST", kResolvePath);
  settleWhile([this] { return !controller_->busy().isEmpty(); });
  // The late success takes only its own card out of the reloaded list.
  EXPECT_EQ(copyPaths(), QStringList{kCopy2});
  EXPECT_TRUE(shown_.isEmpty());
}

TEST_F(ConflictResolutionTest, NothingShowsAfterTheScreenClosed) {
  conflictOnNas();
  open();
  // On an open screen this refusal would bring up the failure notice, so silence here means
  // something.
  state().refusals["resolve"] = "PERMISSION_DENIED";
  nas_.server().setFault("POST", kResolvePath, fk::Fault{.hold = true, .times = 1});
  controller_->resolve(kCopy, SyncConflictResolution::keepTheirs);
  ASSERT_TRUE(test::waitUntil([this] { return nas_.server().heldCount("POST", kResolvePath) == 1; }));
  controller_.reset();
  nas_.server().release("POST", kResolvePath);
  ASSERT_TRUE(test::waitUntil([this] { return nas_.server().requestCount("POST", kResolvePath) == 1; }));
  // Several rounds, since the answer may pass through more than one queued step before a notice
  // could appear.
  for (int i = 0; i < 5; ++i) test::drainEvents();
  EXPECT_TRUE(shown_.isEmpty());
}

}  // namespace
}  // namespace lk
