// The selective sync picker and the conflict resolution screen through LarkspenApp,
// over a real browser state and a stored pair, against a fake NAS on virtual time,
// with screenshots.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>

#include <exception>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "app/app_graph.h"
#include "core/utils/detached.h"
#include "core/utils/shell/notice_queue.h"
#include "fakes/fake_http_server.h"
#include "fakes/fake_nas.h"
#include "fakes/file_api_routes.h"
#include "fakes/sync_routes.h"
#include "features/files/files_controller.h"
#include "features/sync/sync_agent.h"
#include "features/sync/sync_enrollment_controller.h"
#include "features/sync/sync_pair_store.h"
#include "module/app_entry.h"
#include "module/page_test_fixture.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"
#include "ui/kit_test_support.h"

namespace lk {
namespace {

namespace fk = fakes;
using nlohmann::json;

// The picker takes no folder of its own here: it lists what the files controller has open, so
// tests call openDrive before they load it.
constexpr char kPickerBody[] = R"(
    SelectiveSyncPicker {
        anchors.fill: parent
    }
)";

// folderId names the sync folder and folderFileId the directory entry behind it. Both must match
// what the ConflictPagesTest constructor registers.
constexpr char kConflictsBody[] = R"(
    ConflictResolutionScreen {
        anchors.fill: parent
        folderId: "sf-1"
        folderFileId: "sync-root"
    }
)";

const std::string kFoldersPath = "/api/v1/sync/folders";
// Contains the same sync folder id as the conflicts body, so the two must change together.
const std::string kResolvePath = "/api/v1/sync/folders/sf-1/conflicts/resolve";
// A conflict copy of doc.txt: the marker and time stand between the stem and the extension, and
// the screen pairs the two files by that.
const std::string kCopy = "doc.larkspen-2024-05-01T120000Z.txt";

// Drives both sync screens against one fake NAS that is active and signed in from the constructor
// on. Tests put entries and sync folders on the NAS, open a drive if the picker needs one, load a
// body and wait for the screen to show its data. Switches and cards are then checked together with
// the requests the NAS counted.
class SyncPagesTest : public test::PageTest {
protected:
  SyncPagesTest() {
    // The sync routes go in before the NAS is activated, so a request that follows activation
    // finds them.
    fk::installSyncRoutes(nas_);
    graph_ = test::providePageGraph(harness_.engine(), test::pageOverrides(timers_, &messenger_, dir_.path()));
    test::signInOwner(*graph_, nas_, *timers_);
    test::activateOnLan(*graph_, nas_, *timers_);
    test::markSignedIn(*graph_);
  }
  ~SyncPagesTest() override { test::drainEvents(); }

  // A reference to the fake's live state, not a copy; a change made through it affects the answers
  // that follow.
  fk::SyncRouteState& sync() { return fk::syncRouteState(nas_); }
  // Adds a directory directly under the default root. The storage kind is empty for a plain
  // folder; "e2ee" makes the one the picker shows as encrypted.
  void folder(const std::string& id, const std::string& name, const std::string& storageKind = "") {
    fk::putEntry(nas_,
                 {.id = id, .name = name, .parentId = fk::kDefaultRootId, .isDir = true, .storageKind = storageKind});
  }
  void file(const std::string& id, const std::string& name) {
    fk::putEntry(nas_,
                 {.id = id, .name = name, .parentId = fk::kDefaultRootId, .sizeBytes = 5, .mimeType = "text/plain"});
  }
  // Runs the task to its end, so the listing is loaded on return. The label becomes part of the
  // picker's title, and an empty one leaves the title without it.
  void openDrive(const QString& label) {
    test::runTaskVirtual(graph_->files().filesController().openDrive(std::nullopt, label), *timers_);
  }
  // Returns after one round of settling, which need not be enough for data from the NAS; callers
  // wait for the list, a panel or the status themselves.
  QQuickItem* load(const char* body, int width = 1280, int height = 800) {
    auto* root =
        qobject_cast<QQuickItem*>(harness_.loadKit(test::pageWithNotices("import Larkspen.Sync", body), width, height));
    EXPECT_TRUE(root) << harness_.lastError().toStdString();
    settle();
    return root;
  }
  QString emptyTitle(const QString& name) const { return textIn(name, QStringLiteral("emptyTitle")); }
  QString emptyMessage(const QString& name) const { return textIn(name, QStringLiteral("emptyMessage")); }
  // The control that can be tapped is a child of the item with the plain switch name; the tooltip
  // text sits on that outer item.
  QQuickItem* switchControl(const std::string& id) {
    return item(QStringLiteral("sync-folder-switch-%1-control").arg(QString::fromStdString(id)));
  }
  // A control that is not there counts as off.
  bool switchOn(const std::string& id) {
    QQuickItem* control = switchControl(id);
    return control && control->property("checked").toBool();
  }
  // Whether the window's shared tooltip is up with that text.
  bool toolTipShown(const QString& text) {
    // A tooltip is a popup and not an ordinary item of the page, so the objects below both the
    // window and the engine are searched.
    QList<QObject*> all = harness_.window()->findChildren<QObject*>();
    all += harness_.engine().findChildren<QObject*>();
    // The class name is matched by part, since a type defined in QML gets a generated suffix on
    // its name.
    for (QObject* each : all)
      if (QString::fromLatin1(each->metaObject()->className()).contains(QLatin1String("ToolTip")) &&
          each->property("visible").toBool() && each->property("text").toString() == text)
        return true;
    return false;
  }
  // Counts enrolment requests since the test began, not since the last step.
  int posts() { return nas_.server().requestCount("POST", kFoldersPath); }
  NoticeQueue& notices() { return graph_->notices(); }

  QTemporaryDir dir_;
  QObject messenger_;
  std::shared_ptr<test::VirtualTimerSource> timers_ = std::make_shared<test::VirtualTimerSource>();
  fk::FakeNas nas_;
  AppGraph* graph_ = nullptr;
};

// One wide and one narrow window for the screenshots.
const QList<QSize> kSizes = {QSize(1280, 800), QSize(600, 800)};

TEST_F(SyncPagesTest, PickerListsEveryFolderOfTheListingInItsOrder) {
  folder("f-zeta", "Zeta");
  folder("f-hidden", ".config");
  folder("f-alpha", "Alpha vault", "e2ee");
  folder("f-beta", "Beta");
  folder("f-gamma", "<b>Gamma</b>");
  file("x-notes", "notes.txt");
  {
    // Changed under the mutex the sync routes' state carries; the block ends the lock before any
    // request is made.
    std::lock_guard lock(sync().mutex);
    sync().folders.push_back({"sf-alpha", "f-alpha", true});  // encrypted, enrolled
    sync().folders.push_back({"sf-beta", "f-beta", false});   // listed, not enabled
  }
  openDrive(QStringLiteral("Home"));
  FilesController& files = graph_->files().filesController();
  // The sort changes only what the browser shows; the entries in the state stay as they were
  // loaded.
  files.sortBy(int(FileSortField::name));  // descending now: the picker keeps the load order
  QStringList loaded;
  for (const FileEntry& e : files.state().entries)
    if (e.isFolder()) loaded << e.id;
  QStringList browser;
  for (const FileEntry& e : files.visibleEntries())
    if (e.isFolder()) browser << e.id;
  // If both orders were equal, the row check below could not tell which of the two lists the
  // picker follows.
  ASSERT_NE(loaded, browser);

  QQuickItem* root = load(kPickerBody);
  ASSERT_TRUE(root);
  ASSERT_TRUE(waitFor([this] { return shown(QStringLiteral("selective-sync-list")); }));
  EXPECT_EQ(text(QStringLiteral("selective-sync-title")), QStringLiteral("Sync folders · Home"));
  QStringList rows;
  // Read from the picker's model and not from the cards, so rows scrolled out of view would count
  // as well.
  for (const QVariant& row : item(QStringLiteral("selective-sync-picker"))->property("rows").toList())
    rows << row.toMap().value(QStringLiteral("id")).toString();
  EXPECT_EQ(rows, loaded);
  // The picker offers a dot folder too, while plain files are left out.
  EXPECT_TRUE(rows.contains(QStringLiteral("f-hidden")));
  EXPECT_FALSE(rows.contains(QStringLiteral("x-notes")));
  EXPECT_EQ(text(QStringLiteral("sync-folder-name-f-gamma")), QStringLiteral("<b>Gamma</b>"));
  // Plain text format, so a folder name with tags is shown as written and not rendered.
  EXPECT_EQ(item(QStringLiteral("sync-folder-name-f-gamma"))->property("textFormat").toInt(), int(Qt::PlainText));

  // The encrypted folder: on, disabled, with the tooltip; the disabled sync folder: off.
  QQuickItem* vault = item(QStringLiteral("sync-folder-switch-f-alpha"));
  ASSERT_TRUE(vault);
  // Enrolled on the NAS, so it shows as on, but its encryption locks the switch. The folder f-beta
  // below is the reverse: off and free to change.
  EXPECT_TRUE(switchOn("f-alpha"));
  EXPECT_FALSE(switchControl("f-alpha")->isEnabled());
  EXPECT_EQ(vault->property("tooltip").toString(),
            QStringLiteral("Encrypted folders can't be synced to a desktop yet"));
  EXPECT_FALSE(switchOn("f-beta"));
  EXPECT_TRUE(switchControl("f-beta")->isEnabled());
  EXPECT_EQ(item(QStringLiteral("sync-folder-switch-f-beta"))->property("tooltip").toString(), QString());
  tap(switchControl("f-alpha"));
  // The tap on the disabled switch sent nothing.
  EXPECT_EQ(posts(), 0);
  // The tooltip shows on hover although the switch itself is disabled.
  harness_.hover(harness_.at(vault, vault->width() / 2, vault->height() / 2));
  EXPECT_TRUE(
      waitFor([this] { return toolTipShown(QStringLiteral("Encrypted folders can't be synced to a desktop yet")); }));
  // Moves the pointer off the switch, so the tooltip does not stay over the screenshots.
  harness_.hover(QPointF(2, 400));

  // Cards 8 apart inside 16-point margins; the icon in a 32-point box, an 18-point glyph.
  QQuickItem* list = item(QStringLiteral("selective-sync-list"));
  EXPECT_EQ(list->x(), 16);
  // The window width less a margin of 16 on each side: 1280 - 32 = 1248.
  EXPECT_EQ(list->width(), 1280 - 32);
  QQuickItem* first = item(QStringLiteral("sync-folder-card-") + loaded[0]);
  QQuickItem* second = item(QStringLiteral("sync-folder-card-") + loaded[1]);
  ASSERT_TRUE(first && second);
  // The distance between two cards is one card's height plus the gap of 8.
  EXPECT_EQ(second->y() - first->y(), first->height() + 8);
  QQuickItem* icon = item(QStringLiteral("sync-folder-icon-f-beta"));
  ASSERT_TRUE(icon);
  EXPECT_EQ(test::findItem(icon, QStringLiteral("fileTypeIconBox"))->width(), 32);
  EXPECT_EQ(test::findItem(icon, QStringLiteral("fileTypeGlyph"))->property("size").toDouble(), 18);
  shots(root, QStringLiteral("sync-picker"), kSizes);
}

TEST_F(SyncPagesTest, PickerSwitchesFollowTheNasAnswers) {
  folder("f-beta", "Beta");
  folder("f-docs", "Documents");
  {
    // A sync folder that exists but is not enabled, so the switch must start as off although the
    // NAS lists it.
    std::lock_guard lock(sync().mutex);
    sync().folders.push_back({"sf-beta", "f-beta", false});
  }
  openDrive(QStringLiteral("Home"));
  ASSERT_TRUE(load(kPickerBody));
  ASSERT_TRUE(waitFor([this] { return shown(QStringLiteral("selective-sync-list")); }));

  // A held answer keeps the switch where it was until released.
  nas_.server().setFault("POST", kFoldersPath, fk::Fault{.hold = true, .times = 1});
  // The POST waits at the NAS, so what the switch shows now does not come from an answer.
  tap(switchControl("f-docs"));
  ASSERT_TRUE(waitFor([this] { return nas_.server().heldCount("POST", kFoldersPath) == 1; }));
  // Several rounds, so a switch that moved too early would have had time to do so before the
  // check.
  for (int i = 0; i < 5; ++i) settle();
  EXPECT_FALSE(switchOn("f-docs"));
  EXPECT_TRUE(switchControl("f-docs")->isEnabled());
  nas_.server().release("POST", kFoldersPath);
  ASSERT_TRUE(waitFor([this] { return switchOn("f-docs"); }));
  const auto enrolls = nas_.server().requests("POST", kFoldersPath);
  ASSERT_EQ(enrolls.size(), 1u);
  // The request names the directory by its file id and carries nothing else; the sync folder's own
  // id comes from the NAS.
  EXPECT_EQ(json::parse(enrolls[0].body), (json{{"folder_id", "f-docs"}}));

  // Off deletes the stored sync folder.
  const std::string id = graph_->sync().syncEnrollmentController().state().folders.value("f-docs").id.toStdString();
  tap(switchControl("f-docs"));
  ASSERT_TRUE(waitFor([this] { return !switchOn("f-docs"); }));
  // The DELETE uses the sync folder's id, not the directory's. It was read from the controller
  // before the tap, while the map still held the entry.
  EXPECT_EQ(nas_.server().requestCount("DELETE", kFoldersPath + "/" + id), 1);

  // A folder listed as disabled enrols again.
  tap(switchControl("f-beta"));
  ASSERT_TRUE(waitFor([this] { return switchOn("f-beta"); }));
  // One POST for f-docs and one for f-beta: switching a disabled folder on uses the same enrolment
  // request.
  EXPECT_EQ(posts(), 2);
  EXPECT_FALSE(notices().showing());

  // Overlapping toggles: the later answer first, then the held one; both stay.
  nas_.server().setFault("POST", kFoldersPath, fk::Fault{.hold = true, .times = 1});
  tap(switchControl("f-docs"));
  ASSERT_TRUE(waitFor([this] { return nas_.server().heldCount("POST", kFoldersPath) == 1; }));
  // f-beta is on at this point, so the tap sends a DELETE, which the held POST for f-docs does not
  // block.
  tap(switchControl("f-beta"));
  ASSERT_TRUE(waitFor([this] { return !switchOn("f-beta"); }));
  EXPECT_FALSE(switchOn("f-docs"));
  nas_.server().release("POST", kFoldersPath);
  ASSERT_TRUE(waitFor([this] { return switchOn("f-docs"); }));
  // The late answer must be added to the map as it is now. Written over the map from the time of
  // its tap, it would turn f-beta on again.
  EXPECT_FALSE(switchOn("f-beta"));
}

// A published map changes the switches in place: a list scrolled down stays where it is.
TEST_F(SyncPagesTest, PickerKeepsItsPlaceWhenTheMapChanges) {
  // Ids run from f-10 to f-39; two digits throughout make the order by name the same as the order
  // by number.
  for (int i = 0; i < 30; ++i) folder("f-" + std::to_string(10 + i), "Folder " + std::to_string(10 + i));
  openDrive(QStringLiteral("Home"));
  ASSERT_TRUE(load(kPickerBody));
  ASSERT_TRUE(waitFor([this] { return shown(QStringLiteral("selective-sync-list")); }));
  QQuickItem* list = item(QStringLiteral("selective-sync-list"));
  // The largest scroll offset: the content's height less the part in view.
  const qreal end = list->property("contentHeight").toReal() - list->height();
  // Without a real distance to scroll, the place check at the end would prove nothing.
  ASSERT_GT(end, 100);
  list->setProperty("contentY", end);
  settle();
  // A list may create its rows only near the view, so the last switch is awaited after the scroll.
  ASSERT_TRUE(waitFor([this] { return switchControl("f-39") != nullptr; }));
  tap(switchControl("f-39"));
  // Waits for the controller's map, then settles, so the offset is compared after the change has
  // reached the list.
  ASSERT_TRUE(waitFor([this] { return graph_->sync().syncEnrollmentController().isEnrolled(QStringLiteral("f-39")); }));
  settle();
  // Had the list been rebuilt for the new map, it would have gone back to the top.
  EXPECT_DOUBLE_EQ(list->property("contentY").toReal(), end);
  EXPECT_TRUE(switchOn("f-39"));
}

TEST_F(SyncPagesTest, PickerEnrolAnswerWithoutAnId) {
  folder("f-docs", "Documents");
  folder("f-music", "Music");
  openDrive(QStringLiteral("Home"));
  ASSERT_TRUE(load(kPickerBody));
  ASSERT_TRUE(waitFor([this] { return shown(QStringLiteral("selective-sync-list")); }));
  {
    std::lock_guard lock(sync().mutex);
    // The enrolment succeeds but its answer lacks the id, so the controller has to look the folder
    // up in the list.
    sync().enrollAnswersWithoutId = true;
  }
  // Found in the folder list afterwards: on.
  tap(switchControl("f-docs"));
  ASSERT_TRUE(waitFor([this] { return switchOn("f-docs"); }));
  // One read when the screen loaded and one to find the new folder's id.
  EXPECT_EQ(nas_.server().requestCount("GET", kFoldersPath), 2);
  // Not there either: the snack bar, and the switch stays off.
  {
    std::lock_guard lock(sync().mutex);
    // The list now leaves out newly enrolled folders, so the lookup after the next enrolment finds
    // nothing.
    sync().enrolledListed = false;
  }
  tap(switchControl("f-music"));
  ASSERT_TRUE(waitFor([this] { return notices().showing(); }));
  EXPECT_EQ(notices().message(), QStringLiteral("Folder was enrolled but could not be found afterwards"));
  EXPECT_FALSE(switchOn("f-music"));
}

TEST_F(SyncPagesTest, PickerFailureOtherThanTheNasReachesTheZone) {
  folder("f-docs", "Documents");
  openDrive(QStringLiteral("Home"));
  ASSERT_TRUE(load(kPickerBody));
  ASSERT_TRUE(waitFor([this] { return shown(QStringLiteral("selective-sync-list")); }));
  // Shared with the reporter, so the counter stays valid for as long as the reporter is held.
  auto escaped = std::make_shared<int>(0);
  setDetachedErrorReporter([escaped](const std::exception_ptr&) { ++*escaped; });
  // An answer of the wrong shape is no ApiException.
  nas_.server().setFault("POST", kFoldersPath, fk::Fault{.status = 201, .body = "[1, 2]", .times = 1});
  tap(switchControl("f-docs"));
  // The result is kept and the reporter reset before the checks, so the reporter does not stay in
  // place for later tests.
  const bool reached = waitFor([escaped] { return *escaped == 1; });
  setDetachedErrorReporter({});
  EXPECT_TRUE(reached);
  // No snack bar: a failure that is not an answer from the NAS goes to the reporter instead of
  // being shown as a refusal.
  EXPECT_FALSE(notices().showing());
  EXPECT_FALSE(switchOn("f-docs"));
}

TEST_F(SyncPagesTest, PickerEmptyAndErrorStates) {
  // The drive holds one file and no folder, and the picker counts folders only, so it is empty.
  file("x-notes", "notes.txt");
  openDrive(QString());
  QQuickItem* root = load(kPickerBody);
  ASSERT_TRUE(root);
  ASSERT_TRUE(waitFor([this] { return shown(QStringLiteral("selective-sync-empty")); }));
  // Without a label, the title drops both the separator and the name.
  EXPECT_EQ(text(QStringLiteral("selective-sync-title")), QStringLiteral("Sync folders"));
  EXPECT_EQ(emptyTitle(QStringLiteral("selective-sync-empty")), QStringLiteral("No folders here"));
  EXPECT_EQ(emptyMessage(QStringLiteral("selective-sync-empty")),
            QStringLiteral("Browse into a drive with folders to sync one."));
  shots(root, QStringLiteral("sync-picker-empty"), kSizes);

  // A failed first read of the map: the panel with the error's text, no retry.
  sync().refusals["folders"] = "PERMISSION_DENIED";
  // Makes the controller read the map again, now with the refusal in place, while the page stays
  // open.
  graph_->sync().syncEnrollmentController().reload();
  ASSERT_TRUE(waitFor([this] { return shown(QStringLiteral("selective-sync-error")); }));
  // The error panel takes the place of the empty one, so a failed read is not mistaken for a drive
  // without folders.
  EXPECT_FALSE(shown(QStringLiteral("selective-sync-empty")));
  EXPECT_EQ(emptyTitle(QStringLiteral("selective-sync-error")), QStringLiteral("Could not load sync enrollment"));
  EXPECT_NE(emptyMessage(QStringLiteral("selective-sync-error")), QString());
  shots(root, QStringLiteral("sync-picker-error"), kSizes);
}

// The conflicts screen over sync folder "sf-1" with a stored pair on a local folder.
class ConflictPagesTest : public SyncPagesTest {
protected:
  // Prepares both ends of one pairing before a screen is loaded: the directory and its enabled
  // sync folder on the NAS, and the local folder with its stored pair. The ids sf-1 and sync-root
  // link them.
  ConflictPagesTest() {
    fk::putEntry(nas_, {.id = "sync-root", .name = "Synced", .parentId = fk::kDefaultRootId, .isDir = true});
    {
      std::lock_guard lock(sync().mutex);
      sync().folders.push_back({"sf-1", "sync-root", true});
    }
    // The local folder must exist before a test writes a file into it.
    QDir().mkpath(localRoot());
    SyncPair pair;
    pair.id = QStringLiteral("pair-1");
    pair.syncFolderId = QStringLiteral("sf-1");
    pair.nasFolderId = QStringLiteral("sync-root");
    pair.localRoot = localRoot();
    FileSyncPairStore& store = graph_->sync().syncPairStore();
    test::runTask(store.put(pair));
    // The flush finishes the store's pending write, so the pair is in place before the screen is
    // loaded.
    test::runTask(store.flush());
  }
  QString localRoot() const { return dir_.path() + QStringLiteral("/Synced"); }
  // Puts a file into sync folder sf-1 with a given time; the dates on the cards come from these
  // times.
  std::string put(const std::string& path, const std::string& content, const std::string& mtime) {
    return fk::putSyncFile(nas_, "sf-1", path, content, mtime);
  }
  QQuickItem* screen() { return item(QStringLiteral("conflict-resolution-screen")); }
  // Counts the entries of the screen's property, so cards out of view are included. The screen
  // must exist; tests wait for loaded() first.
  int cardCount() { return screen()->property("cards").toList().size(); }
  // True for each status other than loading, a failure included, so the error test can use the
  // same wait.
  bool loaded() { return screen() && screen()->property("status").toString() != QLatin1String("loading"); }
};

TEST_F(ConflictPagesTest, CardsDecideLaterAndKeepThisVersion) {
  put("doc.txt", "the NAS's winner", "2024-05-01T12:00:00Z");
  put(kCopy, "mine", "2024-05-02T08:00:00Z");
  put("b/photo.jpg", std::string(2048, 'p'), "2024-06-10T09:00:00Z");
  // The copy is 3 * 1024 * 1024 bytes and shows as 3.0 MB; the photo itself has 2048 bytes and
  // shows as 2.0 KB.
  put("b/photo.larkspen-2024-06-11T100000Z.jpg", std::string(3 * 1024 * 1024, 'q'), "2024-06-11T10:00:00Z");
  QFile local(localRoot() + QStringLiteral("/doc.txt"));
  ASSERT_TRUE(local.open(QIODevice::WriteOnly));
  // The local file starts with the losing content, so its replacement by the NAS's version can be
  // seen later.
  local.write("mine");
  local.close();
  QQuickItem* root = load(kConflictsBody);
  ASSERT_TRUE(root);
  ASSERT_TRUE(waitFor([this] { return loaded(); }));
  EXPECT_EQ(text(QStringLiteral("conflicts-title")), QStringLiteral("Conflicts"));
  // Four files make two cards, since each copy is joined to the file it came from.
  ASSERT_EQ(cardCount(), 2);
  // b/photo.jpg comes before doc.txt, so card 0 is the photo and card 1 the document in the steps
  // below.
  EXPECT_EQ(text(QStringLiteral("conflict-path-0")), QStringLiteral("b/photo.jpg"));
  EXPECT_EQ(text(QStringLiteral("conflict-this-0")), QStringLiteral("This version: 2.0 KB, edited 2024-06-10"));
  EXPECT_EQ(text(QStringLiteral("conflict-other-0")),
            QStringLiteral("Other version (photo.larkspen-2024-06-11T100000Z.jpg): 3.0 MB, saved 2024-06-11"));
  QQuickItem* card0 = item(QStringLiteral("conflict-card-0"));
  QQuickItem* card1 = item(QStringLiteral("conflict-card-1"));
  EXPECT_EQ(card1->y() - card0->y(), card0->height() + 16);
  EXPECT_EQ(item(QStringLiteral("conflicts-list"))->x(), 16);

  // Decide later twice: two snack bars, one mark, nothing sent.
  const int before = notices().serial();
  tap(QStringLiteral("conflict-decide-later-1"));
  EXPECT_EQ(notices().message(), QStringLiteral("You can decide later -- this conflict will stay in the list."));
  notices().dismiss();
  tap(QStringLiteral("conflict-decide-later-1"));
  EXPECT_EQ(notices().serial(), before + 2);
  notices().dismiss();
  // Deciding later is a mark on the screen only; the NAS is not told.
  EXPECT_EQ(nas_.server().requestCount("POST", kResolvePath), 0);
  EXPECT_TRUE(shown(QStringLiteral("conflict-deferred-1")));
  EXPECT_FALSE(shown(QStringLiteral("conflict-deferred-0")));
  // A deferred card is dimmed but stays in the list, as the unchanged count confirms.
  EXPECT_DOUBLE_EQ(item(QStringLiteral("conflict-card-1"))->opacity(), 0.6);
  EXPECT_EQ(cardCount(), 2);

  // Busy while its resolution waits: its three buttons disabled, the other card's not.
  nas_.server().setFault("POST", kResolvePath, fk::Fault{.hold = true, .times = 1});
  tap(QStringLiteral("conflict-keep-mine-1"));
  ASSERT_TRUE(waitFor([this] { return nas_.server().heldCount("POST", kResolvePath) == 1; }));
  settle();
  // With the buttons disabled, a second choice for the same conflict cannot be sent before the
  // first is answered.
  for (const char* button : {"conflict-keep-mine-1", "conflict-keep-theirs-1", "conflict-decide-later-1"})
    EXPECT_FALSE(item(QString::fromLatin1(button))->isEnabled()) << button;
  EXPECT_TRUE(item(QStringLiteral("conflict-keep-mine-0"))->isEnabled());
  shots(root, QStringLiteral("sync-conflicts"), kSizes);

  nas_.server().release("POST", kResolvePath);
  // The card goes only after the NAS has answered.
  ASSERT_TRUE(waitFor([this] { return cardCount() == 1; }));
  EXPECT_EQ(text(QStringLiteral("conflict-path-0")), QStringLiteral("b/photo.jpg"));
  QFile after(localRoot() + QStringLiteral("/doc.txt"));
  ASSERT_TRUE(after.open(QIODevice::ReadOnly));
  // Keeping this version also updates the computer: the local file that held "mine" now has the
  // content from the NAS.
  EXPECT_EQ(after.readAll(), QByteArray("the NAS's winner"));
  const auto bodies = nas_.server().requests("POST", kResolvePath);
  ASSERT_EQ(bodies.size(), 1u);
  // Keeping this version is sent as the choice "current".
  EXPECT_EQ(json::parse(bodies[0].body).value("choice", ""), "current");
  EXPECT_FALSE(notices().showing());
}

// A mark changes its card in place: a list scrolled down stays where it is.
TEST_F(ConflictPagesTest, DecideLaterKeepsTheListsPlace) {
  // Twelve files with a copy each, f10 to f21, become cards 0 to 11.
  for (int i = 0; i < 12; ++i) {
    const std::string name = "f" + std::to_string(10 + i);
    put(name + ".txt", "winner", "2024-05-01T12:00:00Z");
    put(name + ".larkspen-2024-05-01T120000Z.txt", "mine", "2024-05-02T08:00:00Z");
  }
  ASSERT_TRUE(load(kConflictsBody));
  ASSERT_TRUE(waitFor([this] { return loaded(); }));
  ASSERT_EQ(cardCount(), 12);
  QQuickItem* list = item(QStringLiteral("conflicts-list"));
  const qreal end = list->property("contentHeight").toReal() - list->height();
  ASSERT_GT(end, 100);
  list->setProperty("contentY", end);
  settle();
  // The last card may be created only once the list has been scrolled to it.
  ASSERT_TRUE(waitFor([this] { return item(QStringLiteral("conflict-decide-later-11")) != nullptr; }));
  tap(QStringLiteral("conflict-decide-later-11"));
  ASSERT_TRUE(waitFor([this] { return notices().showing(); }));
  settle();
  // The offset is unchanged, so the mark did not rebuild the list.
  EXPECT_DOUBLE_EQ(list->property("contentY").toReal(), end);
  EXPECT_TRUE(shown(QStringLiteral("conflict-deferred-11")));
  notices().dismiss();

  // A resolved conflict leaves the list; the rest stays in view.
  tap(QStringLiteral("conflict-keep-mine-10"));
  ASSERT_TRUE(waitFor([this] { return cardCount() == 11; }));
  settle();
  // One card fewer makes the content shorter, so the offset may shrink a little. More than half
  // the old end still rules out a jump to the top.
  EXPECT_GT(list->property("contentY").toReal(), end / 2);
  // The former card 11 has moved up to index 10 and is still in view.
  EXPECT_TRUE(shown(QStringLiteral("conflict-card-10")));
}

TEST_F(ConflictPagesTest, UseTheOtherVersionFailuresKeepTheConflict) {
  put("doc.txt", "winner", "2024-05-01T12:00:00Z");
  put(kCopy, "mine", "2024-05-02T08:00:00Z");
  ASSERT_TRUE(load(kConflictsBody));
  ASSERT_TRUE(waitFor([this] { return loaded(); }));
  ASSERT_EQ(cardCount(), 1);
  // The copy deleted on the NAS since the list was read.
  fk::deleteSyncFile(nas_, "sf-1", kCopy);
  tap(QStringLiteral("conflict-keep-theirs-0"));
  ASSERT_TRUE(waitFor([this] { return notices().showing(); }));
  EXPECT_EQ(notices().message(), QStringLiteral("That file could not be found on the NAS anymore. Try refreshing."));
  EXPECT_EQ(cardCount(), 1);
  // The card is no longer busy after the failure, so the choice can be made again.
  EXPECT_TRUE(item(QStringLiteral("conflict-keep-theirs-0"))->isEnabled());
  notices().dismiss();

  // A stale-version refusal reloads the list (the copy is back) without a message.
  put(kCopy, "mine", "2024-05-02T08:00:00Z");
  sync().refusals["resolve"] = "CONFLICT_STALE_VERSION";
  // Counted before the tap, so the wait below sees only a read that the refusal caused.
  const int reads = nas_.server().requestCount("GET", "/api/v1/sync/folders/sf-1/index");
  tap(QStringLiteral("conflict-keep-theirs-0"));
  ASSERT_TRUE(waitFor([&] { return nas_.server().requestCount("GET", "/api/v1/sync/folders/sf-1/index") > reads; }));
  // The new index request may still be under way when it is counted, so the end of loading is
  // awaited as well.
  ASSERT_TRUE(waitFor([this] { return loaded(); }));
  // Gives an unwanted notice time to appear before its absence is checked.
  for (int i = 0; i < 5; ++i) settle();
  EXPECT_EQ(cardCount(), 1);
  EXPECT_FALSE(notices().showing());
  // One POST over both attempts: the missing copy ended the first before it sent a resolution, and
  // the refused one was not repeated by itself.
  EXPECT_EQ(nas_.server().requestCount("POST", kResolvePath), 1);
}

TEST_F(ConflictPagesTest, EmptyAndFailedStates) {
  QQuickItem* root = load(kConflictsBody);
  ASSERT_TRUE(root);
  // No file was put into the sync folder, so the index is empty and the screen ends loading
  // without cards.
  ASSERT_TRUE(waitFor([this] { return loaded(); }));
  EXPECT_TRUE(shown(QStringLiteral("conflicts-empty")));
  EXPECT_EQ(emptyTitle(QStringLiteral("conflicts-empty")), QStringLiteral("No conflicts"));
  EXPECT_EQ(emptyMessage(QStringLiteral("conflicts-empty")), QStringLiteral("Everything in this folder is in sync."));
  shots(root, QStringLiteral("sync-conflicts-empty"), kSizes);

  sync().refusals["index"] = "PERMISSION_DENIED";
  // A second load makes a new screen, whose first index read meets the refusal.
  root = load(kConflictsBody);
  ASSERT_TRUE(root);
  ASSERT_TRUE(waitFor([this] { return loaded(); }));
  EXPECT_TRUE(shown(QStringLiteral("conflicts-error")));
  EXPECT_EQ(emptyTitle(QStringLiteral("conflicts-error")), QStringLiteral("Could not load conflicts"));
  // The screen shows a general text here and not the refusal's code.
  EXPECT_EQ(emptyMessage(QStringLiteral("conflicts-error")), QStringLiteral("Something went wrong. Please try again."));
  shots(root, QStringLiteral("sync-conflicts-failed"), kSizes);
}

}  // namespace
}  // namespace lk
