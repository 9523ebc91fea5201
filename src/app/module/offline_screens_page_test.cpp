// The offline files screen, its settings card and the retention screen through
// LarkspenApp over a whole graph: rows in real per-user offline indexes, real
// namespace folders, the settings in the graph's secure storage; with screenshots.

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>

#include "app/app_graph.h"
#include "app/router/router.h"
#include "core/identity/user_namespace.h"
#include "core/network/connection_manager.h"
#include "core/storage/memory_secure_storage.h"
#include "fakes/fake_nas.h"
#include "fakes/file_api_routes.h"
#include "fakes/offline_files.h"
#include "fakes/upload_routes.h"
#include "features/offline/offline_controller.h"
#include "features/offline/offline_mandate.h"
#include "features/offline/offline_module.h"
#include "features/offline/offline_settings_controller.h"
#include "features/offline/offline_store.h"
#include "features/offline/offline_test_edited_copy.h"
#include "features/viewer/viewer_error.h"
#include "features/viewer/viewer_scope.h"
#include "module/app_entry.h"
#include "module/page_test_fixture.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"
#include "ui/kit_test_support.h"

namespace lk {
namespace {

// kOwner is the signed-in account in the fixture. kOther has a namespace of its own and plays the
// second account, or the account switched to.
const char* const kOwner = "owner-uid";
const char* const kOther = "other-uid";

// Only the body is given: load() adds the import and wraps it in a page that can show notices.
constexpr char kFilesBody[] = R"(
    OfflineFilesScreen { anchors.fill: parent }
)";
constexpr char kRetentionBody[] = R"(
    OfflineRetentionScreen { anchors.fill: parent }
)";

// The root is a by-value parameter, so the coroutine's frame keeps its own copy and does not
// depend on the lambda that called it.
QCoro::Task<QString> rootOf(QString root) { co_return root; }
QCoro::Task<bool> launched() { co_return true; }

// The defaults describe a clean, cached file of 10 bytes in folder-1, so a test spells out only
// the fields it is about. A null conflictCopy leaves the entry without a conflict name.
struct Row {
  const char* id;
  const char* name;
  OfflineEntryState state = OfflineEntryState::cached;
  OfflineLocalState local = OfflineLocalState::clean;
  qint64 size = 10;
  const char* parent = "folder-1";
  const char* conflictCopy = nullptr;
};

class OfflineScreensPageTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { test::keepLarkspenModule(); }

  OfflineScreensPageTest() {
    AppGraph::Overrides overrides = test::pageOverrides(timers_, &messenger_, dir_.path());
    // Taken before the overrides are moved away below. It is the very object the graph stores
    // into, which lets a test plant settings beforehand and read back what was saved.
    storage_ = std::static_pointer_cast<MemorySecureStorage>(overrides.secureStorage);
    // The lambda is no coroutine itself: it notes the URL during the call and returns a task that
    // reports success. It holds a share of the list, so the list stays valid for as long as the
    // graph keeps the opener.
    overrides.urlOpener = [opened = opened_](QUrl url) -> QCoro::Task<bool> {
      opened->append(url);
      return launched();
    };
    graph_ = test::providePageGraph(harness_.engine(), std::move(overrides));
    test::markSignedIn(*graph_);
    // Binds the graph's per-user folders to kOwner, which is where seed(kOwner, ...) writes.
    graph_->userNamespace().setCurrentUid(QString::fromLatin1(kOwner));
  }
  // Lets pending events run while the graph, the folder and the timers are all still there, before
  // any member is destroyed.
  ~OfflineScreensPageTest() override { test::drainEvents(); }

  QString rootOfUid(const char* uid) const { return graph_->userNamespace().dirForUid(QString::fromLatin1(uid)); }

  // Rows (with copies of their size) and pins in the index of uid's namespace, written
  // before the screen reads it.
  void seed(const char* uid, const QList<Row>& rows, const QList<OfflinePin>& pins = {}) {
    seedAt(rootOfUid(uid), rows, pins);
  }
  // Works through a short-lived store of its own on the same folder, not through the graph's
  // store. It takes a plain root so that a test can also fill a folder that belongs to no user.
  void seedAt(const QString& root, const QList<Row>& rows, const QList<OfflinePin>& pins = {}) {
    FileOfflineStore store([root] { return rootOf(root); }, *timers_);
    for (const Row& r : rows) {
      OfflineEntry e;
      e.fileId = QString::fromLatin1(r.id);
      e.name = QString::fromUtf8(r.name);
      e.parentId = QString::fromLatin1(r.parent);
      e.sizeBytes = r.size;
      // A fixed time, so that texts derived from it can be compared; the retention cards show its
      // day as the last use of a namespace with unsaved edits.
      e.updatedAt = CardTime::parse(QStringLiteral("2026-03-05T14:07:09Z"));
      e.state = r.state;
      e.localState = r.local;
      if (r.conflictCopy) e.conflictCopyName = QString::fromUtf8(r.conflictCopy);
      // Only cached and stale rows get a file on disk. Pending and evicted ones keep an empty
      // localPath, as there is no copy to point to.
      if (r.state == OfflineEntryState::cached || r.state == OfflineEntryState::stale) {
        // Copies are named by id, not by file name: "f1" lies in offline/default/f1.bin whatever
        // the row is called. Tests build the same path to check whether a copy survived.
        const QString path = root + QStringLiteral("/offline/default/") + e.fileId + QStringLiteral(".bin");
        test::writeFile(path, QByteArray(int(r.size), 'x'));
        e.localPath = path;
      }
      test::runTask(store.putEntry(e));
    }
    for (const OfflinePin& p : pins) test::runTask(store.putPin(p));
    // Finishes the writes before this store goes out of scope, since the graph reads the index
    // from disk through another store.
    test::runTask(store.flush());
  }

  void settle() {
    test::drainEvents();
    harness_.frame();
  }
  // Can be called again in one test to replace the page. The new root is made the graph's screen
  // context before the events settle. A failed load is recorded and returns null.
  QQuickItem* load(const char* body) {
    auto* root =
        qobject_cast<QQuickItem*>(harness_.loadKit(test::pageWithNotices("import Larkspen.Offline", body), 1280, 800));
    EXPECT_TRUE(root) << harness_.lastError().toStdString();
    graph_->setScreenContext(root);
    settle();
    return root;
  }
  // Finds visible items only, so a hidden item and a missing one both come back as null.
  QQuickItem* item(const QString& name) const { return test::visibleItemNamed(harness_.window(), name); }
  // Checks the item and each of its parents up to the root, so something inside a hidden container
  // does not count as shown.
  bool shown(const QString& name) const {
    QQuickItem* found = item(name);
    if (!found) return false;
    for (QQuickItem* up = found; up; up = up->parentItem())
      if (!up->isVisible()) return false;
    return true;
  }
  // With wanted false it waits for the item to disappear. The result says whether the wished state
  // was reached, so callers have to check it.
  bool waitShown(const QString& name, bool wanted = true) {
    return test::settleUntil([this] { settle(); }, [&] { return shown(name) == wanted; });
  }
  QString text(const QString& name, const char* property = "text") const {
    QQuickItem* found = item(name);
    return found ? found->property(property).toString() : QStringLiteral("<none>");
  }
  void tap(const QString& name) {
    QQuickItem* target = item(name);
    ASSERT_TRUE(target && shown(name)) << name.toStdString();
    harness_.click(harness_.at(target, target->width() / 2, target->height() / 2));
    settle();
  }
  // The model is reached through the page's property as a plain QObject, so tests read it by
  // property name. It is null while the screen is not visible.
  QObject* filesModel() const {
    QQuickItem* page = item(QStringLiteral("offline-files-screen"));
    return page ? page->property("model").value<QObject*>() : nullptr;
  }
  // A page without a model counts as not loaded, so the wait cannot end before the screen exists.
  bool waitLoaded() {
    return test::settleUntil([this] { settle(); },
                             [&] { return filesModel() && !filesModel()->property("loading").toBool(); });
  }
  QString notice() const { return graph_->notices().message(); }
  bool waitNotice(const QString& wanted) {
    return test::settleUntil([this] { settle(); }, [&] { return notice() == wanted; });
  }
  // The tiles' file ids from top to bottom.
  QStringList tileOrder() const {
    QStringList ids;
    QList<QPair<qreal, QString>> placed;
    std::vector<QQuickItem*> todo{harness_.window()->contentItem()};
    while (!todo.empty()) {
      QQuickItem* at = todo.back();
      todo.pop_back();
      const QString name = at->objectName();
      // The prefix has 14 characters, which mid(14) cuts off: "offline-entry-f-z" becomes "f-z".
      if (name.startsWith(QStringLiteral("offline-entry-")) && at->isVisible())
        placed.append({at->mapToScene(QPointF(0, 0)).y(), name.mid(14)});
      for (QQuickItem* child : at->childItems()) todo.push_back(child);
    }
    std::sort(placed.begin(), placed.end());
    for (const auto& p : placed) ids.append(p.second);
    return ids;
  }
  void shots(QQuickItem* root, const QString& name) {
    test::pageShots(harness_, root, name, [this] { settle(); }, {QSize(1280, 800), QSize(700, 800)});
  }
  // The raw JSON text as stored, or an empty string while nothing has been saved.
  QString storedSettings() const { return storage_->values().value(QStringLiteral("offline_settings")); }

  // Destruction runs from the bottom up, so the harness goes before the NAS, the folder, the
  // messenger and the timers. graph_ is a plain pointer and is not deleted here.
  std::shared_ptr<test::VirtualTimerSource> timers_ = std::make_shared<test::VirtualTimerSource>();
  QObject messenger_;
  QTemporaryDir dir_;
  // A NAS for the tests that save to one; it goes after the graph.
  std::unique_ptr<fakes::FakeNas> nas_;
  test::KitHarness harness_;
  std::shared_ptr<MemorySecureStorage> storage_;
  // What was handed to the desktop's default application.
  std::shared_ptr<QList<QUrl>> opened_ = std::make_shared<QList<QUrl>>();
  AppGraph* graph_ = nullptr;
};

// The two helpers differ in the flag that marks a pin as one of a folder. The target id is a
// file's id in one and a folder's in the other.
OfflinePin filePin(const char* id) { return OfflinePin{QString::fromLatin1(id), false, QStringLiteral("d1"), {}}; }
OfflinePin folderPin(const char* id) { return OfflinePin{QString::fromLatin1(id), true, QStringLiteral("d1"), {}}; }

TEST_F(OfflineScreensPageTest, ListsOnlyCachedRowsByNameWithChipsBannersAndTheirSize) {
  // The sizes are picked so that a wrongly counted row would show in the sum: the cached ones give
  // 100 + 50 + 7 = 157, while the pending, stale and evicted ones would add 1000, 2000 or 4000.
  // The stale row has a copy on disk and is still not listed.
  seed(kOwner, {{"f-b", "b.txt", OfflineEntryState::cached, OfflineLocalState::edited, 100},
                {"f-a", "a.pdf", OfflineEntryState::cached, OfflineLocalState::uploading, 50},
                {"f-z", "Zebra.jpg", OfflineEntryState::cached, OfflineLocalState::conflicted, 7, "folder-1",
                 "Zebra (conflict).jpg"},
                {"f-p", "pending.txt", OfflineEntryState::pending, OfflineLocalState::clean, 1000},
                {"f-s", "stale.txt", OfflineEntryState::stale, OfflineLocalState::clean, 2000},
                {"f-e", "evicted.txt", OfflineEntryState::evicted, OfflineLocalState::clean, 4000}});
  QQuickItem* root = load(kFilesBody);
  ASSERT_TRUE(waitLoaded());
  ASSERT_TRUE(waitShown(QStringLiteral("offline-entry-f-z")));
  // Code-unit order: upper case first.
  EXPECT_EQ(tileOrder(), (QStringList{QStringLiteral("f-z"), QStringLiteral("f-a"), QStringLiteral("f-b")}));
  EXPECT_EQ(filesModel()->property("usedBytes").toLongLong(), 157);
  EXPECT_EQ(text(QStringLiteral("offline-usage-text")), QStringLiteral("157 B of 5.0 GB used"));
  EXPECT_EQ(text(QStringLiteral("offline-chip-f-b"), "label"), QStringLiteral("Not saved yet"));
  EXPECT_EQ(text(QStringLiteral("offline-chip-f-a"), "label"), QStringLiteral("Saving…"));
  EXPECT_EQ(text(QStringLiteral("offline-chip-f-z"), "label"), QStringLiteral("Both copies kept"));
  EXPECT_EQ(text(QStringLiteral("offline-conflict-note-f-z")),
            QStringLiteral("Kept both copies. Someone else changed this file too, so the newer version won and your "
                           "changes were saved as \"Zebra (conflict).jpg\"."));
  ASSERT_TRUE(waitShown(QStringLiteral("offline-uninstall-warning")));
  EXPECT_TRUE(shown(QStringLiteral("offline-sync-now")));
  EXPECT_FALSE(shown(QStringLiteral("offline-rescue-banner")));
  // Edit only for launchable names ("a.pdf", "Zebra.jpg"; the copies keep the names).
  EXPECT_FALSE(shown(QStringLiteral("offline-files-empty")));
  shots(root, QStringLiteral("offline-files"));
}

// The uninstall warning depends on the number of unsaved files alone. The rescue banner needs both
// an unsaved file and an outcome that carries a reason, so the last two cases, which lack one of
// these, keep it hidden.
TEST_F(OfflineScreensPageTest, BannersFollowTheUnsavedCountAndTheRescueReason) {
  struct Case {
    const char* what;
    int unsaved;
    std::optional<QString> reason;  // none: no rescue outcome
    bool hasOutcome;
    QString warning;
    QString rescue;  // empty: hidden
  };
  const QString reason = QStringLiteral("the NAS refused the upload");
  const Case cases[] = {
      {"one unsaved, no outcome", 1, std::nullopt, false,
       QStringLiteral("1 file here hasn't been saved to your Larkspen yet. Uninstalling the app or clearing its data "
                      "would delete it."),
       QString()},
      {"two unsaved, outcome with a reason", 2, reason, true,
       QStringLiteral("2 files here haven't been saved to your Larkspen yet. Uninstalling the app or clearing its "
                      "data would delete them."),
       QStringLiteral("Background saving stopped: the NAS refused the upload. Nothing was deleted.")},
      {"one unsaved, outcome without a reason", 1, std::nullopt, true,
       QStringLiteral("1 file here hasn't been saved to your Larkspen yet. Uninstalling the app or clearing its data "
                      "would delete it."),
       QString()},
      {"nothing unsaved, outcome with a reason", 0, reason, true, QString(), QString()},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Accounts alternate: n is 1, 2, 3, 4, so the cases run as owner, other, owner, other. The
    // third and fourth cases write the same row ids over the rows of the first and second.
    const char* uid = (++n % 2) ? kOwner : kOther;
    graph_->userNamespace().setCurrentUid(QString::fromLatin1(uid));
    QList<Row> rows;
    static const char* const ids[] = {"u1", "u2"};
    static const char* const names[] = {"one.txt", "two.txt"};
    // The first c.unsaved rows are edited and the rest clean. With unsaved at 1, u1 is edited and
    // u2 clean; with 0 both are clean, yet both are still listed.
    for (int i = 0; i < 2; ++i)
      rows.append({ids[i], names[i], OfflineEntryState::cached,
                   i < c.unsaved ? OfflineLocalState::edited : OfflineLocalState::clean});
    seed(uid, rows);
    if (c.hasOutcome)
      graph_->offline().rescueStateStore().write(QString::fromLatin1(uid),
                                                 RescueOutcome{MandateStatus::failed, c.reason});
    // Comes after the rows and the outcome are written and before the page loads, so the screen
    // does not start from the previous case's controller.
    graph_->offline().invalidateOfflineController();
    QQuickItem* root = load(kFilesBody);
    ASSERT_TRUE(waitLoaded());
    ASSERT_TRUE(waitShown(QStringLiteral("offline-entry-u1")));
    EXPECT_EQ(shown(QStringLiteral("offline-uninstall-warning")), !c.warning.isEmpty());
    if (!c.warning.isEmpty()) {
      EXPECT_EQ(text(QStringLiteral("offline-uninstall-warning"), "message"), c.warning);
    }
    EXPECT_EQ(shown(QStringLiteral("offline-rescue-banner")), !c.rescue.isEmpty());
    if (!c.rescue.isEmpty()) {
      EXPECT_EQ(text(QStringLiteral("offline-rescue-banner"), "message"), c.rescue);
      shots(root, QStringLiteral("offline-files-banners"));
    }
  }
}

// A pending row alone does not count as a file here. The settings card has to stay in the empty
// state, since the choices can be made before anything is cached.
TEST_F(OfflineScreensPageTest, NoCachedRowGivesTheEmptyState) {
  seed(kOwner, {{"p", "pending.txt", OfflineEntryState::pending}});
  QQuickItem* root = load(kFilesBody);
  ASSERT_TRUE(waitLoaded());
  ASSERT_TRUE(waitShown(QStringLiteral("offline-files-empty")));
  EXPECT_TRUE(shown(QStringLiteral("offline-settings-card")));
  EXPECT_FALSE(shown(QStringLiteral("offline-uninstall-warning")));
  EXPECT_FALSE(shown(QStringLiteral("offline-sync-now")));
  shots(root, QStringLiteral("offline-files-empty"));
}

// Three outcomes of one button. "kept" has no pin but its parent folder-1 does, so the notice
// names the folder. "deep" lies in sub-9, which has no pin, so the notice can only say that some
// ancestor may keep it. "own" has a pin of its own, which is removed even though its parent
// folder-1 is pinned as well.
TEST_F(OfflineScreensPageTest, RemoveUnpinsOnlyAPinOfTheFileItself) {
  seed(kOwner,
       {{"own", "own.txt"},
        {"kept", "kept.txt", OfflineEntryState::cached, OfflineLocalState::clean, 10, "folder-1"},
        {"deep", "deep.txt", OfflineEntryState::cached, OfflineLocalState::clean, 10, "sub-9"}},
       {filePin("own"), folderPin("folder-1")});
  load(kFilesBody);
  ASSERT_TRUE(waitLoaded());
  ASSERT_TRUE(waitShown(QStringLiteral("offline-unpin-kept")));
  tap(QStringLiteral("offline-unpin-kept"));
  EXPECT_TRUE(waitNotice(QStringLiteral("This file is kept by a pinned folder — unpin the folder to remove it")));
  // Clears the earlier notice so that the next wait can be met only by a new one.
  graph_->notices().clearAll();
  tap(QStringLiteral("offline-unpin-deep"));
  EXPECT_TRUE(waitNotice(QStringLiteral("This file may be kept by a pinned ancestor folder")));
  // Still both pins: the two refused taps must not have touched the index.
  EXPECT_EQ(test::runTask(graph_->offline().offlineStore().pins()).size(), 2);
  graph_->notices().clearAll();
  tap(QStringLiteral("offline-unpin-own"));
  EXPECT_TRUE(waitNotice(QStringLiteral("Removed from offline — will free up space shortly")));
  const QList<OfflinePin> left = test::runTask(graph_->offline().offlineStore().pins());
  ASSERT_EQ(left.size(), 1);
  EXPECT_EQ(left.first().targetId, QStringLiteral("folder-1"));
}

// A file that cannot be previewed gives a notice and sets no viewer scope. One that can be
// previewed opens the viewer on the whole list, so that its neighbours can be reached, and the
// route carries its id.
TEST_F(OfflineScreensPageTest, OpenRoutesByKind) {
  seed(
      kOwner,
      {{"pic", "beach.jpg", OfflineEntryState::cached, OfflineLocalState::edited}, {"bin", "x.bin"}, {"doc", "a.pdf"}});
  load(kFilesBody);
  ASSERT_TRUE(waitLoaded());
  ASSERT_TRUE(waitShown(QStringLiteral("offline-entry-bin")));
  tap(QStringLiteral("offline-entry-bin"));
  EXPECT_TRUE(waitNotice(QStringLiteral("Cannot preview x.bin on this device")));
  EXPECT_FALSE(graph_->open().viewerScope().scope().has_value());
  tap(QStringLiteral("offline-entry-pic"));
  // A reference to the live scope, not a copy; it is read before anything else could change it.
  const std::optional<ViewerScope>& scope = graph_->open().viewerScope().scope();
  ASSERT_TRUE(scope.has_value());
  ASSERT_EQ(scope->files.size(), 3);
  EXPECT_EQ(scope->index, 1);  // by name: "a.pdf", "beach.jpg", "x.bin"
  EXPECT_EQ(scope->files.at(1).id, QStringLiteral("pic"));
  // The scope carries a size of 0 although the row was seeded with 10 bytes, and 1 as the version.
  EXPECT_EQ(scope->files.at(1).sizeBytes, 0);
  EXPECT_EQ(scope->files.at(1).version, 1);
  EXPECT_TRUE(test::settleUntil([this] { settle(); },
                                [&] { return graph_->router().location() == QStringLiteral("/media/viewer/pic"); }))
      << graph_->router().location().toStdString();
}

// Only a cached copy whose own name the launch guard accepts gets "Edit in another
// app", and editing hands its file URL to the default application.
TEST_F(OfflineScreensPageTest, EditHandsALaunchableCopyToTheDefaultApplication) {
  seed(kOwner, {{"bin", "tool.bin"}});
  // The copy's name differs from the entry's on purpose. Rows from seed() end in .bin on disk,
  // like tool.bin's, and so would not get the button; this one is written by hand to end in .pdf.
  const QString copy = rootOfUid(kOwner) + QStringLiteral("/offline/default/doc.pdf");
  test::writeFile(copy, "%PDF");
  OfflineEntry doc;
  doc.fileId = QStringLiteral("doc");
  doc.name = QStringLiteral("report.pdf");
  doc.sizeBytes = 4;
  doc.state = OfflineEntryState::cached;
  doc.localPath = copy;
  load(kFilesBody);
  test::runTask(graph_->offline().offlineStore().putEntry(doc));
  // The entry went into the store after the page was loaded, so the list has to be read again. The
  // model is known only as a QObject here, hence the call by name.
  filesModel()->metaObject()->invokeMethod(filesModel(), "reload");
  ASSERT_TRUE(waitLoaded());
  ASSERT_TRUE(waitShown(QStringLiteral("offline-edit-doc")));
  EXPECT_FALSE(shown(QStringLiteral("offline-edit-bin")));
  tap(QStringLiteral("offline-edit-doc"));
  ASSERT_TRUE(test::settleUntil([this] { settle(); }, [&] { return !opened_->isEmpty(); }));
  // The opener must get the path of the cached copy, doc.pdf, and not one made from the entry's
  // name, report.pdf.
  EXPECT_EQ(*opened_, QList<QUrl>{QUrl::fromLocalFile(copy)});
}

TEST_F(OfflineScreensPageTest, SaveNowWithoutANasSaysItIsNotReachable) {
  seed(kOwner, {{"e1", "e1.txt", OfflineEntryState::cached, OfflineLocalState::edited}});
  load(kFilesBody);
  ASSERT_TRUE(waitLoaded());
  ASSERT_TRUE(waitShown(QStringLiteral("offline-sync-now")));
  tap(QStringLiteral("offline-sync-now"));
  // Each round lets events run and then moves the virtual clock by 500 ms, since timers on this
  // clock never fire by themselves and the attempt could otherwise stay waiting.
  EXPECT_TRUE(test::settleUntil(
      [this] {
        settle();
        timers_->advance(500);
      },
      [&] {
        return notice() == QStringLiteral(
                               "Your Larkspen is not reachable right now. Your changes are safe on this "
                               "device and will be saved when it is back.");
      }))
      << notice().toStdString();
}

// Two edited copies go up to the NAS, and the notice counts what was saved.
TEST_F(OfflineScreensPageTest, SaveNowUploadsTheEditsAndCountsThem) {
  // Kept in the fixture's member and not in a local, so that it outlives the graph that talks to
  // it. The routes are installed before the sign-in and the connection, so the NAS can answer from
  // the first request on.
  nas_ = std::make_unique<fakes::FakeNas>();
  fakes::installFileApiRoutes(*nas_);
  fakes::installUploadRoutes(*nas_);
  test::signInOwner(*graph_, *nas_, *timers_);
  test::activateOnLan(*graph_, *nas_, *timers_);
  // Puts the edits one minute (60,000 ms) before the present virtual time, so they lie in the past
  // when the save starts.
  const qint64 editMs = timers_->nowMsSinceEpoch() - 60'000;
  OfflineStore& store = graph_->offline().offlineStore();
  test::cachedCopyOnNas(*nas_, store, *timers_, rootOfUid(kOwner), "e1", "first edit", editMs);
  test::cachedCopyOnNas(*nas_, store, *timers_, rootOfUid(kOwner), "e2", "second edit", editMs);
  load(kFilesBody);
  ASSERT_TRUE(waitLoaded());
  ASSERT_TRUE(waitShown(QStringLiteral("offline-sync-now")));
  tap(QStringLiteral("offline-sync-now"));
  EXPECT_TRUE(test::settleUntil(
      [this] {
        settle();
        timers_->advance(100);
      },
      [&] { return notice() == QStringLiteral("Saved 2 files to your Larkspen."); }))
      << notice().toStdString();
  // The notice alone gives only a count; comparing each stored hash with that of the edited text
  // shows that the right bytes arrived under the right id.
  for (const auto& [id, bytes] : {std::pair{"e1", "first edit"}, std::pair{"e2", "second edit"}}) {
    const std::optional<fakes::StoredUpload> stored = fakes::storedUpload(*nas_, id);
    ASSERT_TRUE(stored.has_value()) << id;
    EXPECT_EQ(stored->sha256, fakes::offlineSha256Hex(bytes)) << id;
  }
  // Saved: the banners and the button go with the reload.
  EXPECT_TRUE(waitShown(QStringLiteral("offline-sync-now"), false));
  EXPECT_FALSE(shown(QStringLiteral("offline-uninstall-warning")));
}

TEST_F(OfflineScreensPageTest, SettingsCardShowsAndStoresTheChoices) {
  // Planted before the page loads, so the settings are read from storage as a saved choice and not
  // as defaults.
  storage_->values().insert(QStringLiteral("offline_settings"),
                            QStringLiteral(R"({"budgetBytes":0,"meteredUploadLimitBytes":10485760})"));
  QQuickItem* root = load(kFilesBody);
  ASSERT_TRUE(waitLoaded());
  // The loading of the settings is separate from that of the file list. Zero serves as the signal
  // here, because without a stored choice the budget is 5 GB, as the usage text in the first test
  // shows.
  ASSERT_TRUE(
      test::settleUntil([this] { settle(); }, [&] { return graph_->offline().offlineSettings().budgetBytes() == 0; }));
  QObject* card = item(QStringLiteral("offline-settings-card"))->property("model").value<QObject*>();
  ASSERT_TRUE(card);
  // A budget of 0: an empty bar and no division; no budget radio selected.
  EXPECT_EQ(item(QStringLiteral("offline-usage-bar"))->property("fraction").toDouble(), 0.0);
  // -1 stands for no match: 0 is none of the offered budgets of 1, 5, 10 and 20 times
  // 1,073,741,824 bytes.
  EXPECT_EQ(card->property("selectedBudget").toLongLong(), -1);
  for (const char* key : {"offline-budget-1073741824", "offline-budget-5368709120", "offline-budget-10737418240",
                          "offline-budget-21474836480"})
    EXPECT_FALSE(item(QString::fromLatin1(key))->property("checked").toBool()) << key;
  // 10 MiB stored: the 25 MiB segment shows selected and the value stays.
  EXPECT_EQ(card->property("selectedLimitIndex").toInt(), 1);
  EXPECT_EQ(item(QStringLiteral("offline-metered-limit"))->property("selected").toInt(), 1);
  // Showing a neighbouring segment must not write that segment's value back: the stored 10 x
  // 1,048,576 = 10,485,760 bytes stay until the user picks another limit.
  EXPECT_EQ(graph_->offline().offlineSettings().meteredUploadLimitBytes(), 10485760);
  tap(QStringLiteral("offline-budget-10737418240"));
  EXPECT_TRUE(
      test::settleUntil([this] { settle(); }, [&] { return storedSettings().contains(QStringLiteral("10737418240")); }))
      << storedSettings().toStdString();
  // Storing the new budget rewrites the settings, and the upload limit that matches no segment has
  // to come through unchanged.
  EXPECT_TRUE(storedSettings().contains(QStringLiteral("10485760")));
  EXPECT_TRUE(item(QStringLiteral("offline-budget-10737418240"))->property("checked").toBool());
  // Used 0 of a real budget: still an empty bar.
  EXPECT_EQ(item(QStringLiteral("offline-usage-bar"))->property("fraction").toDouble(), 0.0);
  EXPECT_EQ(text(QStringLiteral("offline-usage-text")), QStringLiteral("0 B of 10.0 GB used"));
  shots(root, QStringLiteral("offline-settings-card"));
  tap(QStringLiteral("offline-retention-entry"));
  EXPECT_TRUE(
      test::settleUntil([this] { settle(); },
                        [&] { return graph_->router().location() == QStringLiteral("/settings/offline-retention"); }))
      << graph_->router().location().toStdString();
}

TEST_F(OfflineScreensPageTest, ClearingKeepsEditedRowsAndStartsTheControllerAnew) {
  // One clean and one edited file, with a pin of each kind, to show what clearing takes: both pins
  // and the clean copy go, the edited copy stays in the list and on disk.
  seed(kOwner, {{"clean", "clean.txt"}, {"edited", "edited.txt", OfflineEntryState::cached, OfflineLocalState::edited}},
       {filePin("clean"), folderPin("folder-1")});
  load(kFilesBody);
  ASSERT_TRUE(waitLoaded());
  ASSERT_TRUE(waitShown(QStringLiteral("offline-entry-clean")));
  // A QPointer turns null when its object is deleted, which lets the test see the old controller
  // go. A plain pointer or reference would dangle instead.
  QPointer<OfflineController> before = &graph_->offline().offlineController();
  const QString cleanCopy = rootOfUid(kOwner) + QStringLiteral("/offline/default/clean.bin");
  const QString editedCopy = rootOfUid(kOwner) + QStringLiteral("/offline/default/edited.bin");
  tap(QStringLiteral("offline-clear-data"));
  // The preflight asks about the unsaved edit: keep it.
  test::settleUntil([this] { settle(); }, [&] { return harness_.findObject(QStringLiteral("appModal")) != nullptr; });
  if (QObject* keep = harness_.findObject(QStringLiteral("destructive-preflight-keep"))) {
    auto* button = qobject_cast<QQuickItem*>(keep);
    harness_.click(harness_.at(button, button->width() / 2, button->height() / 2));
  }
  // Marks the end of the clearing; the checks on pins and files below rely on it having finished.
  EXPECT_TRUE(test::settleUntil([this] { settle(); }, [&] { return before.isNull(); }));
  EXPECT_TRUE(test::runTask(graph_->offline().offlineStore().pins()).isEmpty());
  EXPECT_FALSE(QFileInfo::exists(cleanCopy));
  EXPECT_TRUE(QFileInfo::exists(editedCopy));
  EXPECT_TRUE(waitShown(QStringLiteral("offline-entry-edited")));
  EXPECT_TRUE(waitShown(QStringLiteral("offline-entry-clean"), false));
}

// Without a test's seam the open road's offline lookup is the offline files' own:
// with no route to a NAS, the cached copy or the named refusal.
TEST_F(OfflineScreensPageTest, TheOpenRoadFindsCachedCopiesWhileThereIsNoRoute) {
  seed(kOwner, {{"f1", "a.txt"}, {"f2", "later.txt", OfflineEntryState::pending}});
  // A precondition: the lookup is meant for the time without a route, and the graph starts out
  // that way as no NAS was activated.
  ASSERT_EQ(graph_->connectionManager().state().transport, ConnTransport::offline);
  // The answer is the path of the copy on disk, named by the id, though the file is asked for as
  // a.txt. The pending f2 has no copy and ends in an exception that carries its name.
  const std::optional<QString> path =
      test::runTask(graph_->open().offlineCopyOf(QStringLiteral("f1"), QStringLiteral("a.txt")));
  EXPECT_EQ(path, rootOfUid(kOwner) + QStringLiteral("/offline/default/f1.bin"));
  try {
    test::runTask(graph_->open().offlineCopyOf(QStringLiteral("f2"), QStringLiteral("later.txt")));
    ADD_FAILURE() << "no exception";
  } catch (const NotAvailableOfflineException& e) {
    EXPECT_STREQ(e.what(), "NotAvailableOfflineException: later.txt is not cached on this device");
  }
}

// --- retention ---------------------------------------------------------------------

class OfflineRetentionPageTest : public OfflineScreensPageTest {
protected:
  QQuickItem* openRetention() { return load(kRetentionBody); }
  QObject* model() const {
    QQuickItem* page = item(QStringLiteral("offline-retention-screen"));
    return page ? page->property("model").value<QObject*>() : nullptr;
  }
  QObject* modal() const { return harness_.findObject(QStringLiteral("appModal")); }
  // Waits for full opacity and not just for the modal to exist, so that taps and screenshots come
  // after its entrance.
  bool modalOpen() {
    return test::settleUntil([this] { settle(); },
                             [&] { return modal() && modal()->property("opacity").toDouble() >= 1.0; });
  }
  // Looks the button up through the harness, as the modal's parts are found that way and not as
  // items of the page.
  void tapObject(const char* name) {
    auto* target = qobject_cast<QQuickItem*>(harness_.findObject(QString::fromLatin1(name)));
    ASSERT_TRUE(target) << name;
    harness_.click(harness_.at(target, target->width() / 2, target->height() / 2));
    settle();
  }
};

TEST_F(OfflineRetentionPageTest, NothingLeftBehindAndCheckAgainReloads) {
  // The signed-in account's own files are not left behind by anyone, so the list is empty although
  // there is a row on disk.
  seed(kOwner, {{"mine", "mine.txt"}});
  QQuickItem* root = openRetention();
  ASSERT_TRUE(waitShown(QStringLiteral("offline-retention-empty")));
  const int revision = model()->property("revision").toInt();
  shots(root, QStringLiteral("offline-retention-empty"));
  // Another account's data appears at the next check.
  seed(kOther, {{"theirs", "theirs.txt", OfflineEntryState::cached, OfflineLocalState::edited}});
  tap(QStringLiteral("offline-retention-check-again"));
  // The model's revision grows with every check, so a larger number shows that a new check has run
  // and not just that the old list was drawn again.
  EXPECT_GT(model()->property("revision").toInt(), revision);
  const QString slug = UserNamespace::slugFor(QString::fromLatin1(kOther));
  EXPECT_TRUE(waitShown(QStringLiteral("offline-retention-row-") + slug));
  EXPECT_FALSE(shown(QStringLiteral("offline-retention-row-") + UserNamespace::slugFor(QString::fromLatin1(kOwner))));
}

TEST_F(OfflineRetentionPageTest, CardsConfirmationAndRemoveFreesOnlyThatNamespace) {
  // Three namespaces besides the signed-in one: three edits and a clean file, one edit and a clean
  // file, and a clean file alone.
  seed(kOther, {{"c1", "saved.txt"},
                {"u1", "a.txt", OfflineEntryState::cached, OfflineLocalState::edited},
                {"u2", "b.txt", OfflineEntryState::cached, OfflineLocalState::edited},
                {"u3", "c.txt", OfflineEntryState::cached, OfflineLocalState::edited}});
  seed("third-uid", {{"t1", "saved.txt"}, {"t2", "one.txt", OfflineEntryState::cached, OfflineLocalState::edited}});
  seed("quiet-uid", {{"q1", "q.txt"}});
  QQuickItem* root = openRetention();
  const QString other = UserNamespace::slugFor(QString::fromLatin1(kOther));
  const QString third = UserNamespace::slugFor(QStringLiteral("third-uid"));
  ASSERT_TRUE(waitShown(QStringLiteral("offline-retention-row-") + other));
  const QString card = text(QStringLiteral("offline-retention-text-") + other);
  // The latest unsaved edit's day; nothing edited and never seen: "unknown".
  EXPECT_TRUE(card.startsWith(QStringLiteral("Another account · 3 unsaved · last used 2026-03-05 · ")))
      << card.toStdString();
  const QString quiet =
      text(QStringLiteral("offline-retention-text-") + UserNamespace::slugFor(QStringLiteral("quiet-uid")));
  EXPECT_TRUE(quiet.startsWith(QStringLiteral("Another account · 0 unsaved · last used unknown · ")))
      << quiet.toStdString();
  shots(root, QStringLiteral("offline-retention-list"));

  struct Case {
    QString slug;
    const char* brackets;
  };
  // The number in brackets counts the edited files: kOther has four rows, of which three are
  // edited, so it reads "(3 files)". The third account is cancelled first and kOther confirmed
  // after it, so a cancel that freed something would show in the file checks at the end.
  for (const Case& c : {Case{third, "(1 file)"}, Case{other, "(3 files)"}}) {
    tap(QStringLiteral("offline-retention-reclaim-") + c.slug);
    ASSERT_TRUE(modalOpen());
    auto* body = qobject_cast<QQuickItem*>(harness_.findObject(QStringLiteral("offline-retention-confirm-text")));
    ASSERT_TRUE(body);
    EXPECT_TRUE(body->property("text").toString().contains(QString::fromLatin1(c.brackets)))
        << body->property("text").toString().toStdString();
    if (c.slug == other) {
      EXPECT_FALSE(harness_.saveScreenshot(QStringLiteral("offline-retention-confirm")).isEmpty());
      tapObject("offline-retention-confirm");
    } else {
      tapObject("offline-retention-cancel");
    }
    // The old confirmation must be gone before the next tap, or modalOpen() could return at once
    // with the previous account's text.
    ASSERT_TRUE(test::settleUntil([this] { settle(); }, [&] { return !modal(); }));
  }
  // Only the confirmed namespace lost its saved copy; the edited ones stay.
  const QString otherRoot = rootOfUid(kOther) + QStringLiteral("/offline/default/");
  const QString thirdRoot = rootOfUid("third-uid") + QStringLiteral("/offline/default/");
  // The files are removed some time after the modal closes, so this one is waited for; the two
  // that must stay are checked after it.
  EXPECT_TRUE(test::settleUntil([this] { settle(); }, [&] { return !QFileInfo::exists(otherRoot + "c1.bin"); }));
  EXPECT_TRUE(QFileInfo::exists(otherRoot + QStringLiteral("u1.bin")));
  EXPECT_TRUE(QFileInfo::exists(thirdRoot + QStringLiteral("t1.bin")));
}

// A slug handed back to "Remove" names a folder under the per-user root: one that
// climbs out of it (to the folder of the unbound store here) frees nothing.
TEST_F(OfflineRetentionPageTest, RemoveRefusesASlugThatLeavesThePerUserRoot) {
  seed(kOther, {{"c1", "saved.txt"}});
  // Fills the folder above the per-user ones, the place a slug such as ".." would lead to.
  seedAt(dir_.path(), {{"plain", "plain.txt"}});
  const QString plainCopy = dir_.path() + QStringLiteral("/offline/default/plain.bin");
  // Without this the later checks that the copy still exists would have nothing to compare with.
  ASSERT_TRUE(QFileInfo::exists(plainCopy));
  openRetention();
  ASSERT_TRUE(
      waitShown(QStringLiteral("offline-retention-row-") + UserNamespace::slugFor(QString::fromLatin1(kOther))));
  // "x/../.." goes into x, back out and one further up, so it ends in the same folder as "..",
  // though it does not begin with dots.
  for (const char* slug : {"..", "x/../..", "/"}) {
    SCOPED_TRACE(slug);
    const int revision = model()->property("revision").toInt();
    QMetaObject::invokeMethod(model(), "reclaim", Q_ARG(QString, QString::fromLatin1(slug)));
    // The revision moves on even when nothing is freed, so it serves as the sign that the call has
    // ended; checking the file earlier could miss a late removal.
    ASSERT_TRUE(
        test::settleUntil([this] { settle(); }, [&] { return model()->property("revision").toInt() > revision; }));
    EXPECT_TRUE(QFileInfo::exists(plainCopy));
  }
  // The namespace that really is under the per-user root must be untouched as well: its clean copy
  // is what a reclaim would have freed.
  EXPECT_TRUE(QFileInfo::exists(rootOfUid(kOther) + QStringLiteral("/offline/default/c1.bin")));
}

}  // namespace
}  // namespace lk
