/*
 * Walks the sign-out gate and the preflight sheet through their views in a real window, with a
 * fake NAS, a temporary folder and virtual clocks. SetUp builds a chain of store, upload service,
 * queue, logout service and gate, wired by pointers and hooks. A gate test seeds files with
 * pinnedFile, calls present, waits with opened for a sheet by its title, presses a control, then
 * checks signOuts_, notices_, the mandate or the files on disk. The last test bypasses the gate
 * and shows the preflight sheet directly over a save-first engine.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QQuickItem>
#include <QTimeZone>

#include <sys/stat.h>

#include <fcntl.h>

#include "core/identity/user_namespace.h"
#include "core/identity/users_registry.h"
#include "core/nas_plane/nas_auth_reply.h"
#include "core/storage/memory_secure_storage.h"
#include "core/theme/quick/kit_services.h"
#include "core/theme/quick/unsaved_data_sheets.h"
#include "fakes/fake_nas.h"
#include "fakes/file_api_routes.h"
#include "fakes/upload_routes.h"
#include "features/files/files_repository.h"
#include "features/files/upload/uploader.h"
#include "features/offline/dirty_detector.h"
#include "features/offline/logout_data_service.h"
#include "features/offline/logout_gate.h"
#include "features/offline/offline_test_edited_copy.h"
#include "features/offline/offline_mandate.h"
#include "features/offline/offline_paths.h"
#include "features/offline/offline_preflight.h"
#include "features/offline/offline_save_first.h"
#include "features/offline/offline_store.h"
#include "features/offline/offline_upload_queue.h"
#include "features/offline/offline_upload_service.h"
#include "support/nas_test_client.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"
#include "ui/kit_test_support.h"

namespace lk::test {
namespace {

namespace fk = fakes;

constexpr qint64 kEditMs = 1772719629000;
const char* const kUid = "owner-uid";

// These small coroutines are free functions because parameters live in the coroutine frame, while
// a lambda's captures live in the lambda object and can be gone when the body resumes.
QCoro::Task<QString> rootAt(const QString* root) { co_return QString(*root); }
QCoro::Task<ClientLink> wifi() { co_return ClientLink::wifi; }

QCoro::Task<void> drained(OfflineUploadQueue* queue) { co_await queue->drain(true); }
// A throw in the body surfaces where the task is awaited, so a set flag looks to the engine like a
// link check that failed.
QCoro::Task<ClientLink> linkOf(const ClientLink* link, const bool* fails) {
  if (*fails) throw std::runtime_error("link unreadable");
  co_return ClientLink(*link);
}
// Holds the sheet's task until the sheet is answered and drops the decision, which leaves a plain
// void task to run detached.
QCoro::Task<void> asked(QCoro::Task<std::optional<DirtyDataDecision>> sheet) { co_await std::move(sheet); }

// The gate over the real sheets, the real logout data over a temporary folder and the
// real upload of the pinned files' edits to the fake NAS.
class LogoutGateUiTest : public ::testing::Test {
public:
  // The order matters: the owner must be bound before root_ is derived, root_ must be known before
  // freshStore clears it, and store_ and uploads_ must exist before the queue dereferences them.
  void SetUp() override {
    page_ = qobject_cast<QQuickItem*>(h_.loadKit("Item {}", 900, 800));
    KitServices::of(h_.engine())->setTimers(sheetClock_);
    fk::installFileApiRoutes(nas_);
    fk::installUploadRoutes(nas_);
    const auto user = nas_.addUser("owner@example.test", "Owner", "owner");
    client_ = nasTestClient(nas_.baseUrl(), nas_.signIn(user.id).accessToken, timers_);
    uploader_ = std::make_unique<Uploader>([this] { return client_; }, nullptr, [] { return false; },
                                           []() -> QCoro::Task<void> { co_return; }, timers_);
    repo_ = std::make_shared<FilesRepository>(
        [this] { return client_; }, [this](const std::optional<QString>&) -> Uploader& { return *uploader_; }, timers_);
    clock_.setWallClock(QDateTime::fromMSecsSinceEpoch(kEditMs, QTimeZone::utc()));
    names_.setCurrentUid(QString::fromLatin1(kUid));
    registry_.recordSeen(QString::fromLatin1(kUid));
    root_ = names_.dirForUid(QString::fromLatin1(kUid));
    freshStore();
    queue_ = std::make_unique<OfflineUploadQueue>([] { return wifi(); }, [] { return OfflineSettings(); }, *store_,
                                                  *uploads_, [](const QString&) {});
    LogoutDataService::Deps d;
    d.store = store_.get();
    d.mandates = &mandates_;
    d.storage = storage_;
    d.names = &names_;
    d.registry = &registry_;
    d.timers = &clock_;
    d.dirty = DirtyCheckDeps{&clock_, {}};
    d.issueDetachedSession = []() -> QCoro::Task<TokenPair> {
      TokenPair pair;
      pair.accessToken = QStringLiteral("a2");
      pair.refreshToken = QStringLiteral("r2");
      co_return pair;
    };
    // hasProfile_ is read at each call, so a test can still take the profile away after SetUp.
    d.currentProfile = [this]() -> std::optional<ConnectionProfile> {
      if (!hasProfile_) return std::nullopt;
      ConnectionProfile p;
      p.deviceId = QStringLiteral("nas-1");
      return p;
    };
    d.log = [](const QString&, const QString&, const QString&) {};
    service_ = std::make_unique<LogoutDataService>(std::move(d));
    LogoutGate::Deps g;
    g.service = service_.get();
    g.screen = [this]() -> QQuickItem* { return page_; };
    g.boundUid = [this] { return names_.currentUid(); };
    // The queue is looked up when the gate asks for a save, not when the hook is made.
    g.saveEditsNow = [this] { return drained(queue_.get()); };
    g.deleteNamespace = [this](QString slug) { return service_->deleteNamespaceAfterLogout(std::move(slug)); };
    g.deleteSyncedEntriesOnly = [this](QString slug) { return service_->deleteSyncedEntriesOnly(std::move(slug)); };
    g.notice = [this](const QString& text) { notices_.append(text); };
    g.log = [](const QString&, const QString&, const QString&) {};
    gate_ = std::make_unique<LogoutGate>(std::move(g));
  }
  // Users go before what they use: the gate first, then the queue, the upload service and the
  // repository, and the client is closed last. service_ and store_ are left to member destruction,
  // which runs in reverse order of declaration and so drops the service before the store it points
  // to.
  void TearDown() override {
    gate_.reset();
    nas_.server().clearFaults();
    queue_.reset();
    uploads_.reset();
    repo_.reset();
    uploader_.reset();
    client_->close();
  }

  // An empty offline folder and index, with their own store and upload service.
  void freshStore() {
    // The upload service holds a plain pointer to the store, so the store is the last of the three
    // to go. queue_ stays null afterwards and service_ is not rebuilt; tests that go through the
    // gate therefore use the store made in SetUp.
    queue_.reset();
    uploads_.reset();
    store_.reset();
    QDir(root_).removeRecursively();
    store_ = std::make_unique<FileOfflineStore>([this] { return rootAt(&root_); }, clock_, [](const QString&) {});
    OfflineUploadService::Deps up;
    up.store = store_.get();
    up.files = [this] { return repo_; };
    up.timers = &timers_;
    up.debug = [](const QString&) {};
    uploads_ = std::make_unique<OfflineUploadService>(std::move(up));
  }

  // A pinned file whose offline copy was edited in place (or kept as cached).
  OfflineEntry pinnedFile(const std::string& id, const QByteArray& edit) {
    // An empty edit leaves the copy as cached, which the tests count as nothing pending; any other
    // bytes make the file one that still has to be saved.
    return cachedCopyOnNas(nas_, *store_, clock_, root_, id, edit, kEditMs);
  }

  // Starts the gate with a sign-out that only counts itself and unbinds the owner. A test that
  // presents again after a sign-out must bind kUid first, or the gate finds no owner and shows no
  // sheet.
  void present() {
    gate_->start([this] {
      // The sign-out's first synchronous steps clear the bound owner.
      names_.setCurrentUid(std::nullopt);
      ++signOuts_;
    });
  }
  // Looked up afresh each time, because one sheet replaces another under the same object name and
  // a kept pointer could refer to a closed one.
  QObject* modal() { return h_.findObject(QStringLiteral("appModal")); }
  QString title() { return modal() ? modal()->property("title").toString() : QString(); }
  // The title has to match as well: the sheets share one object name, so the previous sheet, still
  // open for a moment, would otherwise pass for the next.
  bool opened(const QString& expectedTitle) {
    return waitUntil([&] { return modal() && modal()->property("opened").toBool() && title() == expectedTitle; }, 5000);
  }
  // Waits until the control can take a click, then hits its centre. The ASSERTs need a void
  // function and leave only this helper, so a caller notices a failed press through its own next
  // wait.
  void press(const QString& name) {
    QQuickItem* b = qobject_cast<QQuickItem*>(h_.findObject(name));
    ASSERT_TRUE(b) << name.toStdString();
    ASSERT_TRUE(waitUntil([&] { return b->isVisible() && b->isEnabled(); }, 3000)) << name.toStdString();
    h_.click(h_.at(b, b->width() / 2, b->height() / 2));
  }
  // Looks twice: after the modal has gone, gateIdle runs the event loop once more, so that a
  // follow-up sheet opened by the gate's continuation has a chance to show up.
  bool settled() {
    return waitUntil([&] { return !modal(); }, 5000) && waitUntil([&] { return gateIdle(); }, 5000);
  }
  bool gateIdle() {
    QCoreApplication::processEvents();
    return !modal();
  }
  QString slug() const { return UserNamespace::slugFor(QString::fromLatin1(kUid)); }
  // Reads by the slug of kUid and not of the bound owner, so it still works after the sign-out has
  // cleared that owner.
  std::optional<OfflineSyncMandate> mandate() { return mandates_.read(slug()); }

  // Declared first and so destroyed last: the window and page_ outlive the gate that shows its
  // sheets over them.
  KitHarness h_;
  QQuickItem* page_ = nullptr;
  std::shared_ptr<VirtualTimerSource> sheetClock_ = std::make_shared<VirtualTimerSource>();
  fk::FakeNas nas_;
  // Drives the network side: client, uploader, repository, upload service and save-first engine.
  // clock_ serves the store, the registry and the logout service, so advancing one does not move
  // the other.
  VirtualTimerSource timers_;
  VirtualTimerSource clock_;
  TempDir dir_;
  // names_ needs dir_ and the two members after it need names_; these initialisers rely on the
  // declaration order.
  UserNamespace names_{dir_.path()};
  UsersRegistry registry_{names_, clock_};
  MandateStore mandates_{names_, [](const QString&) {}};
  std::shared_ptr<MemorySecureStorage> storage_ = std::make_shared<MemorySecureStorage>();
  QString root_;
  std::shared_ptr<HttpClient> client_;
  std::unique_ptr<Uploader> uploader_;
  std::shared_ptr<FilesRepository> repo_;
  std::unique_ptr<FileOfflineStore> store_;
  std::unique_ptr<OfflineUploadService> uploads_;
  std::unique_ptr<OfflineUploadQueue> queue_;
  std::unique_ptr<LogoutDataService> service_;
  std::unique_ptr<LogoutGate> gate_;
  bool hasProfile_ = true;
  int signOuts_ = 0;
  // The save-first engine of the preflight sheet.
  ClientLink link_ = ClientLink::wifi;
  bool linkFails_ = false;
  bool heldOnce_ = false;
  SaveFirstConfig config_;
  std::shared_ptr<OfflineSaveFirstOrchestrator> engine_;
  QStringList notices_;
};

// Without an owner there is no data to ask about: the callback has already run when present
// returns, which is why nothing is awaited here.
TEST_F(LogoutGateUiTest, NoBoundOwnerSignsOutWithoutASheet) {
  names_.setCurrentUid(std::nullopt);
  present();
  EXPECT_EQ(signOuts_, 1);
  EXPECT_FALSE(modal());
}

// Two rounds: first Escape on the opening sheet with no files at all, then Escape on the pending
// sheet, which appears only because f1 has an unsaved edit. Neither may reach the callback, so the
// owner stays bound.
TEST_F(LogoutGateUiTest, DismissingEitherSheetKeepsTheUserSignedIn) {
  present();
  ASSERT_TRUE(opened(QStringLiteral("Sign out")));
  h_.key(Qt::Key_Escape);
  ASSERT_TRUE(settled());
  EXPECT_EQ(signOuts_, 0);

  pinnedFile("f1", "edited in place");
  present();
  ASSERT_TRUE(opened(QStringLiteral("Sign out")));
  press(QStringLiteral("logout-keep"));
  ASSERT_TRUE(opened(QStringLiteral("1 file aren't saved to your Larkspen yet")));
  h_.key(Qt::Key_Escape);
  ASSERT_TRUE(settled());
  EXPECT_EQ(signOuts_, 0);
  EXPECT_EQ(names_.currentUid(), QString::fromLatin1(kUid));
}

// The only file is unedited, so the choice on the first sheet is enough. The index must survive,
// since the user asked to keep the data.
TEST_F(LogoutGateUiTest, KeepWithoutPendingSignsOutRightAfterTheFirstSheet) {
  pinnedFile("f1", {});
  present();
  ASSERT_TRUE(opened(QStringLiteral("Sign out")));
  press(QStringLiteral("logout-keep"));
  ASSERT_TRUE(waitUntil([&] { return signOuts_ == 1; }));
  ASSERT_TRUE(settled());
  EXPECT_TRUE(QFile::exists(offlineIndexPath(root_)));
}

TEST_F(LogoutGateUiTest, DeleteWithoutPendingSignsOutThenDeletesOrKeepsWithTheNotice) {
  pinnedFile("f1", {});
  present();
  ASSERT_TRUE(opened(QStringLiteral("Sign out")));
  press(QStringLiteral("logout-delete"));
  // Deletion follows the sign-out, so the count alone would be met too early; the wait also covers
  // the folder's removal.
  ASSERT_TRUE(waitUntil([&] { return signOuts_ == 1 && !QDir(root_).exists(); }));
  EXPECT_TRUE(notices_.isEmpty());

  // Refused: a partial download no row accounts for.
  names_.setCurrentUid(QString::fromLatin1(kUid));
  pinnedFile("f2", {});
  writeCopy(root_ + QStringLiteral("/offline/nas/f3.txt.part"), "half", kEditMs);
  present();
  ASSERT_TRUE(opened(QStringLiteral("Sign out")));
  press(QStringLiteral("logout-delete"));
  ASSERT_TRUE(waitUntil([&] { return !notices_.isEmpty(); }));
  // The second sign-out happened although the deletion was refused: the count is 2 because it runs
  // on from the first half of the test.
  EXPECT_EQ(signOuts_, 2);
  EXPECT_EQ(notices_, QStringList{QString::fromUtf8(kKeptDataNotice)});
  EXPECT_TRUE(QFile::exists(root_ + QStringLiteral("/offline/nas/f2.txt")));
}

// Both choices run in one fixture, keep first, and each must carry its choice into the mandate's
// deleteAfterSync. Theme shots are taken in the first round only, as the sheet looks the same in
// both.
TEST_F(LogoutGateUiTest, BackgroundSavingLeavesAMandateThatFollowsTheChoice) {
  for (const bool deleteChoice : {false, true}) {
    SCOPED_TRACE(deleteChoice ? "delete" : "keep");
    names_.setCurrentUid(QString::fromLatin1(kUid));
    pinnedFile("f1", "edited in place");
    pinnedFile("f2", "edited too");
    present();
    ASSERT_TRUE(opened(QStringLiteral("Sign out")));
    press(deleteChoice ? QStringLiteral("logout-delete") : QStringLiteral("logout-keep"));
    ASSERT_TRUE(opened(QStringLiteral("2 files aren't saved to your Larkspen yet")));
    if (!deleteChoice) {
      h_.setThemeMode(1);
      h_.saveScreenshot(QStringLiteral("logout-gate-pending-light"));
      h_.setThemeMode(2);
      h_.saveScreenshot(QStringLiteral("logout-gate-pending-dark"));
      h_.setThemeMode(1);
    }
    press(QStringLiteral("pending-sync-background"));
    // The value is part of the wait because the second round starts with the first round's mandate
    // still stored: has_value alone would pass at once on that one, whose deleteAfterSync is
    // false.
    ASSERT_TRUE(waitUntil([&] { return mandate().has_value() && mandate()->deleteAfterSync == deleteChoice; }));
    ASSERT_TRUE(settled());
    EXPECT_EQ(mandate()->pendingAtCreation, 2);
    EXPECT_TRUE(notices_.isEmpty());
  }
  EXPECT_EQ(signOuts_, 2);
}

TEST_F(LogoutGateUiTest, NoProfileMeansNoMandateButStillSignedOut) {
  hasProfile_ = false;
  pinnedFile("f1", "edited in place");
  present();
  ASSERT_TRUE(opened(QStringLiteral("Sign out")));
  press(QStringLiteral("logout-keep"));
  ASSERT_TRUE(opened(QStringLiteral("1 file aren't saved to your Larkspen yet")));
  press(QStringLiteral("pending-sync-background"));
  // A missing profile prevents the mandate but not the sign-out, so the user has to be told: both
  // the callback and the notice are awaited.
  ASSERT_TRUE(waitUntil([&] { return signOuts_ == 1 && !notices_.isEmpty(); }));
  EXPECT_EQ(notices_, QStringList{QString::fromUtf8(kNoMandateNotice)});
  EXPECT_FALSE(mandate());
}

TEST_F(LogoutGateUiTest, WaitingThenCancelAsksAgainAndAFinishedWaitSignsOut) {
  pinnedFile("f1", "edited in place");
  // The fake NAS keeps the upload's POST unanswered, so the waiting sheet stays up long enough to
  // be examined.
  nas_.server().setFault("POST", fk::kSingleUploadRoute, fk::Fault{.hold = true});
  present();
  ASSERT_TRUE(opened(QStringLiteral("Sign out")));
  press(QStringLiteral("logout-keep"));
  ASSERT_TRUE(opened(QStringLiteral("1 file aren't saved to your Larkspen yet")));
  press(QStringLiteral("pending-sync-wait-here"));
  ASSERT_TRUE(opened(QStringLiteral("Saving your files")));
  // One held request shows that the upload has reached the NAS, so the sheet is in the middle of a
  // save when its text is read.
  ASSERT_TRUE(waitUntil([&] { return nas_.server().heldCount("POST", fk::kSingleUploadRoute) == 1; }));
  QObject* saving = h_.findObject(QStringLiteral("logout-wait-saving"));
  ASSERT_TRUE(saving);
  EXPECT_EQ(saving->property("text").toString(), QStringLiteral("Saving 1 file…"));
  h_.key(Qt::Key_Escape);  // not dismissible
  // A frame gives a wrongly accepted Escape the chance to take effect before the title is
  // compared.
  h_.frame();
  EXPECT_EQ(title(), QStringLiteral("Saving your files"));
  h_.saveScreenshot(QStringLiteral("logout-gate-saving-light"));
  h_.setThemeMode(2);
  h_.saveScreenshot(QStringLiteral("logout-gate-saving-dark"));
  h_.setThemeMode(1);
  // Cancelling ends only the waiting: the gate goes back to its question while the held upload
  // stays under way.
  press(QStringLiteral("logout-wait-cancel"));
  ASSERT_TRUE(opened(QStringLiteral("1 file aren't saved to your Larkspen yet")));
  EXPECT_EQ(signOuts_, 0);

  // The save still under way finishes; waiting again sees it through.
  nas_.server().clearFaults();
  // The fault is cleared before the release, so that a later POST is not held again.
  nas_.server().release("POST", fk::kSingleUploadRoute);
  // Waits for the earlier drain to end, so the second press starts its own wait instead of meeting
  // a drain that is still running.
  ASSERT_TRUE(waitUntil([&] { return !queue_->draining(); }));
  press(QStringLiteral("pending-sync-wait-here"));
  ASSERT_TRUE(waitUntil([&] { return signOuts_ == 1; }));
  ASSERT_TRUE(settled());
  EXPECT_EQ(runTask(store_->entry(QStringLiteral("f1")))->localState, OfflineLocalState::clean);
}

TEST_F(LogoutGateUiTest, SkipAfterDeleteRemovesSavedCopiesAndKeepsEdits) {
  const OfflineEntry saved = pinnedFile("f1", {});
  const OfflineEntry edited = pinnedFile("f2", "edited in place");
  present();
  ASSERT_TRUE(opened(QStringLiteral("Sign out")));
  press(QStringLiteral("logout-delete"));
  ASSERT_TRUE(opened(QStringLiteral("1 file aren't saved to your Larkspen yet")));
  press(QStringLiteral("pending-sync-skip"));
  // The saved copy's disappearance marks the deletion as done; the checks that follow then see its
  // result and not a state in between.
  ASSERT_TRUE(waitUntil([&] { return signOuts_ == 1 && !QFile::exists(*saved.localPath); }));
  EXPECT_TRUE(QFile::exists(*edited.localPath));
  EXPECT_TRUE(QFile::exists(offlineIndexPath(root_)));
}

// The real save-first engine behind the "Unsaved Changes" sheet, one view after the
// other, in both themes.
struct SavingView {
  const char* name;
  const char* view;     // the body's view once reached
  const char* visible;  // a control only that view shows
  // Runs on a fresh store before the scan, so the files it pins are the ones the sheet learns
  // about.
  std::function<void(LogoutGateUiTest&)> arrange;
  // Polled repeatedly and allowed to act, for example to advance the clock. It may be empty, in
  // which case the visible control alone decides.
  std::function<bool(LogoutGateUiTest&)> reached;
};

// Each round rebuilds the store, arranges files and faults, scans, opens the sheet, presses
// save-first and waits for the view in question. It then takes shots in both themes, closes the
// sheet and waits until the engine has been let go, because the next round destroys the store and
// upload service that the engine was built on.
TEST_F(LogoutGateUiTest, SavingViewsOfTheRealEngine) {
  const auto text = [](LogoutGateUiTest& t, const char* name) {
    QObject* o = t.h_.findObject(QString::fromLatin1(name));
    if (!o) return QString();
    // Message controls carry their words in "message", plain labels in "text"; the first is used
    // wherever the object has it.
    return o->property(o->property("message").isValid() ? "message" : "text").toString();
  };
  const QList<SavingView> views = {
      {"draining-estimate", "saving", "destructive-preflight-switch-keep",
       [](LogoutGateUiTest& t) {
         // The sizes give the estimate something to work with: 200,000 bytes over the 2,000 ms
         // advanced below is 100,000 bytes a second, with the 300,000 bytes of f2 still to come.
         t.pinnedFile("f1", QByteArray(200'000, 'a'));
         t.pinnedFile("f2", QByteArray(300'000, 'b'));
         t.nas_.server().setFault("POST", fk::kSingleUploadRoute, fk::Fault{.hold = true, .times = 1});
       },
       [text](LogoutGateUiTest& t) {
         // f1 takes two seconds: a rate is known while f2 is under way.
         if (t.nas_.server().heldCount("POST", fk::kSingleUploadRoute) != 1) return false;
         // On the first pass the held request is f1's and the steps below let it go; once
         // heldOnce_ is set, the held one is f2's and the time label decides.
         if (t.heldOnce_) return text(t, "destructive-preflight-time") != QStringLiteral("estimating…");
         t.heldOnce_ = true;
         t.timers_.advance(2000);
         // The new hold must be in place before f1 is released: with times = 1 the first one is
         // used up, and f2 could otherwise finish before its estimate is seen.
         t.nas_.server().setFault("POST", fk::kSingleUploadRoute, fk::Fault{.hold = true, .times = 1});
         t.nas_.server().release("POST", fk::kSingleUploadRoute);
         return false;
       }},
      {"waiting-connection", "saving", "destructive-preflight-switch-delete",
       [](LogoutGateUiTest& t) {
         t.pinnedFile("f1", "edited in place");
         t.link_ = ClientLink::none;
         t.nas_.server().setFault("POST", fk::kSingleUploadRoute, fk::Fault{.status = 503});
       },
       [text](LogoutGateUiTest& t) {
         return text(t, "destructive-preflight-saving") == QStringLiteral("Waiting for connection…");
       }},
      {"give-up", "giveUp", "destructive-preflight-try-again",
       [](LogoutGateUiTest& t) {
         t.pinnedFile("f1", "edited in place");
         t.config_ = SaveFirstConfig{{1}, 1, 1};
         t.nas_.server().setFault("POST", fk::kSingleUploadRoute, fk::Fault{.status = 503});
       },
       [](LogoutGateUiTest& t) {
         // The failed attempts' own back-offs and the engine's 1 ms waits go by.
         t.timers_.advance(1000);
         // Always false on purpose: this hook is polled only to move the clock, and the try-again
         // control ends the wait.
         return false;
       }},
      {"conflict",
       "conflict",
       "destructive-preflight-conflict-keep",
       [](LogoutGateUiTest& t) {
         OfflineEntry row = t.pinnedFile("f1", "mine");
         // The conflict is written straight into the index, so the view is reached without staging
         // a changed file on the NAS.
         row.localState = OfflineLocalState::conflicted;
         runTask(t.store_->putEntry(row));
       },
       {}},
      {"error",
       "error",
       "destructive-preflight-error-retry",
       [](LogoutGateUiTest& t) {
         t.pinnedFile("f1", "edited in place");
         t.linkFails_ = true;
       },
       {}},
  };
  for (const SavingView& v : views) {
    SCOPED_TRACE(v.name);
    freshStore();
    v.arrange(*this);
    const DirtyPreflightResult scan = runTask(scanDirtyEntries(*store_));
    // Keeps a second reference in engine_, which later tells the test when the sheet and the run
    // have dropped theirs. Link, fault flag and config are read from the fixture, so arrange must
    // have set them by then.
    SaveFirstOrchestratorFactory engines = [this] {
      engine_ = std::make_shared<OfflineSaveFirstOrchestrator>([this] { return linkOf(&link_, &linkFails_); }, *store_,
                                                               *uploads_, timers_, config_);
      return engine_;
    };
    // The task lasts as long as the sheet is open, so awaiting it here would block the test that
    // has to operate the sheet.
    runDetached(asked(showDestructivePreflightSheet(page_, scan, engines)));
    ASSERT_TRUE(opened(QStringLiteral("Unsaved Changes")));
    press(QStringLiteral("destructive-preflight-save-first"));
    ASSERT_TRUE(waitUntil(
        [&] {
          // A true hook ends the wait. Otherwise the control counts, except for a saving view with
          // a hook: its switch button shows as soon as saving starts, before the awaited text. So
          // draining-estimate needs the hook, while give-up, whose hook is always false, and
          // conflict, which has none, end on the control.
          if (v.reached && v.reached(*this)) return true;
          QObject* shown = h_.findObject(QString::fromLatin1(v.visible));
          const bool there = shown && shown->property("visible").toBool();
          return there && (!v.reached || std::string(v.view) != "saving");
        },
        8000));
    h_.frame();
    h_.saveScreenshot(QStringLiteral("preflight-") + QLatin1String(v.name) + QStringLiteral("-light"));
    h_.setThemeMode(2);
    h_.saveScreenshot(QStringLiteral("preflight-") + QLatin1String(v.name) + QStringLiteral("-dark"));
    h_.setThemeMode(1);
    // Closing the sheet asks the engine to keep; nothing was deleted.
    h_.key(Qt::Key_Escape);
    nas_.server().clearFaults();
    // A held upload has to be answered, since the run cannot end before an upload under way does.
    nas_.server().release("POST", fk::kSingleUploadRoute);
    ASSERT_TRUE(waitUntil([&] { return !modal(); }, 5000));
    // The run ends at its next check (an upload under way finishes first).
    ASSERT_TRUE(waitUntil(
        [&] {
          timers_.advance(1000);
          // A count of 1 means only engine_ itself is left. The clock moves on every poll because
          // the run may be sitting in a virtual wait that would never elapse by itself.
          return !engine_ || engine_.use_count() == 1;
        },
        8000));
    EXPECT_TRUE(QFile::exists(root_ + QStringLiteral("/offline/nas/f1.txt")));
    // Back to the defaults, so that no view inherits the link, the config or the hold step of the
    // one before.
    heldOnce_ = false;
    link_ = ClientLink::wifi;
    linkFails_ = false;
    config_ = SaveFirstConfig{};
    engine_.reset();
  }
}

}  // namespace
}  // namespace lk::test
