// The sync pairs and sync status screens through LarkspenApp, over the graph's store,
// agent and throttle store, against a fake NAS on virtual time, with screenshots.

#include <gtest/gtest.h>

#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "app/app_graph.h"
#include "app/router/route_table.h"
#include "app/router/router.h"
#include "fakes/events_routes.h"
#include "fakes/fake_http_server.h"
#include "fakes/fake_nas.h"
#include "fakes/file_api_routes.h"
#include "fakes/sync_routes.h"
#include "features/files/save/picker_requests.h"
#include "features/sync/sync_pair_store.h"
#include "features/sync/sync_pairs_controller.h"
#include "features/sync/sync_status_controller.h"
#include "features/sync/sync_throttle_store.h"
#include "module/app_entry.h"
#include "module/page_test_fixture.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"
#include "ui/kit_test_support.h"

namespace lk {
namespace {

namespace fk = fakes;
using nlohmann::json;

// The fragment has no import line: load() hands it to pageWithNotices together with the
// Larkspen.Sync import, so it only parses as part of that page.
constexpr char kPairsBody[] = R"(
    SyncPairsScreen {
        anchors.fill: parent
    }
)";
constexpr char kStatusBody[] = R"(
    SyncStatusScreen {
        anchors.fill: parent
    }
)";

// Each test gets its own fake NAS, temporary directory, virtual timers and graph. harness_ belongs
// to the base class, so the members declared here are destroyed before it.
class SyncPairsStatusPageTest : public test::PageTest {
protected:
  // The order matters. Sync and event routes go onto the fake NAS before the graph makes its first
  // contact, then the owner signs in, the NAS is activated over the LAN, and the graph is marked
  // signed in. Tests therefore start with a usable session but no screen and no explicit call to
  // graph_->start().
  SyncPairsStatusPageTest() {
    fk::installSyncRoutes(nas_);
    fk::installEventRoutes(nas_);
    graph_ = test::providePageGraph(harness_.engine(), test::pageOverrides(timers_, &messenger_, dir_.path()));
    test::signInOwner(*graph_, nas_, *timers_);
    test::activateOnLan(*graph_, nas_, *timers_);
    test::markSignedIn(*graph_);
  }
  // The body runs before member destructors, so queued events are delivered while nas_, timers_,
  // messenger_ and dir_ still exist.
  ~SyncPairsStatusPageTest() override { test::drainEvents(); }

  fk::SyncRouteState& sync() { return fk::syncRouteState(nas_); }
  void folder(const std::string& id, const std::string& name) {
    fk::putEntry(nas_, {.id = id, .name = name, .parentId = fk::kDefaultRootId, .isDir = true});
  }
  // Appends an enrolment row under the route state's mutex. It does not create the folder's file
  // entry; that is what folder() does. Leaving the entry out is how tests get a folder whose name
  // cannot be looked up.
  void syncFolder(const std::string& id, const std::string& fileId, bool enabled = true) {
    std::lock_guard lock(sync().mutex);
    sync().folders.push_back({id, fileId, enabled});
  }
  // Only builds the value; nothing is saved until store() is called. The local root is a path
  // under dir_ made from the pair's id, such as <temp dir>/local/p-idle, and the directory itself
  // is not created here.
  SyncPair pair(const char* id, const char* syncFolderId, const char* fileId, SyncPairState state) {
    SyncPair p;
    p.id = QString::fromLatin1(id);
    p.nasDeviceId = QString::fromStdString(nas_.deviceId());
    p.syncFolderId = QString::fromLatin1(syncFolderId);
    p.nasFolderId = QString::fromLatin1(fileId);
    p.localRoot = dir_.path() + QStringLiteral("/local/") + QString::fromLatin1(id);
    p.state = state;
    return p;
  }
  // Runs put and then flush to completion on virtual time, so the pair is written before the
  // caller goes on to load a screen or start the graph.
  void store(const SyncPair& p) {
    test::runTaskVirtual(graph_->sync().syncPairStore().put(p), *timers_);
    test::runTaskVirtual(graph_->sync().syncPairStore().flush(), *timers_);
  }
  // Uses EXPECT rather than ASSERT because gtest's fatal assertions can only return from void
  // functions. On failure it still returns null, so callers assert on the result before touching
  // the page.
  QQuickItem* load(const char* body) {
    auto* root =
        qobject_cast<QQuickItem*>(harness_.loadKit(test::pageWithNotices("import Larkspen.Sync", body), 1280, 800));
    EXPECT_TRUE(root) << harness_.lastError().toStdString();
    settle();
    return root;
  }
  QString emptyTitle(const QString& name) const { return textIn(name, QStringLiteral("emptyTitle")); }
  SyncPairsController& pairs() { return graph_->sync().syncPairsController(); }
  // This name hides the base class overloads, so the call must be qualified. It fixes the sizes to
  // one wide and one narrow window of equal height.
  void shots(QQuickItem* root, const QString& name) {
    PageTest::shots(root, name, {QSize(1280, 800), QSize(600, 800)});
  }

  QTemporaryDir dir_;
  QObject messenger_;
  std::shared_ptr<test::VirtualTimerSource> timers_ = std::make_shared<test::VirtualTimerSource>();
  fk::FakeNas nas_;
  // Filled in by the constructor body and never deleted by this class.
  AppGraph* graph_ = nullptr;
};

TEST_F(SyncPairsStatusPageTest, PairsEmptyStatesAndTheBandwidthCard) {
  syncFolder("sf-off", "f-off", false);  // never offered
  folder("f-off", "Off");
  QQuickItem* root = load(kPairsBody);
  ASSERT_TRUE(root);
  ASSERT_TRUE(waitFor([this] { return shown(QStringLiteral("sync-pairs-list")); }));
  EXPECT_EQ(text(QStringLiteral("sync-pairs-title")), QStringLiteral("Sync Pairs"));
  // There are two different empty states. This one means there is neither an enabled enrolment nor
  // a pair; once folders are ready to pair, the smaller "sync-pairs-no-pairs" notice takes its
  // place.
  EXPECT_EQ(emptyTitle(QStringLiteral("sync-pairs-none")), QStringLiteral("No folders enrolled yet"));
  EXPECT_FALSE(shown(QStringLiteral("sync-pairs-ready-header")));
  EXPECT_FALSE(shown(QStringLiteral("sync-pairs-paired-header")));
  EXPECT_FALSE(shown(QStringLiteral("sync-unpaired-card-sf-off")));
  EXPECT_TRUE(shown(QStringLiteral("sync-throttle-card")));
  shots(root, QStringLiteral("sync-pairs-empty"));

  // Enrolled folders without pairs: ready to pair, and no pairs yet.
  folder("f-docs", "Documents");
  syncFolder("sf-docs", "f-docs");
  // No file entry exists for this id, so the card has no name to show and falls back to the file
  // id itself.
  syncFolder("sf-gone", "f-unreadable");
  test::runTaskVirtual(pairs().refresh(), *timers_);
  settle();
  EXPECT_TRUE(shown(QStringLiteral("sync-pairs-ready-header")));
  EXPECT_EQ(text(QStringLiteral("sync-unpaired-name-sf-docs")), QStringLiteral("Documents"));
  EXPECT_EQ(text(QStringLiteral("sync-unpaired-name-sf-gone")), QStringLiteral("f-unreadable"));
  EXPECT_EQ(emptyTitle(QStringLiteral("sync-pairs-no-pairs")), QStringLiteral("No pairs yet"));
  EXPECT_FALSE(shown(QStringLiteral("sync-pairs-none")));
  shots(root, QStringLiteral("sync-pairs-ready"));
}

TEST_F(SyncPairsStatusPageTest, PairCardsShowEveryStateWithTheirButtons) {
  // The button column names the single one of pause, resume and retry that may be visible.
  // p-paused and p-denied have the same state and differ in the terminal flag, which turns the
  // chip into "Access denied" and resume into retry. Conflict counts are independent of state:
  // p-sync has one while syncing.
  const struct {
    const char* id;
    SyncPairState state;
    bool terminal;
    qint64 conflicts;
    const char* chip;
    const char* button;
  } cases[] = {
      {"p-idle", SyncPairState::idle, false, 0, "Idle", "pause"},
      {"p-sync", SyncPairState::syncing, false, 1, "Syncing", "pause"},
      {"p-paused", SyncPairState::paused, false, 3, "Paused", "resume"},
      {"p-conflict", SyncPairState::conflict, false, 2, "Conflict", "pause"},
      {"p-error", SyncPairState::error, false, 0, "Error", "pause"},
      {"p-denied", SyncPairState::paused, true, 0, "Access denied", "retry"},
  };
  // The markup in the name is deliberate input: the cards must show the tags literally, which is
  // checked below through both the text and the item's PlainText format.
  folder("f-docs", "<b>Documents</b>");
  syncFolder("sf-docs", "f-docs");
  for (const auto& c : cases) {
    SyncPair p = pair(c.id, "sf-docs", "f-docs", c.state);
    p.terminal = c.terminal;
    p.conflictCount = c.conflicts;
    if (c.state == SyncPairState::error) p.error = QStringLiteral("Could not reach the NAS");
    if (c.terminal) p.note = QStringLiteral("This folder is paired with a different NAS.");
    store(p);
  }
  store(pair("p-orphan", "sf-unlisted", "f-missing", SyncPairState::idle));
  {
    // Stored again under the same id, now with one conflict, because the conflicts row tapped
    // later is only shown for a count above zero. Neither its sync folder nor its file exists on
    // the fake NAS, so the card is titled with the file id.
    SyncPair orphan = pair("p-orphan", "sf-unlisted", "f-missing", SyncPairState::idle);
    orphan.conflictCount = 1;
    store(orphan);
  }
  QQuickItem* root = load(kPairsBody);
  ASSERT_TRUE(root);
  ASSERT_TRUE(waitFor([this] { return shown(QStringLiteral("sync-pair-card-p-idle")); }));
  for (const auto& c : cases) {
    const QString id = QString::fromLatin1(c.id);
    SCOPED_TRACE(c.id);
    EXPECT_EQ(prop(QStringLiteral("sync-pair-chip-") + id, "label"), QString::fromLatin1(c.chip));
    EXPECT_EQ(text(QStringLiteral("sync-pair-name-") + id), QStringLiteral("<b>Documents</b>"));
    EXPECT_EQ(item(QStringLiteral("sync-pair-name-") + id)->property("textFormat").toInt(), int(Qt::PlainText));
    // Checks the absent buttons as well as the present one. For p-paused, resume must be shown
    // while pause and retry must both be hidden.
    for (const char* button : {"pause", "resume", "retry"})
      EXPECT_EQ(shown(QStringLiteral("sync-pair-%1-%2").arg(QLatin1String(button), id)),
                std::string(button) == c.button)
          << button;
    EXPECT_TRUE(shown(QStringLiteral("sync-pair-remove-") + id));
    EXPECT_EQ(shown(QStringLiteral("sync-pair-conflicts-") + id), c.conflicts > 0);
  }
  EXPECT_EQ(text(QStringLiteral("sync-pair-conflict-text-p-sync")), QStringLiteral("1 conflict to review"));
  EXPECT_EQ(text(QStringLiteral("sync-pair-conflict-text-p-paused")), QStringLiteral("3 conflicts to review"));
  EXPECT_TRUE(shown(QStringLiteral("sync-pair-error-p-error")));
  EXPECT_EQ(prop(QStringLiteral("sync-pair-error-p-error"), "message"), QStringLiteral("Could not reach the NAS"));
  EXPECT_TRUE(shown(QStringLiteral("sync-pair-note-p-denied")));
  EXPECT_EQ(text(QStringLiteral("sync-pair-name-p-orphan")), QStringLiteral("f-missing"));

  // The orphan's row is shown but goes nowhere; a listed one opens its conflicts.
  Router& router = graph_->router();
  // The location is remembered so that the orphan's tap can be proved to change nothing, rather
  // than compared with a fixed path.
  const QString before = router.location();
  tap(QStringLiteral("sync-pair-conflicts-p-orphan"));
  EXPECT_EQ(router.location(), before);
  tap(QStringLiteral("sync-pair-conflicts-p-sync"));
  EXPECT_EQ(router.location(), QStringLiteral("/settings/sync/conflicts/sf-docs/f-docs"));
  router.pop();
  settle();
  shots(root, QStringLiteral("sync-pairs-cards"));
  // The last cards (banners, access denied) and the bandwidth card.
  QQuickItem* list = item(QStringLiteral("sync-pairs-list"));
  // Scrolls to the end: the largest offset is the content height minus the visible height, so 1500
  // of content in a 700 high list gives 800.
  list->setProperty("contentY", list->property("contentHeight").toReal() - list->height());
  settle();
  harness_.saveScreenshot(QStringLiteral("sync-pairs-cards-end-light-1280x800"));
}

TEST_F(SyncPairsStatusPageTest, PairingRemovingAndTheLimits) {
  folder("f-docs", "Documents");
  syncFolder("sf-docs", "f-docs");
  ASSERT_TRUE(graph_->secureStorage());
  // Written before the screen loads, so the fields start from stored values. The first number is
  // the upload limit and the second the download limit.
  test::runTaskVirtual(graph_->sync().syncThrottleStore().write(SyncThrottle{0, 300}), *timers_);
  PickerRequests& picker = graph_->files().pickerRequests();
  // Empty means the user cancels. The handler below captures it by reference, so assigning a path
  // later changes the reply to the next request without reconnecting.
  std::optional<QString> answer;
  QStringList labels;
  // Plays the part of the directory chooser by answering inside the signal. Each reply carries the
  // id of its request; an invalid QVariant stands for cancel, and a path for a choice.
  QObject::connect(&picker, &PickerRequests::directoryRequested, &picker, [&](int id) {
    labels << picker.directoryAcceptLabel(id);
    picker.answerDirectory(id, answer ? QVariant(*answer) : QVariant());
  });
  QQuickItem* root = load(kPairsBody);
  ASSERT_TRUE(root);
  ASSERT_TRUE(waitFor([this] { return shown(QStringLiteral("sync-unpaired-card-sf-docs")); }));
  // The stored 0 shows empty, 300 as it is.
  EXPECT_EQ(item(QStringLiteral("sync-throttle-upload"))->property("text").toString(), QString());
  EXPECT_EQ(item(QStringLiteral("sync-throttle-download"))->property("text").toString(), QStringLiteral("300"));

  // A cancelled chooser adds nothing.
  tap(QStringLiteral("sync-unpaired-pair-sf-docs"));
  EXPECT_EQ(labels, QStringList{QStringLiteral("Pair this folder")});
  EXPECT_TRUE(test::runTaskVirtual(graph_->sync().syncPairStore().pairs(), *timers_).isEmpty());

  // A chosen folder pairs it.
  QDir().mkpath(dir_.path() + QStringLiteral("/chosen"));
  answer = dir_.path() + QStringLiteral("/chosen");
  tap(QStringLiteral("sync-unpaired-pair-sf-docs"));
  // Waits on the controller rather than on a card, since the card's object name contains an id
  // that is only generated when pairing happens. data() can be null, so it is tested before use.
  ASSERT_TRUE(waitFor([this] { return pairs().data() && pairs().data()->pairs.size() == 1; }));
  const QString id = pairs().data()->pairs[0].pair.id;
  EXPECT_TRUE(id.startsWith(QStringLiteral("pair-")));
  EXPECT_EQ(pairs().data()->pairs[0].pair.localRoot, *answer);
  ASSERT_TRUE(waitFor([&] { return shown(QStringLiteral("sync-pair-card-") + id); }));
  EXPECT_FALSE(shown(QStringLiteral("sync-unpaired-card-sf-docs")));

  // Typed limits survive a reload; "abc" stores 0.
  item(QStringLiteral("sync-throttle-upload"))->setProperty("text", QStringLiteral("abc"));
  item(QStringLiteral("sync-throttle-download"))->setProperty("text", QStringLiteral("64"));
  tap(QStringLiteral("sync-throttle-save"));
  // The download value is the one to wait for, as it moves from 300 to 64. Upload is 0 both before
  // and after the save, so it could not show that the save had finished.
  ASSERT_TRUE(waitFor([this] { return pairs().downloadKBps() == 64; }));
  const SyncThrottle saved = test::runTaskVirtual(graph_->sync().syncThrottleStore().read(), *timers_);
  EXPECT_EQ(saved, (SyncThrottle{0, 64}));
  // The typed 7 is never saved. It must survive the refresh although the store holds 64, which
  // shows that reloading the pairs does not overwrite a field being edited.
  item(QStringLiteral("sync-throttle-download"))->setProperty("text", QStringLiteral("7"));
  test::runTaskVirtual(pairs().refresh(), *timers_);
  settle();
  EXPECT_EQ(item(QStringLiteral("sync-throttle-download"))->property("text").toString(), QStringLiteral("7"));

  // Remove asks first, then lists the folder as ready again.
  tap(QStringLiteral("sync-pair-remove-") + id);
  ASSERT_TRUE(waitFor([this] { return harness_.findObject(QStringLiteral("sync-pair-remove-confirm")) != nullptr; }));
  auto* confirm = qobject_cast<QQuickItem*>(harness_.findObject(QStringLiteral("sync-pair-remove-confirm")));
  // The button can exist before its dialog is open, so finding it is not enough: it must be
  // visible and attached to a window before it can be tapped.
  ASSERT_TRUE(waitFor([&] { return confirm->isVisible() && confirm->window(); }));
  tap(confirm);
  ASSERT_TRUE(waitFor([this] { return shown(QStringLiteral("sync-unpaired-card-sf-docs")); }));
  EXPECT_TRUE(test::runTaskVirtual(graph_->sync().syncPairStore().pairs(), *timers_).isEmpty());
}

// Only a stored 0 shows empty: a signed limit the field once saved comes back as typed.
TEST_F(SyncPairsStatusPageTest, AStoredNegativeLimitShowsAsSaved) {
  test::runTaskVirtual(graph_->sync().syncThrottleStore().write(SyncThrottle{-3, 0}), *timers_);
  QQuickItem* root = load(kPairsBody);
  ASSERT_TRUE(root);
  ASSERT_TRUE(waitFor([this] { return shown(QStringLiteral("sync-throttle-card")); }));
  EXPECT_EQ(item(QStringLiteral("sync-throttle-upload"))->property("text").toString(), QStringLiteral("-3"));
  EXPECT_EQ(item(QStringLiteral("sync-throttle-download"))->property("text").toString(), QString());
}

TEST_F(SyncPairsStatusPageTest, StatusCardsFollowTheirEvents) {
  folder("f-a", "Alpha");
  folder("f-b", "Beta");
  folder("f-c", "Gamma");
  syncFolder("sf-a", "f-a");
  syncFolder("sf-b", "f-b");
  syncFolder("sf-c", "f-c");
  syncFolder("sf-d", "f-unreadable");
  syncFolder("sf-off", "f-a", false);
  // Builds a last run that started two hours ago and, if finished, ended one hour ago. Times come
  // from the real clock, not from timers_. An unfinished run has no finished_at key at all, which
  // leads the card to count from the start: "Synced 2h ago" for sf-b against "1h ago" for the
  // finished ones.
  const auto run = [](const char* status, int conflicts, bool finished) {
    json r = {{"started_at", QDateTime::currentDateTimeUtc().addSecs(-7200).toString(Qt::ISODate).toStdString()},
              {"status", status},
              {"conflicts", conflicts}};
    if (finished) r["finished_at"] = QDateTime::currentDateTimeUtc().addSecs(-3600).toString(Qt::ISODate).toStdString();
    return r;
  };
  const auto answer = [](const char* id, const char* fileId, json lastRun) {
    return json{{"folder", {{"id", id}, {"file_id", fileId}, {"enabled", true}}}, {"last_run", std::move(lastRun)}};
  };
  {
    std::lock_guard lock(sync().mutex);
    // sf-a is left out on purpose: with no answer set for it, its card must read Idle and "Never
    // synced" and show no conflicts line.
    sync().statusAnswers["sf-b"] = answer("sf-b", "f-b", run("running", 0, false));
    sync().statusAnswers["sf-c"] = answer("sf-c", "f-c", run("conflict", 1, true));
    sync().statusAnswers["sf-d"] = answer("sf-d", "f-unreadable", run("failed", 4, true));
  }
  // The graph may already have listeners of its own, so the screen's share is measured against
  // this baseline: one more while it is open, and back to the baseline once it is gone.
  const int othersListening = graph_->realtimeEvents().listenerCount();
  QQuickItem* root = load(kStatusBody);
  ASSERT_TRUE(root);
  ASSERT_TRUE(waitFor([this] { return shown(QStringLiteral("sync-status-card-sf-a")); }));
  EXPECT_EQ(graph_->realtimeEvents().listenerCount(), othersListening + 1);
  EXPECT_EQ(text(QStringLiteral("sync-status-title")), QStringLiteral("Sync"));
  const struct {
    const char* id;
    const char* name;
    const char* chip;
    const char* last;
  } cases[] = {{"sf-a", "Alpha", "Idle", "Never synced"},
               {"sf-b", "Beta", "Syncing", "Synced 2h ago"},
               {"sf-c", "Gamma", "Conflict", "Synced 1h ago"},
               {"sf-d", "f-unreadable", "Failed", "Synced 1h ago"}};
  for (const auto& c : cases) {
    const QString id = QString::fromLatin1(c.id);
    SCOPED_TRACE(c.id);
    EXPECT_EQ(text(QStringLiteral("sync-status-name-") + id), QString::fromLatin1(c.name));
    EXPECT_EQ(prop(QStringLiteral("sync-status-chip-") + id, "label"), QString::fromLatin1(c.chip));
    EXPECT_EQ(text(QStringLiteral("sync-status-last-") + id), QString::fromLatin1(c.last));
  }
  EXPECT_FALSE(shown(QStringLiteral("sync-status-card-sf-off")));
  EXPECT_FALSE(shown(QStringLiteral("sync-status-conflicts-sf-a")));
  EXPECT_EQ(text(QStringLiteral("sync-status-conflicts-sf-c")), QStringLiteral("1 pending conflict"));
  EXPECT_EQ(text(QStringLiteral("sync-status-conflicts-sf-d")), QStringLiteral("4 pending conflicts"));
  QQuickItem* first = item(QStringLiteral("sync-status-card-sf-a"));
  QQuickItem* second = item(QStringLiteral("sync-status-card-sf-b"));
  // Cards follow each other in list order with a gap of 16 between them.
  EXPECT_EQ(second->y() - first->y(), first->height() + 16);
  EXPECT_FALSE(first->property("tappable").toBool());
  shots(root, QStringLiteral("sync-status-cards"));

  // A conflict event for one folder re-reads that folder only, through the stream.
  ASSERT_TRUE(waitFor([this] { return fk::openEventStreams(nas_) == 1; }));
  const int aReads = nas_.server().requestCount("GET", "/api/v1/sync/folders/sf-a/status");
  const int bReads = nas_.server().requestCount("GET", "/api/v1/sync/folders/sf-b/status");
  {
    // The new answer must be in place before the event goes out. The event carries only the folder
    // id, so "2 pending conflicts" can only come from reading the status again.
    std::lock_guard lock(sync().mutex);
    sync().statusAnswers["sf-a"] = answer("sf-a", "f-a", run("conflict", 2, true));
  }
  fk::pushEvent(nas_, json{{"type", "sync:conflict"}, {"data", {{"sync_folder_id", "sf-a"}}}});
  ASSERT_TRUE(waitFor([this] { return text(QStringLiteral("sync-status-conflicts-sf-a")) == "2 pending conflicts"; }));
  EXPECT_EQ(nas_.server().requestCount("GET", "/api/v1/sync/folders/sf-a/status"), aReads + 1);
  EXPECT_EQ(nas_.server().requestCount("GET", "/api/v1/sync/folders/sf-b/status"), bReads);
  EXPECT_EQ(text(QStringLiteral("sync-status-name-sf-a")), QStringLiteral("Alpha"));
  EXPECT_EQ(text(QStringLiteral("sync-status-name-sf-d")), QStringLiteral("f-unreadable"));

  // An empty id reads nothing; once the screen is gone nobody listens.
  fk::pushEvent(nas_, json{{"type", "sync:folder_updated"}, {"data", {{"sync_folder_id", ""}}}});
  // A read that should not happen cannot be waited for, so several rounds of settling give a wrong
  // one time to reach the server before the count is compared.
  for (int i = 0; i < 5; ++i) settle();
  EXPECT_EQ(nas_.server().requestCount("GET", "/api/v1/sync/folders/sf-a/status"), aReads + 1);
  delete item(QStringLiteral("sync-status-screen"));
  settle();
  ASSERT_TRUE(waitFor([&] { return graph_->realtimeEvents().listenerCount() == othersListening; }));
}

TEST_F(SyncPairsStatusPageTest, StatusEmptyAndError) {
  // The only enrolment is disabled, which counts as nothing syncing.
  syncFolder("sf-off", "f-a", false);
  QQuickItem* root = load(kStatusBody);
  ASSERT_TRUE(root);
  ASSERT_TRUE(waitFor([this] { return shown(QStringLiteral("sync-status-empty")); }));
  EXPECT_EQ(emptyTitle(QStringLiteral("sync-status-empty")), QStringLiteral("No folders syncing"));
  shots(root, QStringLiteral("sync-status-empty"));
  {
    std::lock_guard lock(sync().mutex);
    // Makes the folder listing fail after an earlier successful load, so the refresh must replace
    // the empty state with the error state.
    sync().refusals["folders"] = "RUNTIME_DOWN";
  }
  test::runTaskVirtual(graph_->sync().syncStatusController().refresh(), *timers_);
  settle();
  EXPECT_EQ(emptyTitle(QStringLiteral("sync-status-error")), QStringLiteral("Could not load sync status"));
}

// The pairs are read at start-up, before any screen: a visit shows that state.
TEST_F(SyncPairsStatusPageTest, StartUpLoadsThePairsBeforeAnyScreen) {
  folder("f-docs", "Documents");
  syncFolder("sf-docs", "f-docs");
  store(pair("p-one", "sf-docs", "f-docs", SyncPairState::idle));
  // Asks without creating: null here shows that nothing in the fixture made the controller, so the
  // one found afterwards comes from start(). Calling pairs() first would spoil this check.
  ASSERT_FALSE(graph_->sync().syncPairsControllerIfMade());
  test::runTaskVirtual(graph_->start(), *timers_);
  SyncPairsController* made = graph_->sync().syncPairsControllerIfMade();
  ASSERT_TRUE(made);
  ASSERT_TRUE(waitFor([made] { return made->status() == QLatin1String("data"); }));
  ASSERT_EQ(made->data()->pairs.size(), 1);
  // Counted once the start-up load is done. An unchanged count after the screen opens proves the
  // visit used the loaded state instead of fetching again.
  const int folderReads = nas_.server().requestCount("GET", "/api/v1/sync/folders");
  ASSERT_TRUE(load(kPairsBody));
  EXPECT_TRUE(shown(QStringLiteral("sync-pair-card-p-one")));
  EXPECT_EQ(nas_.server().requestCount("GET", "/api/v1/sync/folders"), folderReads);
}

// Through the router: the status screen, its "Manage pairs", and the picker whose
// return reloads the pairs (a failed first load stays until then).
TEST_F(SyncPairsStatusPageTest, TheRoutesOpenTheScreensAndThePickersReturnReloads) {
  {
    // Set before start() so that the start-up load fails, and cleared before any screen opens.
    // From then on a reload would succeed, so an error still on show proves that none took place.
    std::lock_guard lock(sync().mutex);
    sync().refusals["folders"] = "RUNTIME_DOWN";
  }
  test::runTaskVirtual(graph_->start(), *timers_);
  ASSERT_TRUE(waitFor([this] { return pairs().status() == QLatin1String("error"); }));
  {
    std::lock_guard lock(sync().mutex);
    sync().refusals.clear();
  }
  // Hosts the app's own router instead of a single screen, so pushes and pops made through
  // graph_->router() really swap pages.
  auto* view = qobject_cast<QQuickItem*>(harness_.loadKit(R"(
import Larkspen
RouterView {
    anchors.fill: parent
    router: LarkspenApp.router
}
)",
                                                          1280, 800));
  ASSERT_TRUE(view) << harness_.lastError().toStdString();
  graph_->router().push(QStringLiteral("/settings/sync"));
  ASSERT_TRUE(waitFor([this] { return shown(QStringLiteral("sync-status-screen")); }));
  tap(QStringLiteral("sync-status-manage-pairs"));
  ASSERT_TRUE(waitFor([this] { return shown(QStringLiteral("sync-pairs-error")); }));
  EXPECT_EQ(emptyTitle(QStringLiteral("sync-pairs-error")), QStringLiteral("Could not load sync pairs"));
  // Leaving and coming back shows the same failure: nothing reloads on a visit.
  graph_->router().pop();
  settle();
  tap(QStringLiteral("sync-status-manage-pairs"));
  ASSERT_TRUE(waitFor([this] { return shown(QStringLiteral("sync-pairs-error")); }));
  tap(QStringLiteral("sync-pairs-enroll"));
  ASSERT_TRUE(waitFor([this] { return shown(QStringLiteral("selective-sync-picker")); }));
  // Opening the picker does not reload anything. The reload comes from the pop that follows, even
  // though nothing was chosen in the picker.
  EXPECT_EQ(pairs().status(), QStringLiteral("error"));
  graph_->router().pop();
  ASSERT_TRUE(waitFor([this] { return pairs().status() == QLatin1String("data"); }));
  ASSERT_TRUE(waitFor([this] { return shown(QStringLiteral("sync-pairs-list")); }));
}

// Needs no fixture, because it only matches paths against the app's static route table.
TEST(SyncRoutes, TheSyncPagesHaveRoutes) {
  const RouteTable& table = RouteTable::app();
  const struct {
    const char* path;
    const char* page;
  } cases[] = {{"/settings/sync", "SyncStatusScreen"},
               {"/settings/sync/pairs", "SyncPairsScreen"},
               {"/settings/sync/choose", "SelectiveSyncPickerScreen"},
               {"/settings/sync/conflicts/sf-1/f%2F1", "SyncConflictsScreen"}};
  for (const auto& c : cases) {
    const auto found = table.match(RouteLocation::parse(QString::fromLatin1(c.path)));
    ASSERT_TRUE(found && found->route) << c.path;
    EXPECT_EQ(found->route->page, QString::fromLatin1(c.page)) << c.path;
  }
  // The encoded slash must not split the segment: f%2F1 matches as one parameter and is decoded
  // afterwards to f/1, so file ids containing slashes can travel in the path.
  const auto conflicts = table.match(RouteLocation::parse(QStringLiteral("/settings/sync/conflicts/sf-1/f%2F1")));
  EXPECT_EQ(conflicts->params.value(QStringLiteral("folderFileId")), QStringLiteral("f/1"));
}

}  // namespace
}  // namespace lk
