/*
 * Drives the QML files screen in a Quick window with mouse, key and drag events, while an app
 * graph behind it talks to an in-process fake NAS. The fixture fills that NAS, replaces side
 * effects such as opening, saving and restoring with recorders, and then load() hands the screen
 * its route. Time runs on two clocks: requests and frames go through the event loop, while
 * deferred clicks, notices and retries wait until a test advances the virtual timers. Helpers
 * therefore act first and then call settle(), and a test checks the controller's state, the QML
 * items by object name and the requests the NAS counted. Two derived fixtures add a second NAS and
 * the dark theme.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QDragEnterEvent>
#include <QFile>
#include <QImage>
#include <QGuiApplication>
#include <QMimeData>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStyleHints>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app_graph.h"
#include "core/bugreport/larkspen_bug_report.h"
#include "core/nas_plane/data_plane_card_entry.h"
#include "core/nas_plane/nas_data_plane.h"
#include "core/network/connection_manager.h"
#include "core/theme/quick/kit_services.h"
#include "core/utils/shell/notice_queue.h"
#include "fakes/demo_files.h"
#include "fakes/data_plane_routes.h"
#include "fakes/events_routes.h"
#include "fakes/fake_nas.h"
#include "fakes/file_api_routes.h"
#include "fakes/upload_routes.h"
#include "features/files/files_controller.h"
#include "features/files/files_encryption.h"
#include "features/files/files_entry_actions.h"
#include "features/files/save/picker_requests.h"
#include "features/open/cache/open_cache_service.h"
#include "features/search/global_search.h"
#include "module/app_entry.h"
#include "module/page_test_fixture.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"
#include "ui/kit_test_support.h"

namespace lk {
namespace {

namespace fk = fakes;

// The files screen (with the window's notice area, as the root window holds them).
constexpr char kBody[] = R"(
    FilesScreen {
        id: screen
        objectName: "screen"
        anchors.fill: parent
        router: null
        route: testRoute
    }
)";

// The global search over the screen (after kBody).
constexpr char kSearchOverlay[] = R"(
    SearchOverlay {
        id: searchOverlay
        // Where a hit leads, as the router would be told.
        router: QtObject {
            objectName: "search-router"
            property string went
            function go(location) { went = location }
            function filesFolderPath(id) { return "/files/folder?id=" + id }
        }
    }
)";

// A coroutine that finishes at once, for the seams that must return a task. Its value is taken
// when the seam is called, so a test can change the flag between two calls and get the new answer.
QCoro::Task<bool> answerNow(bool value) { co_return value; }

// The graph over one fake NAS on the LAN, signed in. The default drive's top folder
// holds "Docs" (with "notes.txt" and "Old"), "a.txt" and "photo.png".
class FilesPageTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { test::keepLarkspenModule(); }

  // The order matters: the fake gets its routes before the graph signs in to it, and its entries
  // before activateOnLan(), so the first listing already finds them. Theme mode 1 is light and 2
  // is dark. The seams capture this and read the flags and graph_ only when called, so they can be
  // set up before graph_ has a value.
  explicit FilesPageTest(int themeMode = 1) : harness_(themeMode) {
    fk::FakeNas::Options options;
    options.deviceId = "nas-home-1";
    nas_ = std::make_unique<fk::FakeNas>(options);
    fk::installFileApiRoutes(*nas_);
    fk::installUploadRoutes(*nas_);
    fk::installEventRoutes(*nas_);
    AppGraph::Overrides overrides = test::pageOverrides(timers_, &messenger_, dir_.path());
    // Nothing is opened here, the call is only written down as "id@nas". Without a NAS id the
    // record says "active", so a file of the home NAS gives "a@active" and one of another NAS
    // "plan@nas-office".
    overrides.seams.openFileWithFeedback = [this](const FileEntry& entry, std::optional<QString> nasId) {
      opened_.push_back(entry.id + u'@' + nasId.value_or(QStringLiteral("active")));
    };
    overrides.seams.saveToDevice = [this](const FileEntry& entry, std::optional<QString> nasId) {
      saved_.push_back(entry.id + u'@' + nasId.value_or(QStringLiteral("active")));
    };
    // Records the trash row as "id=path", for example "a=/a.txt", so one comparison covers both
    // the entry and the path it was deleted from.
    overrides.seams.moveToTrash = [this](const FileEntry& entry, const QString& path) {
      trashRows_.push_back(entry.id + u'=' + path);
    };
    // A set, unlike the other records: the order and repeats of the discarded ids are not kept, so
    // tests can only ask whether an id is in it.
    overrides.seams.discardLocalTrash = [this](const QSet<QString>& ids) { discarded_.unite(ids); };
    // The ids are noted even when the answer will be false, so a test of a failed undo can still
    // check what the undo tried to restore.
    overrides.seams.restoreDeleted = [this](QStringList ids) {
      restored_ << ids;
      return answerNow(restoreSucceeds_);
    };
    // Counts each request to unlock. With screenGoesWhileUnlocking_ set, the screen is reported
    // gone before the answer is given, so the caller gets its "unlocked" at a moment when it may
    // no longer go on.
    overrides.seams.ensureE2eeUnlocked = [this] {
      ++unlockAsks_;
      if (screenGoesWhileUnlocking_) graph_->files().filesEntryActions().screenGone();
      return answerNow(unlocks_);
    };
    overrides.seams.accessibilityActive = [this] { return assisted_; };
    // The overrides are moved into the graph, so later changes must go through the fixture's
    // flags. graph_ is a plain pointer that this fixture never deletes.
    graph_ = test::providePageGraph(harness_.engine(), std::move(overrides));
    test::signInOwner(*graph_, *nas_, *timers_);
    const std::string root = fk::kDefaultRootId;
    // Shown folders first and then by name, the top level reads docs, a, photo. Many tests compare
    // against exactly that order, so another entry put here would change their expected lists.
    fk::putEntry(*nas_, {.id = "docs", .name = "Docs", .parentId = root, .isDir = true});
    fk::putEntry(*nas_,
                 {.id = "notes", .name = "notes.txt", .parentId = "docs", .sizeBytes = 5, .mimeType = "text/plain"},
                 std::string("notes"));
    fk::putEntry(*nas_, {.id = "old", .name = "Old", .parentId = "docs", .isDir = true});
    fk::putEntry(*nas_, {.id = "a", .name = "a.txt", .parentId = root, .sizeBytes = 3, .mimeType = "text/plain"},
                 std::string("aaa"));
    fk::putEntry(*nas_,
                 {.id = "photo", .name = "photo.png", .parentId = root, .sizeBytes = 2048, .mimeType = "image/png"});
    test::activateOnLan(*graph_, *nas_, *timers_);
  }
  // The body runs while the members still exist. Requests are released and pending events
  // delivered here, because afterwards the NAS, the harness and the timers are destroyed one by
  // one and a late event could reach something already gone.
  ~FilesPageTest() override {
    if (LarkspenBugReport::isInstalled()) test::runTaskVirtual(LarkspenBugReport::resetForTesting(), *timers_);
    nas_->server().release("*", "*");
    test::drainEvents();
  }

  template <typename T>
  T run(QCoro::Task<T> task) {
    // Drives a task to its end on the virtual timers and hands back its result, so a test can call
    // a coroutine like a plain function even when the task waits on a timer.
    return test::runTaskVirtual(std::move(task), *timers_, 300);
  }
  FilesController& files() { return graph_->files().filesController(); }
  FilesEntryActions& actions() { return graph_->files().filesEntryActions(); }
  NoticeQueue& notices() { return graph_->notices(); }

  // The screen on the default drive ("Home"), opened once its first frame is out.
  // extra: more of the window after the screen.
  QQuickItem* load(int width = 1280, int height = 800, const QVariantMap& arguments = {}, const char* extra = "") {
    // Defaults for a route to the drive labelled "Home". The loop below inserts the caller's
    // arguments over them: an existing key such as driveId is replaced, while a new one such as
    // folderId is added beside them.
    QVariantMap args{{QStringLiteral("driveId"), QString()}, {QStringLiteral("label"), QStringLiteral("Home")}};
    for (auto it = arguments.begin(); it != arguments.end(); ++it) args.insert(it.key(), it.value());
    // The router hands the route over before the page's first frame.
    harness_.engine().rootContext()->setContextProperty(QStringLiteral("testRoute"),
                                                        QVariantMap{{QStringLiteral("arguments"), args}});
    // The joined body is a temporary whose constData() stays valid until the end of this full
    // expression, which covers the call of pageWithNotices(). Splitting the expression would need
    // a named QByteArray to keep the text alive.
    root_ = qobject_cast<QQuickItem*>(harness_.loadKit(
        test::pageWithNotices("import Larkspen.Files\nimport Larkspen.Search", (QByteArray(kBody) + extra).constData()),
        width, height));
    // The kit's timers (the deferred single click) on the test's virtual time.
    if (KitServices* kit = KitServices::of(harness_.engine())) kit->setTimers(timers_);
    // When the page does not load, the screen and the StatusChip are compiled once more by
    // themselves, so that the failure also carries their own QML errors. The null result then
    // stops the test through ASSERT_TRUE(load()).
    if (!root_) {
      QQmlComponent probe(&harness_.engine(), QUrl(QStringLiteral("qrc:/Larkspen/Files/FilesScreen.qml")));
      QQmlComponent chip(&harness_.engine(), QUrl(QStringLiteral("qrc:/Larkspen/Theme/components/StatusChip.qml")));
      ADD_FAILURE() << harness_.lastError().toStdString() << probe.errorString().toStdString()
                    << chip.errorString().toStdString();
      return nullptr;
    }
    settle();
    return root_;
  }
  QQuickItem* screen() const { return test::findItem(harness_.window()->contentItem(), QStringLiteral("screen")); }
  // Frames until the browser is idle.
  void settle() {
    // One idle reading is not enough, as drawing a frame can itself start a load, for instance
    // when a list placed at its end asks for the next page. Hence three rounds and a last frame
    // that draws the result. A wait that times out is not reported here; the test's own checks
    // must notice it. The virtual clock does not move, so timers stay pending.
    for (int i = 0; i < 3; ++i) {
      harness_.frame();
      test::waitUntil([this] { return !files().state().isLoading && !files().state().isLoadingMore; }, 5000);
      test::drainEvents();
    }
    harness_.frame();
  }
  // The shown item of that name (the layouts not shown hold hidden ones), else the first.
  QQuickItem* item(const QString& name) const {
    // The wide and the narrow layout can both hold an item of the same name, so the visible one
    // wins. If none is visible a hidden one is returned, which makes a null result mean that no
    // such item exists at all. Tests use that difference: EXPECT_FALSE(shown(x)) accepts a hidden
    // item, EXPECT_FALSE(item(x)) does not.
    const QList<QQuickItem*> found = test::findItems(harness_.window()->contentItem(), name);
    for (QQuickItem* each : found)
      if (each->isVisible()) return each;
    return found.isEmpty() ? nullptr : found.front();
  }
  bool shown(const QString& name) const {
    QQuickItem* found = item(name);
    return found && found->isVisible();
  }
  QPointF centre(QQuickItem* target) { return harness_.at(target, target->width() / 2, target->height() / 2); }
  // A failed ASSERT in a void helper leaves only the helper. The test is marked as failed but
  // continues with its next line, so later failures can be mere consequences of this one.
  void tap(const QString& name) {
    QQuickItem* target = item(name);
    ASSERT_TRUE(target && target->isVisible()) << name.toStdString();
    harness_.click(centre(target));
    settle();
  }
  // A single click on an entry is taken once the double-click interval passed.
  void clickEntry(const QString& id) {
    // The entry is looked up by id and the click goes to its centre. Unlike in tap(), the target
    // need not be visible, only present.
    QQuickItem* target = item(QStringLiteral("entry-") + id);
    ASSERT_TRUE(target) << id.toStdString();
    harness_.click(centre(target));
    waitOutDoubleClick();
  }
  void waitOutDoubleClick() {
    // Ten milliseconds past the platform's interval: with an interval of 400 ms the clock moves
    // 410. Stopping short of it would leave the single click pending and the selection unchanged.
    timers_->advance(qApp->styleHints()->mouseDoubleClickInterval() + 10);
    settle();
  }
  void doubleClickEntry(const QString& id) {
    QQuickItem* target = item(QStringLiteral("entry-") + id);
    ASSERT_TRUE(target) << id.toStdString();
    const QPoint at = centre(target).toPoint();
    // The virtual clock is not moved here. A test that wants to show that a double click selects
    // nothing must call waitOutDoubleClick() afterwards, or a single click still pending would go
    // unnoticed.
    QTest::mouseDClick(harness_.window(), Qt::LeftButton, Qt::NoModifier, at);
    settle();
  }
  void rightClickEntry(const QString& id) {
    QQuickItem* target = item(QStringLiteral("entry-") + id);
    ASSERT_TRUE(target) << id.toStdString();
    QTest::mouseClick(harness_.window(), Qt::RightButton, Qt::NoModifier, centre(target).toPoint());
    settle();
  }
  // The labels of the open context menu, in order.
  QStringList contextLabels() {
    QStringList labels;
    // Rows are numbered from 0 without gaps, so the first missing number ends the list. No open
    // menu gives an empty list.
    for (int i = 0;; ++i) {
      QObject* row = harness_.findObject(QStringLiteral("context-menu-item-%1").arg(i));
      if (!row) break;
      labels << row->property("text").toString();
    }
    return labels;
  }
  // Walks the same numbered rows as contextLabels(). The loop has no bound of its own: it ends at
  // the matching label, or at the first missing row, where the assertion names the label that was
  // not found.
  void chooseContext(const QString& label) {
    for (int i = 0;; ++i) {
      auto* row = qobject_cast<QQuickItem*>(harness_.findObject(QStringLiteral("context-menu-item-%1").arg(i)));
      ASSERT_TRUE(row) << "no " << label.toStdString();
      if (row->property("text").toString() != label) continue;
      harness_.click(centre(row));
      settle();
      return;
    }
  }
  QStringList visibleIds() {
    QStringList ids;
    for (const FileEntry& e : files().visibleEntries()) ids << e.id;
    return ids;
  }
  // Drags file URLs over the window point and drops them there.
  void dropUrls(const QList<QUrl>& urls, const QPointF& at) {
    // The three events carry only a pointer to this object. That works because sendEvent()
    // delivers at once and the object outlives them; with posted events the pointer would dangle
    // after the return.
    QMimeData data;
    data.setUrls(urls);
    const QPoint point = at.toPoint();
    // Enter, move and drop follow each other as in a real drag. The frame between the move and the
    // drop lets the overlay appear.
    QDragEnterEvent enter(point, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(harness_.window(), &enter);
    QDragMoveEvent move(point, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(harness_.window(), &move);
    harness_.frame();
    // Kept in a member because the overlay has to be read while the drag still hovers. Once the
    // drop is sent a test could no longer tell whether it had been there.
    dragOverlayShown_ = shown(QStringLiteral("files-drop-overlay"));
    if (dragOverlayShown_) shot(QStringLiteral("drop-overlay-light"));
    QDropEvent drop(point, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(harness_.window(), &drop);
    settle();
  }
  // Whether that many upload rows are all done, in time (the rows' throttle runs on
  // the virtual clock).
  bool uploadsDone(int count) {
    // The size is compared first because all_of is true for an empty list: without it, a drop that
    // started no upload would count as done. Extra rows make it false as well.
    const auto allDone = [this, count] {
      const QList<UploadJob>& rows = files().state().uploads;
      return rows.size() == count && std::all_of(rows.cbegin(), rows.cend(),
                                                 [](const UploadJob& r) { return r.status == UploadJobStatus::done; });
    };
    // Each round first gives the uploads real time to go on and then moves the virtual clock by 50
    // ms so that the throttled rows catch up. Twenty rounds are at most 1000 ms of virtual time,
    // and the condition is read once more at the end.
    for (int i = 0; i < 20 && !allDone(); ++i) {
      test::waitUntil(allDone, 200);
      timers_->advance(50);
    }
    return allDone();
  }
  void shot(const QString& name) { shots_.push_back(harness_.saveScreenshot(QStringLiteral("files-") + name)); }
  // A NAS refusal with that status and code.
  static fk::Fault refusal(int status, const char* code) {
    // The body is put together as text, so the code must not hold quotes or backslashes.
    // refusal(404, "NOT_FOUND_DRIVE") gives status 404 with
    // {"error_code":"NOT_FOUND_DRIVE","message":"no"}.
    fk::Fault fault;
    fault.status = status;
    fault.body = std::string(R"({"error_code":")") + code + R"(","message":"no"})";
    return fault;
  }
  // A local file to pick or drop; its path.
  static QString writeLocal(const QTemporaryDir& dir, const char* name, const QByteArray& bytes) {
    // The file is closed when this object goes out of scope, so the bytes are written out before
    // the caller uses the path. The check is an EXPECT because an ASSERT cannot be used in a
    // function that returns a value.
    QFile file(dir.filePath(QString::fromLatin1(name)));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly)) << name;
    file.write(bytes);
    return file.fileName();
  }

  // Members are destroyed in reverse order of declaration: the NAS goes before the harness, and
  // the timers, which were needed to build the graph, go last. Keep that in mind when adding or
  // moving one.
  std::shared_ptr<test::VirtualTimerSource> timers_ = std::make_shared<test::VirtualTimerSource>();
  QObject messenger_;
  QTemporaryDir dir_;
  test::KitHarness harness_;
  AppGraph* graph_ = nullptr;
  std::unique_ptr<fk::FakeNas> nas_;
  // Null until load() succeeded, and replaced by each further load().
  QQuickItem* root_ = nullptr;
  QStringList opened_, saved_, trashRows_, restored_;
  QSet<QString> discarded_;
  // The flags from here on are read by the seams at the moment of the call, so a test sets them
  // before the action they should affect. By default a restore succeeds and an unlock is granted.
  bool restoreSucceeds_ = true;
  bool unlocks_ = true;
  bool screenGoesWhileUnlocking_ = false;
  int unlockAsks_ = 0;
  bool assisted_ = false;
  bool dragOverlayShown_ = false;
  std::vector<QString> shots_;
};

TEST_F(FilesPageTest, OpensTheRouteDriveAndListsItsEntriesWithCrumbsAndToolbar) {
  ASSERT_TRUE(load());
  EXPECT_EQ(files().state().driveLabel, QStringLiteral("Home"));
  EXPECT_EQ(visibleIds(), (QStringList{"docs", "a", "photo"}));
  for (const char* id : {"entry-docs", "entry-a", "entry-photo"}) EXPECT_TRUE(shown(id)) << id;
  EXPECT_TRUE(shown("files-wide"));
  EXPECT_TRUE(shown("files-toolbar"));
  EXPECT_TRUE(shown("files-breadcrumbs"));
  EXPECT_TRUE(shown("files-upload-wide"));
  EXPECT_TRUE(shown("files-new-folder-wide"));
  EXPECT_FALSE(shown("files-paste-wide")) << "no clipboard";
  EXPECT_FALSE(shown("files-view-only"));
  EXPECT_FALSE(shown("files-read-only-banner"));
  EXPECT_FALSE(shown("files-loading-row"));
  // The two routes are added up because the drive can be opened by either. One more request on
  // whichever route would give 2, so a screen that loads twice on its first frame fails here.
  EXPECT_EQ(nas_->server().requestCount("GET", fk::kFilesRootRoute) +
                nas_->server().requestCount("GET", fk::kFilesBrowseRoute),
            1)
      << "opened once";
  shot("list-light");

  // Only the clipboard changes, with no navigation or reload. Paste was hidden above, so this
  // shows that the toolbar follows the clipboard by itself.
  files().copyToClipboard({QStringLiteral("a")});
  settle();
  EXPECT_TRUE(shown("files-paste-wide"));
}

TEST_F(FilesPageTest, ClickSelectsWithDetailsClickAgainShowsTheToolbar) {
  ASSERT_TRUE(load());
  // The selection goes through a, then a and photo, then a again, and at last nothing. Clicking a
  // selected entry takes it out, and removing the last one ends the selection mode, which brings
  // the toolbar and the breadcrumbs back.
  clickEntry(QStringLiteral("a"));
  EXPECT_TRUE(files().state().selectionMode);
  EXPECT_TRUE(shown("files-selection-bar"));
  EXPECT_EQ(item("batch-count")->property("text").toString(), QStringLiteral("1 selected"));
  EXPECT_FALSE(shown("files-toolbar"));
  EXPECT_FALSE(shown("files-breadcrumbs"));
  EXPECT_TRUE(shown("details-a"));
  EXPECT_TRUE(shown("batch-cut"));
  EXPECT_TRUE(shown("batch-delete"));
  shot("selection-details-light");

  clickEntry(QStringLiteral("photo"));
  EXPECT_EQ(item("batch-count")->property("text").toString(), QStringLiteral("2 selected"));
  // item() instead of shown(): the panel has to be gone, not just hidden.
  EXPECT_FALSE(item("details-a")) << "no panel for two entries";
  clickEntry(QStringLiteral("photo"));
  EXPECT_TRUE(shown("details-a")) << "a panel again for the one left";
  clickEntry(QStringLiteral("a"));
  EXPECT_FALSE(files().state().selectionMode);
  EXPECT_TRUE(shown("files-toolbar"));
  EXPECT_TRUE(shown("files-breadcrumbs"));
  EXPECT_FALSE(item("details-a"));
}

// A click on a sheet's option is the sheet's alone: the row under the option stays
// unselected, and the next dialog follows.
TEST_F(FilesPageTest, ChoosingInTheNewFolderSheetLeavesTheRowBehindItAlone) {
  // Thirty more files make the list long enough to reach behind the sheet. The test does not rely
  // on that guess, as rowUnder() checks it before the click.
  for (int i = 0; i < 30; ++i) {
    const std::string id = "f" + std::to_string(i);
    fk::putEntry(
        *nas_,
        {.id = id, .name = id + ".txt", .parentId = fk::kDefaultRootId, .sizeBytes = 1, .mimeType = "text/plain"});
  }
  ASSERT_TRUE(load());
  QMetaObject::invokeMethod(screen(), "newFolder");
  ASSERT_TRUE(test::waitUntil([this] { return shown(QStringLiteral("folder-kind-normal")); }, 3000));
  QObject* modal = harness_.findObject(QStringLiteral("appModal"));
  // The position of the option is taken only after the modal is fully opaque, so the click is not
  // aimed at something still moving or fading in.
  ASSERT_TRUE(test::waitUntil([&] { return modal->property("opacity").toReal() >= 1.0; }, 3000));
  settle();
  const QPointF at = centre(item(QStringLiteral("folder-kind-normal")));
  // Maps the scene point into each visible row's own coordinates and asks whether the row contains
  // it. If no row lay there, the click could not have selected one and the test would prove
  // nothing, hence the assertion before the click.
  const auto rowUnder = [&] {
    for (const FileEntry& e : files().visibleEntries()) {
      QQuickItem* row = item(QStringLiteral("entry-") + e.id);
      if (row && row->isVisible() && row->contains(row->mapFromScene(at))) return true;
    }
    return false;
  };
  ASSERT_TRUE(rowUnder()) << "the option should lie over a row";
  harness_.click(at);
  // If the click had also reached the row, the selection would appear only after the double-click
  // interval. Checking before that would pass even with the row selected.
  waitOutDoubleClick();
  EXPECT_TRUE(test::waitUntil([this] { return shown(QStringLiteral("new-folder-field")); }, 3000));
  EXPECT_FALSE(files().state().selectionMode);
  EXPECT_TRUE(files().state().selection.isEmpty());
}

TEST_F(FilesPageTest, DoubleClickOpensAFolderWithoutSelectingAndAFileWithFeedback) {
  ASSERT_TRUE(load());
  doubleClickEntry(QStringLiteral("a"));
  EXPECT_EQ(opened_, QStringList{"a@active"});
  EXPECT_FALSE(files().state().selectionMode);
  doubleClickEntry(QStringLiteral("docs"));
  // Lets the double-click interval run out, so that a first click wrongly held back as a single
  // click would by now have selected the folder.
  waitOutDoubleClick();
  EXPECT_EQ(files().state().currentFolderId, QStringLiteral("docs"));
  EXPECT_FALSE(files().state().selectionMode) << "the first click of a double click selects nothing";
  EXPECT_TRUE(files().state().selection.isEmpty());
  EXPECT_TRUE(shown("entry-notes"));
}

// A selection made in one folder never acts in another: entering a folder (here by a
// double click while a file is selected) ends it, and the bar's Delete is gone with it.
TEST_F(FilesPageTest, EnteringAFolderEndsTheSelectionMadeInTheOneLeft) {
  ASSERT_TRUE(load());
  clickEntry(QStringLiteral("a"));
  ASSERT_TRUE(shown("files-selection-bar"));
  ASSERT_TRUE(shown("details-a"));
  // The file is still selected when the folder is double-clicked. Had the click only added the
  // folder to the selection, the current folder would not have changed and the bar would still be
  // there.
  doubleClickEntry(QStringLiteral("docs"));
  waitOutDoubleClick();
  EXPECT_EQ(files().state().currentFolderId, QStringLiteral("docs"));
  EXPECT_TRUE(shown("entry-notes"));
  EXPECT_TRUE(files().state().selection.isEmpty());
  EXPECT_FALSE(files().state().selectionMode);
  EXPECT_FALSE(shown("files-selection-bar"));
  EXPECT_FALSE(shown("batch-delete"));
  EXPECT_TRUE(shown("files-toolbar"));
  EXPECT_TRUE(saved_.isEmpty()) << "no download";
  EXPECT_TRUE(opened_.isEmpty());
  shot("entered-folder-after-selection-light");

  // Back up by the crumb: the selection made in Docs stays behind too.
  clickEntry(QStringLiteral("notes"));
  ASSERT_TRUE(files().state().selectionMode);
  files().openFolderById(files().state().driveRootIdText());
  settle();
  EXPECT_FALSE(shown("files-selection-bar"));
  // Checked on the NAS and not only on the screen: no DELETE arrived at any point of the test, and
  // the folder is still stored.
  EXPECT_EQ(nas_->server().requestCount("DELETE", fk::kFilesRoute), 0);
  EXPECT_TRUE(fk::entryOf(*nas_, "docs").has_value());
}

// After a drive failed to load nothing can be written: "root" is only a placeholder
// then (the same holds while it loads: the browser's own tests).
TEST_F(FilesPageTest, ADriveThatFailedToLoadOffersNoWritesAndTakesNoDrops) {
  // Each of the three listing routes is refused, so the drive cannot load whichever of them the
  // screen uses. The refusals are set before load(), so no earlier listing can fill in.
  for (const char* route : {fk::kFilesRoute, fk::kFilesRootRoute, fk::kFilesBrowseRoute})
    nas_->server().setFault("GET", route, refusal(404, "NOT_FOUND_DRIVE"));
  ASSERT_TRUE(load());
  settle();
  ASSERT_TRUE(shown("files-retry"));
  for (const char* name : {"files-upload-wide", "files-new-folder-wide"}) EXPECT_FALSE(shown(name)) << name;

  // The dropped file exists and can be read. A missing file is turned down on a healthy drive too,
  // so only a good one shows that the failed drive is the reason.
  QTemporaryDir local;
  QFile file(local.filePath(QStringLiteral("one.txt")));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("dropped");
  file.close();
  dropUrls({QUrl::fromLocalFile(file.fileName())}, centre(item(QStringLiteral("files-content-panel"))));
  EXPECT_FALSE(dragOverlayShown_);
  EXPECT_TRUE(files().state().uploads.isEmpty());
  settle();
  // Both ways of uploading are counted, the single request and the session, so neither can slip
  // through unnoticed.
  EXPECT_EQ(nas_->server().requestCount("POST", fk::kSingleUploadRoute) +
                nas_->server().requestCount("POST", fk::kUploadSessionsRoute),
            0)
      << "nothing sent";
  shot("failed-drive-no-writes-light");
}

// A folder that fails to open says so as a first load, and Retry loads that folder,
// not the drive's top.
TEST_F(FilesPageTest, AFolderThatFailsToOpenSaysLoadAndItsRetryKeepsTheFolder) {
  ASSERT_TRUE(load());
  // Set only after the drive has loaded, so it is the folder's listing alone that fails and the
  // drive's top is already known.
  nas_->server().setFault("GET", fk::kFilesRoute, refusal(503, "RUNTIME_NOT_CONNECTED"));
  doubleClickEntry(QStringLiteral("docs"));
  waitOutDoubleClick();
  ASSERT_TRUE(shown("files-retry"));
  EXPECT_EQ(item(QStringLiteral("files-failure-text"))->property("text").toString(),
            QString::fromUtf8(files_texts::kLoadFailed));
  shot("folder-load-failed-light");

  nas_->server().clearFaults();
  tap(QStringLiteral("files-retry"));
  // The folder id has to survive the failure. A Retry that opened the drive again would end at its
  // top, and entry-notes would not be shown.
  EXPECT_EQ(files().state().currentFolderId, QStringLiteral("docs"));
  EXPECT_TRUE(shown("entry-notes"));
  EXPECT_FALSE(shown("files-retry"));
}

// A hit is reached with Down and opened with Enter; its folder then shows its path
// and the file found marked.
TEST_F(FilesPageTest, ASearchHitOpensByKeyboardIntoItsFolderWithThePathAndTheFileMarked) {
  ASSERT_TRUE(load(1280, 800, {}, kSearchOverlay));
  QObject* overlay = harness_.findObject(QStringLiteral("search-overlay"));
  ASSERT_TRUE(overlay);
  // The overlay's function takes its parameter as a QVariant, so the string is wrapped in one for
  // the call to match its signature.
  QMetaObject::invokeMethod(overlay, "openScoped", Q_ARG(QVariant, QVariant(QString())));
  settle();
  QQuickItem* input = item(QStringLiteral("searchInput"));
  ASSERT_TRUE(input && input->hasActiveFocus());
  for (const char key : std::string("notes")) QTest::keyClick(harness_.window(), key);
  // The keys only fill in the text; 300 ms on the virtual clock let a search that waits for a
  // pause in typing begin. The wait below asks for results as well, because "not searching" is
  // also true before the search has started.
  timers_->advance(300);
  ASSERT_TRUE(test::waitUntil([this] {
    return !graph_->search().globalSearch().state().searching &&
           !graph_->search().globalSearch().state().results.isEmpty();
  }));
  settle();
  ASSERT_TRUE(shown("search-hit-notes"));
  QTest::keyClick(harness_.window(), Qt::Key_Down);
  settle();
  EXPECT_TRUE(item(QStringLiteral("search-hit-notes"))->property("selected").toBool()) << "the keyboard's hit";
  shot("search-keyboard-hit-light");
  QTest::keyClick(harness_.window(), Qt::Key_Return);
  settle();
  EXPECT_FALSE(overlay->property("visible").toBool());
  // This router only remembers where it was sent, so the folder is not open yet. The id to reveal
  // is already set at this point, and the test then passes the folder route to the screen itself.
  EXPECT_EQ(harness_.findObject(QStringLiteral("search-router"))->property("went").toString(),
            QStringLiteral("/files/folder?id=docs"));
  EXPECT_EQ(files().revealId(), QStringLiteral("notes"));

  // The router's folder route as the screen gets it.
  screen()->setProperty("route", QVariantMap{{QStringLiteral("arguments"),
                                              QVariantMap{{QStringLiteral("folderId"), QStringLiteral("docs")},
                                                          {QStringLiteral("label"), QStringLiteral("Files")}}}});
  settle();
  EXPECT_EQ(files().state().currentFolderId, QStringLiteral("docs"));
  // Reads the labels from the screen's crumbs property. The route's label "Files" comes first and
  // the folder's own name after it, which shows that the path was found from the folder id alone.
  QStringList crumbs;
  for (const QVariant& crumb : screen()->property("crumbs").toList())
    crumbs << crumb.toMap().value(QStringLiteral("label")).toString();
  EXPECT_EQ(crumbs, (QStringList{"Files", "Docs"}));
  ASSERT_TRUE(shown("entry-notes"));
  // The mark uses the row's "selected" property while the selection mode stays off, so a found
  // file looks selected without the selection bar or its actions appearing.
  EXPECT_TRUE(item(QStringLiteral("entry-notes"))->property("selected").toBool()) << "the file found is marked";
  EXPECT_FALSE(item(QStringLiteral("entry-old"))->property("selected").toBool());
  EXPECT_FALSE(files().state().selectionMode);
  shot("search-hit-folder-light");

  // Leaving the folder ends the mark.
  files().openFolderById(files().state().driveRootIdText());
  settle();
  EXPECT_TRUE(files().revealId().isEmpty());
}

TEST_F(FilesPageTest, ContextMenuRenamesThroughTheDialog) {
  ASSERT_TRUE(load());
  rightClickEntry(QStringLiteral("a"));
  // The whole list is compared, so an item that is added, missing or moved fails. A writable file
  // has Rename, Cut and Delete; the read-only test expects the same menu without these three.
  EXPECT_EQ(contextLabels(),
            (QStringList{"Open", "Open with…", "Rename", "Copy", "Cut", "Share…", "Versions", "Delete", "Properties"}));
  shot("context-menu-light");
  chooseContext(QStringLiteral("Rename"));
  ASSERT_TRUE(test::waitUntil([this] { return shown(QStringLiteral("rename-field")); }, 3000));
  // The spaces are there on purpose: the NAS must end up with "b.txt", so they have to be removed
  // between the field and the stored name.
  item(QStringLiteral("rename-field"))->setProperty("text", QStringLiteral("  b.txt "));
  harness_.frame();
  tap(QStringLiteral("rename-save"));
  ASSERT_TRUE(
      test::waitUntil([this] { return nas_->server().requestCount("PUT", "/api/v1/files/a/rename") >= 1; }, 5000));
  // The fake counts a request before its handler has run, so the count alone does not mean that
  // the rename is stored. Settling gives the handler time before the entry is read.
  settle();
  EXPECT_EQ(fk::entryOf(*nas_, "a")->name, "b.txt");
}

TEST_F(FilesPageTest, OptionsMenuSwitchesToTheGridAndFlipsTheSort) {
  ASSERT_TRUE(load());
  tap(QStringLiteral("files-options"));
  EXPECT_TRUE(shown("files-option-view"));
  EXPECT_TRUE(shown("files-option-header"));
  shot("options-menu-light");
  // The list is already sorted by name, so choosing name again reverses the direction. Only the
  // files change places, from a, photo to photo, a; the folder stays on top.
  tap(QStringLiteral("files-option-sort_name"));
  EXPECT_FALSE(files().state().sortAscending);
  EXPECT_EQ(visibleIds(), (QStringList{"docs", "photo", "a"}));
  tap(QStringLiteral("files-options"));
  tap(QStringLiteral("files-option-view"));
  EXPECT_EQ(files().state().viewMode, FileViewMode::grid);
  EXPECT_TRUE(shown("files-grid"));
  EXPECT_FALSE(shown("files-list"));
  QQuickItem* grid = item(QStringLiteral("files-grid"));
  // The tolerance is one pixel for each column, enough for cells cut to whole pixels. A grid 1000
  // wide would have cells of 166, which make 996 for six and are off by 4.
  EXPECT_NEAR(grid->property("cellWidth").toDouble() * 6, grid->width(), 6.0) << "6 columns at desktop width";
  QQuickItem* tile = item(QStringLiteral("entry-photo"));
  ASSERT_TRUE(tile);
  EXPECT_DOUBLE_EQ(tile->width(), tile->height()) << "square";
  // The gap is part of the cell and not added between cells: a cell of 166 holds a tile of 158.
  EXPECT_DOUBLE_EQ(tile->width(), grid->property("cellWidth").toDouble() - 8) << "the 8 px gap is in the cell";
  shot("grid-light");
}

TEST_F(FilesPageTest, PropertiesSheetShowsTheEntry) {
  ASSERT_TRUE(load());
  rightClickEntry(QStringLiteral("photo"));
  chooseContext(QStringLiteral("Properties"));
  ASSERT_TRUE(test::waitUntil([this] { return shown(QStringLiteral("files-properties")); }, 3000));
  harness_.frame();
  EXPECT_EQ(item("files-property-value-path")->property("text").toString(), QStringLiteral("/photo.png"));
  EXPECT_EQ(item("files-property-value-type")->property("text").toString(), QStringLiteral("image/png"));
  // The entry was put without a time, so this date is the one the fake gives to its entries.
  // Changing that default in the fake breaks this line.
  EXPECT_EQ(item("files-property-value-modified")->property("text").toString(), QStringLiteral("2024-03-07"));
  QTest::qWait(400);  // the modal's opening animation runs on real time
  harness_.frame();
  shot("properties-light");
  tap(QStringLiteral("files-properties-close"));
  EXPECT_TRUE(test::waitUntil([this] { return !shown(QStringLiteral("files-properties")); }, 3000));
}

TEST_F(FilesPageTest, DeleteWithUndoOnlineRestoresFromTheTrashAndRefreshes) {
  ASSERT_TRUE(load());
  rightClickEntry(QStringLiteral("a"));
  chooseContext(QStringLiteral("Delete"));
  // The row is checked before the request is waited for, as the list should drop it without a
  // reload from the NAS.
  EXPECT_EQ(visibleIds(), (QStringList{"docs", "photo"}));
  ASSERT_TRUE(test::waitUntil([this] { return nas_->server().requestCount("DELETE", fk::kFilesRoute) >= 1; }, 5000));
  EXPECT_EQ(trashRows_, QStringList{"a=/a.txt"});
  EXPECT_EQ(notices().message(), QStringLiteral("\"a.txt\" deleted"));
  EXPECT_EQ(notices().actionLabel(), QStringLiteral("Undo"));
  settle();
  shot("undo-notice-light");
  // Counted right before Undo, so that the listings of the first load are left out and only a
  // refresh after the restore can raise the number.
  const int listsBefore = nas_->server().requestCount("GET", fk::kFilesRoute);
  notices().triggerAction();
  test::waitUntil([this] { return !restored_.isEmpty(); }, 5000);
  settle();
  EXPECT_EQ(restored_, QStringList{"a"});
  // Online, the undo goes through restoreDeleted and leaves the local trash rows alone. The
  // offline test is the counterpart: there the row is discarded and nothing is restored.
  EXPECT_TRUE(discarded_.isEmpty());
  EXPECT_GT(nas_->server().requestCount("GET", fk::kFilesRoute), listsBefore) << "refreshed";
  EXPECT_FALSE(notices().showing()) << "restored: nothing more to say";
}

TEST_F(FilesPageTest, AFailedUndoSaysTheFileIsInTrash) {
  // restoreDeleted still records the ids but answers false, which is the whole difference from the
  // successful undo.
  restoreSucceeds_ = false;
  ASSERT_TRUE(load());
  clickEntry(QStringLiteral("docs"));
  clickEntry(QStringLiteral("a"));
  // The folder's children are not loaded: two entries.
  tap(QStringLiteral("batch-delete"));
  EXPECT_EQ(notices().message(), QStringLiteral("2 items deleted"));
  notices().triggerAction();
  test::waitUntil([this] { return !restored_.isEmpty(); }, 5000);
  settle();
  // The ids arrive in the order in which the entries were clicked. Both are handed over although
  // the restore fails, and the notice then replaces the one about the deletion.
  EXPECT_EQ(restored_, (QStringList{"docs", "a"}));
  EXPECT_EQ(notices().message(), QStringLiteral("Couldn't undo — the file is in Trash."));
}

TEST_F(FilesPageTest, UndoingAnEncryptedDeleteUnlocksFirstElseSaysTheFileIsInTrash) {
  // The storage kind is what sets this entry apart from a.txt: undoing its deletion has to ask for
  // the unlock first.
  const fk::FakeEntry vault{.id = "vault",
                            .name = "vault.txt",
                            .parentId = fk::kDefaultRootId,
                            .sizeBytes = 4,
                            .mimeType = "text/plain",
                            .storageKind = "e2ee"};
  fk::putEntry(*nas_, vault);
  ASSERT_TRUE(load());
  // Grows over the rounds because the NAS never resets its request counts. The third round has to
  // wait for 3 requests, as waiting for 1 would be over at once.
  int deletes = 0;
  // Unlocked after the screen went: the undo stops as when it stays locked.
  const struct {
    const char* name;
    bool unlocks;
    bool screenGoes;
  } rounds[] = {{"not unlocked", false, false}, {"unlocked", true, false}, {"screen gone", true, true}};
  for (const auto& round : rounds) {
    SCOPED_TRACE(round.name);
    // The outcome to expect, not the seam's answer. In the third round the seam says true but the
    // screen is gone, so true && !true gives false and the checks are the same as for a refused
    // unlock.
    const bool unlocks = round.unlocks && !round.screenGoes;
    unlocks_ = round.unlocks;
    screenGoesWhileUnlocking_ = round.screenGoes;
    unlockAsks_ = 0;
    restored_.clear();
    // The previous round's delete removed the row from the list and the entry was put back on the
    // NAS only, so the list has to be read again before it can be deleted once more.
    files().refresh();
    settle();
    ASSERT_TRUE(visibleIds().contains(QStringLiteral("vault")));
    actions().deleteWithUndo({QStringLiteral("vault")});
    ++deletes;
    ASSERT_TRUE(
        test::waitUntil([&] { return nas_->server().requestCount("DELETE", fk::kFilesRoute) >= deletes; }, 5000));
    settle();
    notices().triggerAction();
    // Waits for the question and for its outcome, which is either a restore or a notice. Waiting
    // only for the question could read the records before the undo had finished.
    test::waitUntil([this] { return unlockAsks_ > 0 && (!restored_.isEmpty() || notices().showing()); }, 5000);
    settle();
    EXPECT_EQ(unlockAsks_, 1) << "asked before the restore";
    if (unlocks) {
      EXPECT_EQ(restored_, QStringList{"vault"});
      EXPECT_FALSE(notices().showing());
    } else {
      EXPECT_TRUE(restored_.isEmpty()) << "locked: nothing restored";
      EXPECT_EQ(notices().message(), QStringLiteral("Couldn't undo — the file is in Trash."));
      // A notice left over here would still be showing in the next round, where the wait and the
      // final checks would mistake it for that round's result.
      notices().clearAll();
    }
    // Takes back the screenGone() that the seam called, so that the actions count as on screen
    // again.
    if (round.screenGoes) actions().screenShown();
    // The fake's delete took the entry: back for the next round.
    fk::putEntry(*nas_, vault);
  }
}

TEST_F(FilesPageTest, TheUndoNoticeStaysWhileAssistiveTechnologyIsActive) {
  ASSERT_TRUE(load());
  for (const bool assisted : {false, true}) {
    SCOPED_TRACE(assisted ? "assisted" : "not assisted");
    // Set before the deletion, so that the notice already finds the right answer when it is shown.
    assisted_ = assisted;
    // The first round's entry is deleted for good once its notice has run out, so the second round
    // needs another one.
    const QString id = assisted ? QStringLiteral("photo") : QStringLiteral("a");
    actions().deleteWithUndo({id});
    ASSERT_TRUE(notices().showing());
    // One second beyond the normal duration. Without assistance the notice must have gone by then;
    // with it the notice stays and keeps its Undo button.
    timers_->advance(NoticeQueue::kDefaultDurationMs + 1000);
    settle();
    EXPECT_EQ(notices().showing(), assisted);
    if (assisted) {
      EXPECT_EQ(notices().actionLabel(), QStringLiteral("Undo"));
    }
  }
}

TEST_F(FilesPageTest, DeleteWithUndoOfflineTakesTheQueuedDeleteBackWithoutTheTrash) {
  ASSERT_TRUE(load());
  auto& manager = graph_->connectionManager();
  fk::Fault down;
  // Each request is dropped without an answer, so the NAS looks unreachable and not merely
  // unwilling, which is what the refusals in other tests stand for.
  down.drop = true;
  nas_->server().setFault("*", "*", down);
  // A single failed check need not be enough to go offline, so the clock moves on by one check
  // interval and a probe runs until the state changes, at most six times. The assertion after the
  // loop catches the case where it never does.
  for (int i = 0; i < 6 && manager.state().transport != ConnTransport::offline; ++i) {
    timers_->advance(ConnectionManager::kCheckIntervalMs);
    run(manager.probe());
  }
  ASSERT_EQ(manager.state().transport, ConnTransport::offline);
  settle();
  EXPECT_TRUE(shown("files-offline-banner"));
  // Taken while offline. At the end the number must be the same, which shows that the withdrawn
  // delete never reached the NAS, neither at first nor after the undo.
  const int deletesBefore = nas_->server().requestCount("DELETE", fk::kFilesRoute);
  actions().deleteWithUndo({QStringLiteral("a")});
  settle();
  EXPECT_EQ(visibleIds(), (QStringList{"docs", "photo"}));
  notices().triggerAction();
  test::waitUntil([this] { return visibleIds().contains(QStringLiteral("a")); }, 5000);
  settle();
  // The entry is back in its old place between the folder and the photo, and not added at the end.
  EXPECT_EQ(visibleIds(), (QStringList{"docs", "a", "photo"}));
  EXPECT_TRUE(restored_.isEmpty()) << "no trash call";
  EXPECT_TRUE(discarded_.contains(QStringLiteral("a")));
  EXPECT_EQ(nas_->server().requestCount("DELETE", fk::kFilesRoute), deletesBefore);
}

TEST_F(FilesPageTest, AnUnusedUndoNoticeForgetsTheRejectedDeletes) {
  ASSERT_TRUE(load());
  fk::Fault refused;
  refused.status = 403;
  refused.body = R"({"error_code":"PERMISSION_DENIED","message":"no"})";
  nas_->server().setFault("DELETE", fk::kFilesRoute, refused);
  actions().deleteWithUndo({QStringLiteral("a")});
  ASSERT_TRUE(notices().showing());
  // The refusal arrives while the notice with Undo is still up. The controller must remember it
  // for as long as Undo can be pressed, and the message must not change yet.
  test::waitUntil([this] { return files().rejectedDeletes().contains(QStringLiteral("a")); }, 5000);
  ASSERT_TRUE(files().rejectedDeletes().contains(QStringLiteral("a")));
  EXPECT_EQ(notices().message(), QStringLiteral("\"a.txt\" deleted"));
  timers_->advance(NoticeQueue::kDefaultDurationMs);
  // Compared by message and not by showing(), since another notice may take its place as soon as
  // this one closes.
  EXPECT_NE(notices().message(), QStringLiteral("\"a.txt\" deleted"));
  EXPECT_FALSE(files().rejectedDeletes().contains(QStringLiteral("a"))) << "closed unused: forgotten";
}

TEST_F(FilesPageTest, TwoDroppedFilesUploadAndAFolderStopsTheWholeDrop) {
  ASSERT_TRUE(load());
  QTemporaryDir local;
  for (const char* name : {"one.txt", "two.jpg"}) {
    QFile file(local.filePath(QString::fromLatin1(name)));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("dropped");
  }
  // A folder beside the two files. It is dropped together with one.txt, and because the file is
  // fine by itself, as the last drop shows, an empty upload list can only be due to the folder.
  QDir(local.path()).mkdir(QStringLiteral("folder"));
  QQuickItem* panel = item(QStringLiteral("files-content-panel"));
  ASSERT_TRUE(panel);
  const QPointF over = centre(panel);

  dropUrls({QUrl::fromLocalFile(local.filePath("folder")), QUrl::fromLocalFile(local.filePath("one.txt"))}, over);
  EXPECT_TRUE(files().state().uploads.isEmpty()) << "a folder stops the drop";
  dropUrls({QUrl(QStringLiteral("https://example.test/x.txt"))}, over);
  EXPECT_TRUE(files().state().uploads.isEmpty()) << "a URL that is not local";
  dropUrls({QUrl::fromLocalFile(local.filePath("gone.txt"))}, over);
  EXPECT_TRUE(files().state().uploads.isEmpty()) << "a file that vanished";

  dropUrls({QUrl::fromLocalFile(local.filePath("one.txt")), QUrl::fromLocalFile(local.filePath("two.jpg"))}, over);
  EXPECT_TRUE(dragOverlayShown_);
  // Exactly two rows, in the order of the URLs. The three earlier drops left nothing behind, not
  // even a used number, as the rows are named up-1 and up-2 below.
  ASSERT_EQ(files().state().uploads.size(), 2);
  EXPECT_EQ(files().state().uploads[0].name, QStringLiteral("one.txt"));
  EXPECT_EQ(files().state().uploads[1].name, QStringLiteral("two.jpg"));

  // Finished rows say "Done" until they go.
  ASSERT_TRUE(uploadsDone(2));
  settle();
  for (const char* id : {"up-1", "up-2"}) {
    EXPECT_TRUE(shown(QStringLiteral("upload-done-") + QLatin1String(id))) << id;
    EXPECT_FALSE(shown(QStringLiteral("upload-stats-") + QLatin1String(id))) << id;
  }
  shot("uploads-done-light");
}

// Whether an item under root shows exactly that text.
bool showsText(QQuickItem* root, const QString& text) {
  // A search through the item tree, depth first. Hidden items are passed over for their own text.
  // An item without a text property reads as an empty string, so this is only useful for a text
  // that is not empty.
  if (!root) return false;
  if (root->isVisible() && root->property("text").toString() == text) return true;
  const QList<QQuickItem*> children = root->childItems();
  return std::any_of(children.cbegin(), children.cend(), [&](QQuickItem* child) { return showsText(child, text); });
}

// Picked and dropped files go up with their type, by name or else by content, so the
// NAS can show, open and index them.
TEST_F(FilesPageTest, PickedAndDroppedFilesGoUpWithTheirType) {
  ASSERT_TRUE(load());
  QTemporaryDir local;
  // The content is plain text, so only the name can lead to image/jpeg.
  writeLocal(local, "holiday.jpg", "by its name");
  QImage scan(8, 8, QImage::Format_RGB32);
  scan.fill(Qt::darkCyan);
  // The format has to be given, as QImage could not tell it from a name without a suffix. For the
  // upload the reverse holds: the type image/png can come only from the content.
  ASSERT_TRUE(scan.save(local.filePath(QStringLiteral("scan")), "PNG"));
  // A PDF header under a name without a suffix, for the path by drop. The two files before it take
  // the path through the picker.
  writeLocal(local, "memo", "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n");
  PickerRequests& picker = graph_->files().pickerRequests();
  // Stands in for the system's file dialog: it answers each request under the id it came with. The
  // function refers to local and picker, so it may only be called while this test is running.
  QObject::connect(&picker, &PickerRequests::filesRequested, &picker, [&](int id) {
    QVariantList picked;
    for (const char* name : {"holiday.jpg", "scan"})
      picked << QVariantMap{{QStringLiteral("path"), local.filePath(QString::fromLatin1(name))},
                            {QStringLiteral("name"), QString::fromLatin1(name)}};
    picker.answerFiles(id, picked);
  });
  tap(QStringLiteral("files-upload-wide"));
  const auto posts = [&] { return nas_->server().requests("POST", fk::kSingleUploadRoute); };
  ASSERT_TRUE(test::waitUntil([&] { return posts().size() == 2; }, 5000));
  dropUrls({QUrl::fromLocalFile(local.filePath(QStringLiteral("memo")))},
           centre(item(QStringLiteral("files-content-panel"))));
  ASSERT_TRUE(test::waitUntil([&] { return posts().size() == 3; }, 5000));
  // Keyed by file name because uploads may arrive in any order. A file sent twice would not show
  // here, but the waits for exactly 2 and then 3 posts cover that.
  std::map<std::string, std::string> types;
  for (const fk::HttpRequest& post : posts()) types[post.header("X-Filename")] = post.header("Content-Type");
  EXPECT_EQ(types, (std::map<std::string, std::string>{
                       {"holiday.jpg", "image/jpeg"}, {"scan", "image/png"}, {"memo", "application/pdf"}}));

  // The NAS lists it with its type, and its details say so. The fake counts a request
  // before its handler ran: every row is waited for, so that no upload ending late
  // changes the folder's rows while the entry is clicked.
  ASSERT_TRUE(uploadsDone(3));
  // The NAS chooses the id of an uploaded file, so it is looked up by name before the row can be
  // found and clicked.
  const std::optional<fk::StoredUpload> stored = fk::storedUploadNamed(*nas_, "scan");
  ASSERT_TRUE(stored);
  const QString id = QString::fromStdString(stored->id);
  ASSERT_TRUE(test::waitUntil([&] { return files().entryById(id) != nullptr; }, 5000));
  const auto listed = [this](const QString& name) {
    const QList<FileEntry>& entries = files().visibleEntries();
    return std::any_of(entries.cbegin(), entries.cend(), [&](const FileEntry& e) { return e.name == name; });
  };
  ASSERT_TRUE(test::waitUntil([&] { return listed(QStringLiteral("memo")); }, 5000));
  EXPECT_EQ(files().entryById(id)->mimeType, QStringLiteral("image/png"));
  settle();
  clickEntry(id);
  ASSERT_TRUE(shown(QStringLiteral("details-") + id));
  EXPECT_TRUE(showsText(item(QStringLiteral("details-") + id), QStringLiteral("image/png")));
  shot("uploaded-type-details-light");
}

// A file whose name the folder already holds is not stored beside it: the NAS refuses
// it and the row fails with the panel's text.
TEST_F(FilesPageTest, UploadingANameTheFolderHoldsFailsItsRowAndKeepsOneEntry) {
  ASSERT_TRUE(load());
  QTemporaryDir local;
  // The same name as an entry already in the folder but with 11 bytes instead of 3, so an
  // overwritten file would show in the size checked below.
  dropUrls({QUrl::fromLocalFile(writeLocal(local, "a.txt", "new content"))},
           centre(item(QStringLiteral("files-content-panel"))));
  ASSERT_EQ(files().state().uploads.size(), 1);
  const QString job = files().state().uploads[0].id;
  ASSERT_TRUE(test::waitUntil(
      [&] {
        // The list is checked before its first element is read, because a row may disappear while
        // the test waits. Anything but running ends the wait, and which end it was is checked
        // afterwards.
        return !files().state().uploads.isEmpty() && files().state().uploads[0].status != UploadJobStatus::running;
      },
      5000));
  settle();
  EXPECT_EQ(files().state().uploads[0].status, UploadJobStatus::failed);
  EXPECT_EQ(files().state().uploads[0].errorMessage, QStringLiteral("Upload failed. Try again."));
  EXPECT_TRUE(shown(QStringLiteral("upload-error-") + job));
  run(files().refreshFolder());
  settle();
  int named = 0;
  // Counted after a fresh listing from the NAS, so a second entry of that name could not hide
  // behind an old list.
  for (const FileEntry& entry : files().visibleEntries()) named += entry.name == QLatin1String("a.txt") ? 1 : 0;
  EXPECT_EQ(named, 1);
  EXPECT_EQ(fk::entryOf(*nas_, "a")->sizeBytes, 3) << "the file there is untouched";
  EXPECT_FALSE(fk::storedUploadNamed(*nas_, "a.txt"));
  shot("upload-name-taken-light");
}

TEST_F(FilesPageTest, ScrollingAHundredAndTwentyEntryFolderReachesEveryRow) {
  fk::addFiles(*nas_, "docs", 120, "n");
  ASSERT_TRUE(load(1280, 800, {{QStringLiteral("folderId"), QStringLiteral("docs")}}));
  ASSERT_EQ(files().state().currentFolderId, QStringLiteral("docs"));
  QQuickItem* list = item(QStringLiteral("files-list"));
  ASSERT_TRUE(list);
  EXPECT_TRUE(files().state().folderHasMore);
  // While more pages remain the list has one row beyond the entries, the loading row. It goes with
  // the last page, so the count at the end is just the 122 entries: 120 added, plus notes and old.
  EXPECT_EQ(list->property("count").toInt(), files().visibleEntries().size() + 1) << "one loading row";
  // Going to the end asks for the next page. The bound of 20 keeps the test from hanging if
  // folderHasMore never turns false; the checks below then fail.
  for (int i = 0; i < 20 && files().state().folderHasMore; ++i) {
    QMetaObject::invokeMethod(list, "positionViewAtEnd");
    settle();
  }
  EXPECT_EQ(files().visibleEntries().size(), 122);
  EXPECT_FALSE(files().state().folderHasMore);
  QMetaObject::invokeMethod(list, "positionViewAtEnd");
  settle();
  EXPECT_FALSE(item(QStringLiteral("files-loading-row"))) << "the loading row goes";
  EXPECT_EQ(list->property("count").toInt(), 122);
  // The view is at its end, so the last row has to exist as an item. The number in the id has six
  // digits, which keeps the order by name the same as the order by number.
  EXPECT_TRUE(shown(QStringLiteral("entry-n000120"))) << "the last row is drawn";
}

TEST_F(FilesPageTest, ATallGridShowingTheFirstPageStillReachesEveryEntry) {
  fk::addFiles(*nas_, "docs", 120, "n");
  ASSERT_TRUE(load(1280, 2000));
  files().toggleViewMode();
  files().openFolderById(QStringLiteral("docs"));
  // 50 tiles in 6 columns fill less than the view: nothing scrolls, so the next page
  // loads by itself; from there scrolling reaches the rest.
  test::waitUntil([this] { return files().visibleEntries().size() >= 100; }, 10000);
  // The wait above does not fail by itself, so the number is checked again. Fifty tiles take 9
  // rows of 6, too few to scroll in this tall window, so at least 100 entries mean that a further
  // page came without scrolling.
  EXPECT_GE(files().visibleEntries().size(), 100);
  QQuickItem* grid = item(QStringLiteral("files-grid"));
  ASSERT_TRUE(grid);
  for (int i = 0; i < 20 && files().state().folderHasMore; ++i) {
    QMetaObject::invokeMethod(grid, "positionViewAtEnd");
    settle();
  }
  EXPECT_EQ(files().visibleEntries().size(), 122);
  EXPECT_FALSE(files().state().folderHasMore);
}

// One refusal from the NAS and what the screen must make of it: the text, and the object name of
// the only button to be shown.
struct FailureCase {
  const char* code;
  int status;
  const char* text;
  const char* button;
};

TEST_F(FilesPageTest, FailureViewsShowTheirTextAndOnlyTheirButton) {
  const FailureCase cases[] = {
      {"GONE_DRIVE", 410, files_texts::kDriveGone, "files-gone-back-to-drives"},
      {"UNAVAILABLE_DRIVE_SLOW", 503, files_texts::kDriveSlow, "files-slow-retry"},
      {"PERMISSION_DENIED", 403, files_texts::kPermissionDenied, "files-denied-retry"},
      {"PERMISSION_DRIVE_READONLY", 403, files_texts::kDriveReadOnly, "files-denied-retry"},
      {"INTERNAL", 500, files_texts::kLoadFailed, "files-retry"},
  };
  // Each case goes through the whole list, so a button that appears beside the right one fails
  // too. Two of the codes share files-denied-retry and differ only in their text.
  const QStringList buttons = {"files-gone-back-to-drives", "files-slow-retry", "files-denied-retry", "files-retry"};
  ASSERT_TRUE(load());
  auto openCount = [this] {
    return nas_->server().requestCount("GET", fk::kFilesRootRoute) +
           nas_->server().requestCount("GET", fk::kFilesBrowseRoute) +
           nas_->server().requestCount("GET", fk::kFilesRoute);
  };
  int n = 0;
  for (const FailureCase& c : cases) {
    // A drive of its own each time, so that no browse cache answers for it.
    ++n;
    // The names follow the counter: the second case uses drive-2 with the top folder top-2 and the
    // file x2.
    const std::string drive = "drive-" + std::to_string(n), top = "top-" + std::to_string(n),
                      child = "x" + std::to_string(n);
    fk::addDriveRoot(*nas_, drive, top);
    fk::putEntry(*nas_, {.id = child, .name = child + ".txt", .parentId = top, .driveId = drive});
    fk::Fault fault;
    fault.status = c.status;
    fault.body = std::string(R"({"error_code":")") + c.code + R"(","message":"no"})";
    for (const char* route : {fk::kFilesRoute, fk::kFilesRootRoute, fk::kFilesBrowseRoute})
      nas_->server().setFault("GET", route, fault);
    // The live screen gets a new route instead of being loaded again, so these cases also cover
    // changing from one failed drive to the next.
    screen()->setProperty("route", QVariantMap{{QStringLiteral("arguments"),
                                                QVariantMap{{QStringLiteral("driveId"), QString::fromStdString(drive)},
                                                            {QStringLiteral("label"), QStringLiteral("Drive")}}}});
    harness_.frame();
    // A failure the browse retries (after 300 and 600 ms) before it gives up.
    for (int i = 0; i < 10 && !files().state().error; ++i) {
      // Real time lets the refused request come back, then the virtual clock moves on towards the
      // next try. The two pauses of 300 and 600 ms are over after three rounds; ten leave room to
      // spare.
      test::waitUntil([this] { return files().state().error.has_value(); }, 300);
      timers_->advance(300);
    }
    settle();
    ASSERT_TRUE(item(QStringLiteral("files-failure-text"))) << c.code;
    EXPECT_EQ(item(QStringLiteral("files-failure-text"))->property("text").toString(), QString::fromUtf8(c.text))
        << c.code;
    for (const QString& button : buttons)
      EXPECT_EQ(shown(button), button == QLatin1String(c.button)) << c.code << " " << button.toStdString();
    shot(QStringLiteral("failure-%1-light").arg(QString::fromLatin1(c.code).toLower()));
    for (const char* route : {fk::kFilesRoute, fk::kFilesRootRoute, fk::kFilesBrowseRoute})
      nas_->server().clearFault("GET", route);
    // The button of a drive that is gone leads back to the drives and is no retry, so there is
    // nothing to load. For the others the refusals are already cleared, and the child has to
    // appear after the tap.
    if (QLatin1String(c.button) != QLatin1String("files-gone-back-to-drives")) {
      const int before = openCount();
      tap(QString::fromLatin1(c.button));
      EXPECT_GT(openCount(), before) << "retry opens the drive again: " << c.code;
      EXPECT_TRUE(shown(QString::fromStdString("entry-" + child))) << c.code;
    }
  }
}

TEST_F(FilesPageTest, EmptyStatesNameTheDriveOrTheFolder) {
  fk::putEntry(*nas_, {.id = "empty", .name = "Empty", .parentId = fk::kDefaultRootId, .isDir = true});
  ASSERT_TRUE(load());
  files().openFolderById(QStringLiteral("empty"));
  settle();
  EXPECT_TRUE(shown("files-empty"));
  EXPECT_EQ(item("files-empty")->property("message").toString(), QStringLiteral("This folder is empty."));
  shot("empty-folder-light");
}

TEST_F(FilesPageTest, WidthClassesColumnsAndTheCompactToolbar) {
  // 1023 is the last width with the narrow layout and 1024 the first with the wide one. Testing
  // both neighbours catches a limit that is off by one.
  ASSERT_TRUE(load(1023, 700));
  files().toggleViewMode();
  settle();
  EXPECT_TRUE(shown("files-narrow"));
  EXPECT_FALSE(shown("files-wide"));
  QQuickItem* grid = item(QStringLiteral("files-grid"));
  ASSERT_TRUE(grid && grid->isVisible());
  EXPECT_NEAR(grid->property("cellWidth").toDouble() * 4, grid->width(), 4.0) << "4 columns";
  EXPECT_TRUE(shown("files-add"));
  EXPECT_FALSE(shown("files-paste"));

  harness_.window()->resize(1024, 700);
  settle();
  EXPECT_TRUE(shown("files-wide"));
  EXPECT_FALSE(shown("files-narrow"));
  // Read from the same item as before, which has gone from 4 to 6 columns. The view mode is still
  // the grid after the layout changed.
  EXPECT_NEAR(grid->property("cellWidth").toDouble() * 6, grid->width(), 6.0) << "6 columns";

  QQuickItem* toolbar = item(QStringLiteral("files-toolbar"));
  // The toolbar is resized by itself, as its compact form depends on its own width and not on the
  // window's: 479 is compact, 480 is not.
  toolbar->setWidth(479);
  harness_.frame();
  EXPECT_TRUE(toolbar->property("compact").toBool());
  EXPECT_TRUE(shown("files-new-folder-compact"));
  EXPECT_FALSE(shown("files-new-folder-wide"));
  toolbar->setWidth(480);
  harness_.frame();
  EXPECT_FALSE(toolbar->property("compact").toBool());
  EXPECT_TRUE(shown("files-new-folder-wide"));
}

TEST_F(FilesPageTest, NarrowBackWalksUpAndLeavesAtTheDriveRoot) {
  ASSERT_TRUE(load(900, 700));
  EXPECT_TRUE(shown("entry-menu-a")) << "narrow rows end with the entry menu";
  // In the narrow layout a tap opens the folder without waiting for a second click, so the virtual
  // clock is not moved here.
  tap(QStringLiteral("entry-docs"));
  EXPECT_EQ(files().state().currentFolderId, QStringLiteral("docs")) << "a tap opens";
  shot("narrow-light");
  QVariant allowed;
  // canPop() is more than a question. Inside a folder it answers false and also goes up one level,
  // which the state shows after settling. At the drive's top it answers true, and the router may
  // leave the screen.
  QMetaObject::invokeMethod(screen(), "canPop", Q_RETURN_ARG(QVariant, allowed));
  EXPECT_FALSE(allowed.toBool());
  settle();
  EXPECT_EQ(files().state().currentFolderId, QStringLiteral("root"));
  QMetaObject::invokeMethod(screen(), "canPop", Q_RETURN_ARG(QVariant, allowed));
  EXPECT_TRUE(allowed.toBool());

  tap(QStringLiteral("entry-menu-a"));
  EXPECT_TRUE(shown("entry-menu-item-download"));
  EXPECT_TRUE(shown("entry-menu-item-rename"));
  tap(QStringLiteral("entry-menu-item-download"));
  EXPECT_EQ(saved_, QStringList{"a@active"});
}

TEST_F(FilesPageTest, AReadOnlyFolderHasItsBannerAndNoWriteControlsOrDropTarget) {
  fk::putEntry(*nas_, {.id = "locked",
                       .name = "Locked",
                       .parentId = fk::kDefaultRootId,
                       .isDir = true,
                       .capabilities = {{"can_write", false}, {"can_trash", false}}});
  fk::putEntry(*nas_, {.id = "inside", .name = "inside.txt", .parentId = "locked", .mimeType = "text/plain"});
  // Not writable either, but with nothing in it, to show that the banner needs entries below it.
  fk::putEntry(*nas_, {.id = "hollow",
                       .name = "Hollow",
                       .parentId = fk::kDefaultRootId,
                       .isDir = true,
                       .capabilities = {{"can_write", false}}});
  ASSERT_TRUE(load());
  // Fills the clipboard first. Otherwise Paste would be hidden anyway and its absence would say
  // nothing about the folder being read-only.
  files().copyToClipboard({QStringLiteral("a")});
  files().openFolderById(QStringLiteral("locked"));
  settle();
  EXPECT_TRUE(shown("files-read-only-banner"));
  for (const char* control : {"files-upload-wide", "files-new-folder-wide", "files-paste-wide"})
    EXPECT_FALSE(shown(QString::fromLatin1(control))) << control;
  EXPECT_TRUE(shown("files-options"));
  EXPECT_FALSE(item(QStringLiteral("files-drop-region"))->isEnabled()) << "no drop target";
  shot("read-only-light");
  rightClickEntry(QStringLiteral("inside"));
  EXPECT_EQ(contextLabels(), (QStringList{"Open", "Open with…", "Copy", "Share…", "Versions", "Properties"}));
  // The menu has to be closed before the test goes on, or it would stay open over the next folder.
  QTest::keyClick(harness_.window(), Qt::Key_Escape);
  settle();

  files().openFolderById(QStringLiteral("hollow"));
  settle();
  EXPECT_FALSE(shown("files-read-only-banner")) << "only above entries";
  EXPECT_TRUE(shown("files-empty"));

  harness_.window()->resize(900, 700);
  files().openFolderById(QStringLiteral("locked"));
  settle();
  EXPECT_FALSE(shown("files-add"));
  EXPECT_FALSE(shown("files-paste"));
  EXPECT_TRUE(shown("entry-menu-inside"));
}

TEST_F(FilesPageTest, AKeptPdfShowsTheDownloadedTickUntilItChanges) {
  // Kept in a variable because the stored size has to match the content, and the second version
  // below is built from it.
  const std::string pdf = fk::demoPdf("report");
  fk::putEntry(*nas_,
               {.id = "report",
                .name = "report.pdf",
                .parentId = fk::kDefaultRootId,
                .sizeBytes = static_cast<qint64>(pdf.size()),
                .mimeType = "application/pdf"},
               pdf);
  ASSERT_TRUE(load());
  ASSERT_TRUE(shown("entry-report"));
  EXPECT_FALSE(shown("entry-downloaded-report"));
  std::optional<FileEntry> report;
  for (const FileEntry& e : files().visibleEntries())
    if (e.id == QLatin1String("report")) report = e;
  ASSERT_TRUE(report);
  // Fetches straight through the cache service, without a click on the row, so the tick must
  // follow from the file being kept and not from the way it was opened.
  const QString path = run(graph_->open().openCacheService()->fetch(*report, {}));
  EXPECT_TRUE(QFile::exists(path));
  settle();
  EXPECT_TRUE(shown("entry-downloaded-report")) << "kept: the tick shows without a reload";
  for (const char* other : {"entry-downloaded-a", "entry-downloaded-docs"}) EXPECT_FALSE(shown(other)) << other;
  shot("downloaded-tick-light");

  // Another version on the NAS: the kept copy is not of it.
  fk::putEntry(*nas_,
               {.id = "report",
                .name = "report.pdf",
                .parentId = fk::kDefaultRootId,
                .sizeBytes = static_cast<qint64>(pdf.size()) + 1,
                .mimeType = "application/pdf"},
               pdf + "\n");
  // The entry now has the same id and name but is one byte longer. The tick goes although the old
  // copy was not deleted, because it belongs to the earlier version.
  files().refresh();
  settle();
  EXPECT_FALSE(shown("entry-downloaded-report"));
}

// The fake-nas tool's demo seed: its drive shows the folders, its photos decode.
TEST_F(FilesPageTest, TheDemoSeedBrowsesWithRealPictures) {
  fk::seedDemoFiles(*nas_);
  // Opened by its drive id, as the drives page opens it.
  ASSERT_TRUE(load(1280, 800, {{QStringLiteral("driveId"), QStringLiteral("main")}}));
  for (const char* id : {"entry-demo-photos", "entry-demo-documents", "entry-demo-videos", "entry-demo-readme"})
    EXPECT_TRUE(shown(QString::fromLatin1(id))) << id;
  files().openFolderById(QStringLiteral("demo-photos"));
  settle();
  EXPECT_TRUE(shown("entry-demo-lake"));
  EXPECT_TRUE(shown("entry-demo-trips"));
  shot("demo-photos-light");
  const QImage png = QImage::fromData(QByteArray::fromStdString(fk::demoPng(32, 16, 10, 20, 30)), "PNG");
  EXPECT_EQ(png.size(), QSize(32, 16));
  EXPECT_TRUE(QByteArray::fromStdString(fk::demoPdf("x")).startsWith("%PDF-1.4"));
  // An AVI file starts with "RIFF", followed by four bytes for the size, so its own type stands at
  // offset 8.
  const std::string avi = fk::demoAvi(8, 6, 2);
  EXPECT_EQ(avi.substr(0, 4), "RIFF");
  EXPECT_EQ(avi.substr(8, 4), "AVI ");
}

// A second NAS of the account, reached through a data-plane session: its drive is
// browsed view only.
class FilesOtherNasPageTest : public FilesPageTest {
protected:
  // The base fixture has already built the graph with the home NAS. This one only adds a second
  // server with a host and a device id of its own, so that the two can be told apart.
  FilesOtherNasPageTest() {
    fk::FakeNas::Options options;
    options.host = "127.0.53.1";
    options.deviceId = "nas-office";
    options.name = "Office";
    office_ = std::make_unique<fk::FakeNas>(options);
    fk::installDataPlaneRoutes(*office_);
    fk::installFileApiRoutes(*office_);
    test::signInOwner(*graph_, *office_, *timers_);
    fk::putEntry(*office_, {.id = "plan", .name = "plan.txt", .parentId = fk::kDefaultRootId, .mimeType = "text/plain"},
                 std::string("plan"));
    // Describes the other NAS as the card of an account would. The device id must be the one the
    // server was given, and the port is read from the running server.
    CardNasEntry entry;
    entry.deviceId = QStringLiteral("nas-office");
    entry.name = QStringLiteral("Office");
    entry.role = QStringLiteral("owner");
    entry.lan.ips = {QString::fromStdString(office_->server().host())};
    entry.lan.port = office_->port();
    // The result is kept and not checked here, since an ASSERT cannot be used in a constructor.
    // The test asserts on it first.
    session_ = run(graph_->nasDataPlane().ensureSession(entry));
  }
  // Runs before the base destructor and before office_ is destroyed, so requests still held by the
  // second server are let go while it exists.
  ~FilesOtherNasPageTest() override {
    office_->server().release("*", "*");
    test::drainEvents();
  }

  std::unique_ptr<fk::FakeNas> office_;
  NasPlaneResult session_ = NasPlaneResult::notDone();
};

TEST_F(FilesOtherNasPageTest, ItsDriveIsViewOnlyAndADoubleClickedFileIsSavedFromIt) {
  ASSERT_TRUE(session_.client) << "a data-plane session to the other NAS";
  ASSERT_TRUE(load(1280, 800, {{QStringLiteral("nasId"), QStringLiteral("nas-office")}}));
  EXPECT_EQ(files().state().browseNasId, QStringLiteral("nas-office"));
  // Both servers use the same id for their top folder, so seeing only "plan" shows that the
  // listing came from the other NAS and not from the home one.
  EXPECT_EQ(visibleIds(), QStringList{"plan"}) << "the other NAS's entries";
  EXPECT_GE(office_->server().requestCount("GET", fk::kFilesRootRoute) +
                office_->server().requestCount("GET", fk::kFilesBrowseRoute),
            1);
  EXPECT_TRUE(shown("files-view-only"));
  EXPECT_TRUE(shown("files-read-only-banner"));
  for (const char* control : {"files-upload-wide", "files-new-folder-wide", "files-paste-wide"})
    EXPECT_FALSE(shown(QString::fromLatin1(control))) << control;
  EXPECT_FALSE(item(QStringLiteral("files-drop-region"))->isEnabled()) << "no drop target";
  shot("other-nas-light");
  doubleClickEntry(QStringLiteral("plan"));
  // The same double click that opens a file on the home NAS leads to saveToDevice here, and the
  // record carries the id of the NAS the file is on.
  EXPECT_EQ(saved_, QStringList{"plan@nas-office"}) << "saved from that NAS, not opened";
  EXPECT_TRUE(opened_.isEmpty());

  harness_.window()->resize(900, 700);
  root_->setSize(QSizeF(900, 700));
  settle();
  EXPECT_TRUE(shown("files-view-only-narrow"));
  for (const char* control : {"files-add", "files-paste", "files-fabs"})
    EXPECT_FALSE(shown(QString::fromLatin1(control))) << control;
  shot("other-nas-narrow-light");
}

// The narrow layout at 900x700 in both themes: list, grid, the entry menu and a
// failure view.
TEST_F(FilesPageTest, NarrowShotsInBothThemes) {
  ASSERT_TRUE(load(900, 700));
  for (const int mode : {1, 2}) {
    const QString theme = mode == 1 ? QStringLiteral("light") : QStringLiteral("dark");
    harness_.setThemeMode(mode);
    settle();
    shot(QStringLiteral("900x700-list-") + theme);
    tap(QStringLiteral("entry-menu-a"));
    EXPECT_TRUE(shown("entry-menu-item-rename")) << theme.toStdString();
    shot(QStringLiteral("900x700-entry-menu-") + theme);
    QTest::keyClick(harness_.window(), Qt::Key_Escape);
    settle();
    EXPECT_FALSE(shown("entry-menu-item-rename")) << "Escape closes the menu";
    files().toggleViewMode();
    settle();
    EXPECT_TRUE(shown("files-grid"));
    shot(QStringLiteral("900x700-grid-") + theme);
    // Back to the list, so that the second round starts from the same view and its shots show the
    // same things in the dark theme.
    files().toggleViewMode();
    settle();
  }
  fk::Fault fault{.status = 500, .body = R"({"error_code":"INTERNAL","message":"no"})"};
  for (const char* route : {fk::kFilesRoute, fk::kFilesRootRoute, fk::kFilesBrowseRoute})
    nas_->server().setFault("GET", route, fault);
  files().openFolderById(QStringLiteral("docs"));
  // The same stepping through the retries as in the test of the failure views: some real time,
  // then 300 ms on the virtual clock, until the browse gives up.
  for (int i = 0; i < 10 && !files().state().error; ++i) {
    test::waitUntil([this] { return files().state().error.has_value(); }, 300);
    timers_->advance(300);
  }
  settle();
  ASSERT_TRUE(shown("files-retry"));
  for (const int mode : {1, 2}) {
    // The theme changes while the failure view is already showing, so its colours have to follow
    // without a new load.
    harness_.setThemeMode(mode);
    settle();
    shot(QStringLiteral("900x700-failure-") + (mode == 1 ? QStringLiteral("light") : QStringLiteral("dark")));
  }
}

// The same in the dark theme, for the screenshots.
class FilesPageDarkTest : public FilesPageTest {
protected:
  FilesPageDarkTest() : FilesPageTest(2) {}
};

TEST_F(FilesPageDarkTest, ListGridAndSelection) {
  ASSERT_TRUE(load());
  shot("list-dark");
  clickEntry(QStringLiteral("photo"));
  shot("selection-details-dark");
  // The selection is ended first, so that the grid is shown without marks or a selection bar.
  files().clearSelection();
  files().toggleViewMode();
  settle();
  shot("grid-dark");
  // Loads a second page in the narrow size. The graph and its controller stay the same, and the
  // view mode is not toggled again before the shot.
  ASSERT_TRUE(load(900, 700));
  shot("narrow-grid-dark");
}

}  // namespace
}  // namespace lk
