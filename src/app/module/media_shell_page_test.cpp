// The media screen through LarkspenApp, offscreen, against the fake NAS as the active
// NAS (and a second NAS of the account reached through its session): the section
// switch and its store, the show-all switch per section, the Collections cards, the
// folder rows' shared lists, the gate's skeleton and offline card, the NAS tabs, the
// recovery of the chosen NAS's session, opening from the timeline, the desktop and
// tablet layouts; and the Favourites and folder screens on their routes. With
// screenshots.

#include <gtest/gtest.h>

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QQuickItem>
#include <QQuickStyle>
#include <QTest>
#include <QVariantMap>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app_graph.h"
#include "app/router/app_routes.h"
#include "app/router/router.h"
#include "app/router/router_sources.h"
#include "core/account/account_card_notifier.h"
#include "core/network/connection_manager.h"
#include "core/theme/quick/auth_image_item.h"
#include "core/theme/quick/kit_services.h"
#include "core/utils/controller_family.h"
#include "fakes/fake_nas.h"
#include "fakes/file_api_routes.h"
#include "fakes/file_routes.h"
#include "features/media/albums/media_albums.h"
#include "features/media/favourites/favourites_controller.h"
#include "features/media/folder/folder_media_controller.h"
#include "features/media/gallery/gallery_controller.h"
#include "features/media/gallery/media_folders.h"
#include "features/media/media_library.h"
#include "features/shell/card_picture_test_fake.h"
#include "features/viewer/viewer_scope.h"
#include "module/kit_wiring.h"
#include "module/media_page_test_fixture.h"

namespace lk {
namespace {

namespace fk = lk::fakes;

// These ids do double duty: the account card lists the devices under them, and the NAS tabs carry
// them at the end of their object names ("nas-tab-" plus the id). The two must therefore stay
// different, or a tab could no longer be told from the other.
const QString kHome = QStringLiteral("nas-home-1");
const QString kOffice = QStringLiteral("nas-office");
// The folder lists of every class go to this one path and differ only in their query, so a count
// for one section has to look at each request's type, while a fault set on the path hits all the
// lists.
const std::string kFolders = "/api/v1/media/folders";

// The page puts a stub in place of the router, so a push is recorded instead of followed. The
// stub's push assigns a new array because an in-place change would not raise the property's change
// signal, and it drops the extra argument. Expected locations in the tests follow these path
// functions: mediaVideoPath("m3") gives "/media/video/m3".
constexpr char kPage[] = R"(
import QtQuick
import Larkspen
import Larkspen.Theme
import Larkspen.Media.Shell
Item {
    id: holder
    anchors.fill: parent
    QtObject {
        id: stub
        objectName: "stubRouter"
        property var pushed: []
        property var rootStack: []
        function push(location, extra) { pushed = pushed.concat([location]) }
        function mediaViewerPath(id) { return "/media/viewer/" + id }
        function mediaVideoPath(id) { return "/media/video/" + id }
        function mediaAudioPath(id) { return "/media/audio/" + id }
        function mediaFolderPath(id) { return "/media/folders/" + id }
        function albumDetailPath(id) { return "/media/albums/" + id }
    }
    MediaShellScreen {
        objectName: "shell"
        anchors.fill: parent
        router: stub
    }
}
)";

// Two rows of the Videos folders and one of every class, shown while rowsShown.
constexpr char kRowsPage[] = R"(
import QtQuick
import Larkspen
import Larkspen.Theme
import Larkspen.Media.Gallery
import Larkspen.Media.Shell
Item {
    id: holder
    anchors.fill: parent
    property bool rowsShown: true
    Loader {
        active: holder.rowsShown
        width: parent.width
        sourceComponent: Column {
            width: holder.width
            MediaFoldersWatch { id: videosA; mediaClass: "videos" }
            MediaFoldersWatch { id: videosB; mediaClass: "videos" }
            MediaFoldersWatch { id: every; mediaClass: "" }
            MediaFoldersRow { objectName: "row-videos-a"; width: parent.width; folders: videosA.folders }
            MediaFoldersRow { objectName: "row-videos-b"; width: parent.width; folders: videosB.folders }
            MediaFoldersRow { objectName: "row-all"; width: parent.width; folders: every.folders }
        }
    }
}
)";

// The router's view over a router of the test's (the app's rules, signed in).
constexpr char kRoutedPage[] = R"(
import QtQuick
import Larkspen
RouterView {
    anchors.fill: parent
}
)";

// Host and port are taken from the running fake, since the port is known only then; the card's LAN
// route thus leads to a server in this process.
CardNasEntry cardEntry(fk::FakeNas& nas, const QString& id, const QString& name) {
  CardNasEntry entry;
  entry.deviceId = id;
  entry.name = name;
  entry.role = QStringLiteral("owner");
  entry.lan.ips = {QString::fromStdString(nas.server().host())};
  entry.lan.port = nas.port();
  return entry;
}

// The media screen's page on the fixture, with the stand-in router's pushes.
class MediaShellPage : public test::MediaPageTest {
protected:
  // The page is built over the same app graph each time, so the chosen section and other graph
  // state carry over from one load to the next, while a new stub router starts without pushes. On
  // failure the expectation reports the engine's error and the null return lets the caller's
  // ASSERT_TRUE end the test.
  QQuickItem* load(const char* page = kPage, int width = 1280, int height = 800) {
    // The page before goes first: left to the collector, it would be torn down in the
    // middle of this one.
    delete root_;
    // Cleared before the events run, so nothing reached from them can meet the deleted page
    // through this pointer, and it stays null if the load below fails.
    root_ = nullptr;
    test::drainEvents();
    root_ = qobject_cast<QQuickItem*>(harness_.loadKit(page, width, height));
    EXPECT_TRUE(root_) << harness_.lastError().toStdString();
    return root_;
  }
  // Clicks the middle of a visible item and lets the page react before returning, so the caller
  // can check the result directly. An ASSERT in a helper leaves only the helper: after a missing
  // target the test itself goes on, and its next expectations fail too.
  void tap(const QString& name) {
    QQuickItem* target = visibleItem(name);
    ASSERT_TRUE(target && target->isVisible()) << name.toStdString();
    harness_.click(harness_.at(target, target->width() / 2, target->height() / 2));
    settle();
  }
  // The section names here are those the shell reports in its section property: photos, videos,
  // audio and collections.
  void choose(const char* section) { tap(QStringLiteral("segment-") + QString::fromLatin1(section)); }
  // All pushes since the page was loaded, in order, not just the newest one. It needs a page built
  // from kPage, because the rows page and the routed page have no object called stubRouter.
  QStringList pushed() const {
    return harness_.findObject(QStringLiteral("stubRouter"))->property("pushed").toStringList();
  }
  QString section() const { return harness_.findObject(QStringLiteral("shell"))->property("section").toString(); }
  // Folder-list requests of the NAS with that type (none: without one).
  static int folderRequests(fk::FakeNas& nas, const std::optional<std::string>& type) {
    int count = 0;
    // An optional without a value equals only another one without a value, so passing nullopt
    // counts just the requests that carry no type at all. The counts for "video" and for nullopt
    // never overlap.
    for (const fk::HttpRequest& request : nas.server().requests("GET", kFolders))
      if (request.queryValue("type") == type) ++count;
    return count;
  }
  // A lookup that does not watch the list, so asking here does not keep it alive: the result is
  // null once no row shows that class. An invalidation can put another controller in its place,
  // which is why callers look it up again instead of keeping the pointer.
  MediaFoldersController* folders(std::optional<MediaClass> mediaClass) {
    return graph_->media().mediaFolders().find(mediaClass);
  }
  // Settled means that a list exists and is not loading, not that it succeeded. A test that cares
  // about failure has to ask failed() itself.
  bool foldersSettled(std::optional<MediaClass> mediaClass) {
    MediaFoldersController* list = folders(mediaClass);
    return list && !list->isLoading();
  }
  // Returns the controller behind a row for comparison by identity. A missing row gives null, and
  // so does folders() for a missing list, so the comparisons come after foldersSettled() has seen
  // a list; otherwise two nulls would pass as equal.
  QObject* rowList(const QString& row) const {
    QQuickItem* found = item(row);
    return found ? found->property("folders").value<QObject*>() : nullptr;
  }
};

// One NAS, the active one: photos and videos, half of them in folder f1.
class MediaShellPageTest : public MediaShellPage {
protected:
  // The file routes are added to the media routes because the two visible videos also need a file
  // entry, as opening one leads to a viewer scope made of files.
  void SetUp() override {
    startOnHomeNas([](fk::FakeNas& nas) { fk::installFileApiRoutes(nas); });
    for (const char* id : {"m3", "m7"}) {
      fk::FakeEntry e;
      e.id = id;
      // The pointer step skips the leading letter: "m3" gives "photo-3.mp4", the same name the
      // media item m3 gets in the loop below.
      e.name = std::string("photo-") + (id + 1) + ".mp4";
      e.mimeType = "video/mp4";
      fk::putEntry(*nas_, e);
    }
    // Every fourth item is a video: 3, 7 and 11. Item 11 is hidden, so two videos show by default
    // and all twelve items only with the show-all switch. The items name folder f1, but the folder
    // itself is not created here; tests that need its row add it, and the Collections test relies
    // on its absence in the first round.
    for (int i = 0; i < 12; ++i)
      fk::putMediaItem(*nas_, {.id = "m" + std::to_string(i),
                               .name = "photo-" + std::to_string(i) + (i % 4 == 3 ? ".mp4" : ".jpg"),
                               .mimeType = i % 4 == 3 ? "video/mp4" : "image/jpeg",
                               .folderId = i % 2 == 0 ? "f1" : "",
                               .hidden = i == 11});
  }
};

TEST_F(MediaShellPageTest, PhotosShowsTheTimelineAndOpensThroughTheViewerScopeAndTheRouter) {
  ASSERT_TRUE(load());
  GalleryController& gallery = graph_->media().galleryController();
  // Data in the controller is not enough: the tile has to exist as an item too, since the clicks
  // below need its place in the scene.
  ASSERT_TRUE(until([&] { return gallery.holdsData() && item(QStringLiteral("media-tile-m1")); }));
  EXPECT_EQ(section(), QStringLiteral("photos"));
  // One NAS: no tabs.
  EXPECT_FALSE(shown(QStringLiteral("nasTabStrip")));
  EXPECT_TRUE(shown(QStringLiteral("media-include-all")));
  QQuickItem* tile = item(QStringLiteral("media-tile-m3"));
  ASSERT_TRUE(tile);
  harness_.click(harness_.at(tile, 20, 20));
  // The tile is a video, so the location comes from the video path and not from the photo
  // viewer's. The whole list is compared, which also rules out a second push from the same click.
  ASSERT_EQ(pushed(), QStringList{QStringLiteral("/media/video/m3")});
  // The location carries only the id; the neighbours to page through travel in the viewer scope,
  // which must be in place once the push has happened.
  const auto& scope = graph_->open().viewerScope().scope();
  ASSERT_TRUE(scope);
  EXPECT_EQ(scope->files.size(), 2);  // the videos shown: m3, m7 (m11 is hidden)
  // The index has to point at the tapped file within the scope's own list, so the check goes
  // through the index instead of assuming an order of m3 and m7.
  EXPECT_EQ(scope->files[scope->index].id, QStringLiteral("m3"));
  // The active NAS is expressed as no id at all; an id here would mean another NAS of the account.
  EXPECT_FALSE(scope->nasId.has_value());
  test::pageShots(harness_, root_, QStringLiteral("media-shell-photos"), [&] { until([] { return true; }); });
}

// A long press (a right click on the desktop) on a timeline tile shows that photo's
// EXIF sheet; on a motion photo it plays the companion video instead.
TEST_F(MediaShellPageTest, ALongPressOnATimelineTileShowsItsExifOrPlaysTheMotionVideo) {
  fk::putMediaItem(*nas_, {.id = "x1", .name = "lake.jpg", .capturedAt = "2024-03-07T09:30:00Z"});
  // The companion is m3, a video that the fixture already has, so the later push can be told from
  // one that opens the photo itself under mp1.
  fk::putMediaItem(*nas_, {.id = "mp1", .name = "motion.jpg", .motionFileId = "m3"});
  ASSERT_TRUE(load());
  GalleryController& gallery = graph_->media().galleryController();
  ASSERT_TRUE(until([&] { return gallery.holdsData() && item(QStringLiteral("media-tile-x1")); }));
  const auto rightClick = [&](const char* id) {
    QQuickItem* tile = item(QStringLiteral("media-tile-") + QLatin1String(id));
    ASSERT_TRUE(tile) << id;
    QTest::mouseClick(harness_.window(), Qt::RightButton, Qt::NoModifier, harness_.at(tile, 20, 20).toPoint());
    settle();
  };
  rightClick("x1");
  ASSERT_TRUE(until([&] { return shown(QStringLiteral("exif-detail-list")); }));
  EXPECT_TRUE(pushed().isEmpty()) << "nothing opens behind the sheet";
  test::pageShots(harness_, root_, QStringLiteral("media-shell-exif"), [&] { until([] { return true; }); });
  // The sheet has to be gone before the second right click: left open it would still lie over the
  // tiles, and the later check that no EXIF list is shown would see the old one.
  QTest::keyClick(harness_.window(), Qt::Key_Escape);
  ASSERT_TRUE(until([&] { return !shown(QStringLiteral("exif-detail-list")); }));

  rightClick("mp1");
  // The full list again: one entry means the press on x1 added nothing, and its id is the
  // companion's, not mp1.
  EXPECT_EQ(pushed(), QStringList{QStringLiteral("/media/video/m3")});
  EXPECT_FALSE(shown(QStringLiteral("exif-detail-list")));
  // The empty state is checked beside the list, because a sheet opened for a photo without EXIF
  // could show that instead and slip past the first check.
  EXPECT_FALSE(shown(QStringLiteral("exif-empty-state")));
}

TEST_F(MediaShellPageTest, ShowAllFollowsEachSectionsOwnListAndCollectionsHasNone) {
  ASSERT_TRUE(load());
  GalleryController& gallery = graph_->media().galleryController();
  ASSERT_TRUE(until([&] { return gallery.holdsData(); }));
  QQuickItem* toggle = item(QStringLiteral("media-include-all"));
  ASSERT_TRUE(toggle);
  EXPECT_FALSE(toggle->property("checked").toBool());
  harness_.click(harness_.at(toggle, toggle->width() / 2, toggle->height() / 2));
  // The flag alone is not enough, as the count below would still be that of the earlier list while
  // the new one loads. With it loaded, the hidden m11 raises the count to 12.
  ASSERT_TRUE(until([&] { return gallery.includeAll() && !gallery.isLoading(); }));
  EXPECT_EQ(gallery.itemCount(), 12);
  EXPECT_TRUE(toggle->property("checked").toBool());

  choose("videos");
  EXPECT_EQ(section(), QStringLiteral("videos"));
  MediaController& media = graph_->media().mediaLibrary().mediaController();
  ASSERT_TRUE(
      until([&] { return media.data() && media.data()->mediaClass == MediaClass::videos && !media.isLoading(); }));
  EXPECT_TRUE(shown(QStringLiteral("media-grid")));
  // The section's folder row follows it: the photos list goes with the last Photos row.
  EXPECT_TRUE(until([&] { return !folders(MediaClass::photos) && foldersSettled(MediaClass::videos); }));
  // Looked up anew, since the item held from the Photos section need not be the one that is on the
  // page after the switch.
  toggle = item(QStringLiteral("media-include-all"));
  ASSERT_TRUE(toggle);
  // The media tab's flag, not the timeline's.
  EXPECT_FALSE(toggle->property("checked").toBool());
  test::pageShots(harness_, root_, QStringLiteral("media-shell-videos"), [&] { until([] { return true; }); });
  // The Videos folders follow the media tab's flag.
  auto shownAll = [&] {
    // Only requests with both the video type and include_all set to true count. The list fetched
    // on entering Videos therefore leaves this at 0, and the tap must add exactly one, whichever
    // other folder requests were made.
    int count = 0;
    for (const fk::HttpRequest& request : nas_->server().requests("GET", kFolders))
      if (request.queryValue("type") == "video" && request.queryValue("include_all") == "true") ++count;
    return count;
  };
  EXPECT_EQ(shownAll(), 0);
  tap(QStringLiteral("media-include-all"));
  ASSERT_TRUE(until([&] { return media.data() && media.data()->includeAll && foldersSettled(MediaClass::videos); }));
  EXPECT_EQ(shownAll(), 1);

  choose("collections");
  EXPECT_FALSE(shown(QStringLiteral("media-include-all")));
  // Going through the sections and hiding the switch must not reset the timeline's own flag, set
  // at the start of the test.
  EXPECT_TRUE(gallery.includeAll());
}

TEST_F(MediaShellPageTest, CollectionsShowsItsCardsAndTheFoldersCardOnlyWithFolders) {
  // The round without a folder has to come first: the folder is put on the same fake NAS and is
  // not taken away again.
  for (const bool withFolder : {false, true}) {
    SCOPED_TRACE(withFolder);
    if (withFolder) fk::putMediaFolder(*nas_, {.id = "f1", .name = "Trips", .path = "/trips"});
    ASSERT_TRUE(load());
    choose("collections");
    ASSERT_TRUE(until([&] { return shown(QStringLiteral("collections-screen")); }));
    // Each showing of the Collections body watches its list anew.
    graph_->media().invalidateMediaFolders();
    EXPECT_TRUE(shown(QStringLiteral("collections-favourites")));
    EXPECT_TRUE(shown(QStringLiteral("collections-albums")));
    // Waiting for the list to settle gives the absence a meaning: in the first round no folder row
    // is there while the list is still loading either, so the next condition would hold too early.
    ASSERT_TRUE(until([&] { return foldersSettled(std::nullopt); }));
    ASSERT_TRUE(until([&] { return withFolder == shown(QStringLiteral("media-folder-f1")); }));
    EXPECT_EQ(shown(QStringLiteral("collections-folders")), withFolder);
    if (withFolder) {
      tap(QStringLiteral("collections-favourites-tile"));
      tap(QStringLiteral("collections-albums-all"));
      tap(QStringLiteral("media-folder-f1"));
      // One page took all three taps, so the order of the locations follows the order of the taps,
      // and none of them replaced the Collections page, as the stub only records.
      EXPECT_EQ(pushed(), (QStringList{QStringLiteral("/media/favourites"), QStringLiteral("/media/albums"),
                                       QStringLiteral("/media/folders/f1")}));
      test::pageShots(harness_, root_, QStringLiteral("media-shell-collections"), [&] { until([] { return true; }); });
    }
    // The section outlives the screen.
    ASSERT_TRUE(load());
    EXPECT_EQ(section(), QStringLiteral("collections"));
    // Back to Photos, so the next round's choice of Collections is a real change of section and
    // not a tap on the one already chosen.
    choose("photos");
  }
}

TEST_F(MediaShellPageTest, TheFoldersCardShowsASkeletonWhileHeldAndIsLeftOutWhenFailed) {
  fk::putMediaFolder(*nas_, {.id = "f1", .name = "Trips", .path = "/trips"});
  ASSERT_TRUE(load());
  choose("collections");
  ASSERT_TRUE(until([&] { return foldersSettled(std::nullopt) && shown(QStringLiteral("media-folder-f1")); }));

  // The hold is set before the invalidation, so the new request is caught and the list stays in
  // its loading state for as long as the checks need.
  nas_->server().setFault("GET", kFolders, fk::Fault{.hold = true});
  graph_->media().invalidateMediaFolders();
  ASSERT_TRUE(until([&] { return nas_->server().heldCount("GET", kFolders) == 1; }));
  // The card stays up while the list loads, but with the skeleton in place of the old row: a
  // folder that was shown a moment ago must not remain as if it were current.
  EXPECT_TRUE(shown(QStringLiteral("collections-folders")));
  EXPECT_TRUE(shown(QStringLiteral("media-folders-skeleton")));
  EXPECT_FALSE(shown(QStringLiteral("media-folder-f1")));

  // The fault is replaced before the held request is let go, and the second invalidation then
  // starts a request that meets the 403. The list is asked for failed(), since a merely settled
  // one could still hold folders.
  nas_->server().setFault(
      "GET", kFolders,
      fk::Fault{.status = 403, .body = R"({"error_code":"AUTH_FORBIDDEN","message":"No","request_id":"r"})"});
  nas_->server().release("GET", kFolders);
  graph_->media().invalidateMediaFolders();
  ASSERT_TRUE(until([&] { return folders(std::nullopt) && folders(std::nullopt)->failed(); }));
  EXPECT_FALSE(shown(QStringLiteral("collections-folders")));
  EXPECT_TRUE(shown(QStringLiteral("collections-favourites")));
  // A failed folder list takes only its own card away; the Favourites and Albums cards do not
  // depend on it.
  EXPECT_TRUE(shown(QStringLiteral("collections-albums")));
}

// The folder rows of one class share one list (one request), the list goes with the
// last row that shows it, and an invalidation fetches every live list again.
TEST_F(MediaShellPageTest, FolderRowsOfOneClassShareOneListThatGoesWithTheLastRow) {
  fk::putMediaFolder(*nas_, {.id = "f1", .name = "Trips", .path = "/trips"});
  ASSERT_TRUE(load(kRowsPage));
  ASSERT_TRUE(until([&] { return foldersSettled(MediaClass::videos) && foldersSettled(std::nullopt); }));
  EXPECT_EQ(folderRequests(*nas_, "video"), 1);
  EXPECT_EQ(folderRequests(*nas_, std::nullopt), 1);
  // Three rows but two lists: the two Videos rows share one, and the row without a class has its
  // own, requested without a type.
  EXPECT_EQ(graph_->media().mediaFolders().size(), 2);
  EXPECT_EQ(rowList(QStringLiteral("row-videos-a")), folders(MediaClass::videos));
  EXPECT_EQ(rowList(QStringLiteral("row-videos-b")), folders(MediaClass::videos));
  EXPECT_EQ(rowList(QStringLiteral("row-all")), folders(std::nullopt));
  EXPECT_TRUE(shown(QStringLiteral("media-folder-f1")));

  graph_->media().invalidateMediaFolders();
  ASSERT_TRUE(until([&] { return foldersSettled(MediaClass::videos) && foldersSettled(std::nullopt); }));
  // One more request per list, not per row: Videos has two rows and still goes from 1 to 2.
  EXPECT_EQ(folderRequests(*nas_, "video"), 2);
  EXPECT_EQ(folderRequests(*nas_, std::nullopt), 2);
  // The rows follow the new lists.
  EXPECT_EQ(rowList(QStringLiteral("row-videos-a")), folders(MediaClass::videos));
  EXPECT_EQ(rowList(QStringLiteral("row-all")), folders(std::nullopt));

  // Turning the Loader off destroys the watches with the rows. The wait for an empty family
  // matters: were the rows shown again sooner, they could take up the old lists, and the third
  // request expected below would not come.
  root_->setProperty("rowsShown", false);
  ASSERT_TRUE(until([&] { return graph_->media().mediaFolders().size() == 0; }));
  root_->setProperty("rowsShown", true);
  ASSERT_TRUE(until([&] { return foldersSettled(MediaClass::videos) && foldersSettled(std::nullopt); }));
  EXPECT_EQ(folderRequests(*nas_, "video"), 3);
  EXPECT_EQ(folderRequests(*nas_, std::nullopt), 3);
}

TEST_F(MediaShellPageTest, DesktopAndTabletLayoutsSplitAt1024) {
  // The two widths lie on either side of the limit: 1024 already counts as desktop, 1023 is the
  // widest tablet page. The page is loaded afresh for each, so each round starts with an empty
  // push list.
  for (const auto& [width, desktop] : {std::pair{1024, true}, std::pair{1023, false}}) {
    SCOPED_TRACE(width);
    ASSERT_TRUE(load(kPage, width, 700));
    until([] { return true; });
    EXPECT_EQ(shown(QStringLiteral("media-title-bar")), !desktop);
    EXPECT_EQ(shown(QStringLiteral("media-row-actions")), desktop);
    // The Albums shortcut has the same object name in both layouts, so the one tap proves that the
    // action is within reach in each of them.
    tap(QStringLiteral("media-action-albums"));
    EXPECT_EQ(pushed(), QStringList{QStringLiteral("/media/albums")});
  }
}

// The section switch stays readable however narrow the page: it never shrinks below
// 85 % (at 400 it shrank to half, about 7-point text), and never under the "Show all
// media" controls, which go on a line of their own when there is no room.
TEST_F(MediaShellPageTest, TheSectionsStayReadableBesideOrAboveTheShowAllSwitch) {
  // Loaded once and then resized, so the test also covers the move from the wide arrangement to
  // the narrow one on a live page.
  ASSERT_TRUE(load(kPage, 1048, 700));
  for (const auto& [width, stacked] : {std::pair{1048, false}, std::pair{400, true}}) {
    SCOPED_TRACE(width);
    harness_.window()->resize(width, 700);
    // The window's resize is not relied on to carry over to the root item, so the page is given
    // the same size itself.
    root_->setSize(QSizeF(width, 700));
    until([] { return true; });
    QQuickItem* sections = item(QStringLiteral("media-sections"));
    QQuickItem* include = item(QStringLiteral("media-include-all"));
    ASSERT_TRUE(sections && include);
    EXPECT_GE(sections->scale(), 0.85);
    // Both boxes are mapped to the scene, which applies the items' scale; the comparison is thus
    // between the areas as drawn, not the unscaled sizes. The same coordinates make the check
    // against the page width valid.
    const QRectF switchBox = include->mapRectToScene(QRectF(0, 0, include->width(), include->height()));
    const QRectF sectionsBox = sections->mapRectToScene(QRectF(0, 0, sections->width(), sections->height()));
    EXPECT_FALSE(switchBox.intersects(sectionsBox));
    EXPECT_LE(switchBox.right(), width);
    // Stacked means that the top of the switch lies below the bottom of the sections. At 1048 this
    // must be false and at 400 true, so a layout that always stacks fails as well as one that
    // never does.
    EXPECT_EQ(switchBox.top() > sectionsBox.bottom(), stacked)
        << "sections " << sectionsBox.width() << " at scale " << sections->scale() << ", switch at "
        << switchBox.left();
    if (stacked)
      test::pageShots(harness_, root_, QStringLiteral("media-shell-narrow"), [&] { until([] { return true; }); });
  }
}

// Every Tab stop of the page (sections, shortcuts, the switch, the hearts) shows the
// focus ring, in both themes.
// With the application's style (each test runs in a process of its own, and the style
// must be set before the first page loads the controls).
class MediaShellStyledPageTest : public MediaShellPageTest {
protected:
  // A static member hides the one of the base instead of overriding it, and gtest calls only the
  // one found in this class, so the base's setup is called here by hand, before the style is set.
  static void SetUpTestSuite() {
    MediaShellPageTest::SetUpTestSuite();
    QQuickStyle::setStyle(QStringLiteral("Larkspen.Style"));
  }
};

TEST_F(MediaShellStyledPageTest, EveryTabStopShowsTheFocusRingInBothThemes) {
  ASSERT_TRUE(load());
  // The hearts are among the stops to be checked, so the walk must not begin before a tile with
  // one exists.
  ASSERT_TRUE(until([&] { return item(QStringLiteral("media-tile-favourite")) != nullptr; }));
  // An item gets the active focus, and with it the ring, only in a window that is active.
  harness_.window()->requestActivate();
  for (const int mode : {1, 2}) {
    SCOPED_TRACE(mode);
    harness_.setThemeMode(mode);
    settle();
    const std::vector<test::FocusStop> stops = test::tabStops(harness_.window());
    // The lower bound keeps the loop below honest: a walk that found no stops would otherwise pass
    // without checking a single ring.
    EXPECT_GE(stops.size(), 8u);
    for (const test::FocusStop& stop : stops) EXPECT_TRUE(stop.ringShown) << stop.name.toStdString();
    // Back to the last stop, a tile's heart over its photo.
    QTest::keyClick(harness_.window(), Qt::Key_Tab, Qt::ShiftModifier);
    settle();
    // An empty result means that no screenshot was written, so saving is part of the check.
    EXPECT_FALSE(
        harness_.saveScreenshot(QStringLiteral("media-shell-focus-%1").arg(mode == 1 ? "light" : "dark")).isEmpty());
  }
}

// No NAS answers: the active NAS's profile points at a closed port.
class MediaShellOfflinePageTest : public MediaShellPage {
protected:
  // Virtual time moves on whenever nothing is due now (the probes give up), whether or
  // not the event loop has gone idle in between.
  void configure(const ConnectionProfile& profile) {
    // The task is started and then watched instead of awaited. Each round runs what is due and
    // then jumps to the next pending timer, so timeouts pass without real waiting; 200 rounds are
    // the limit, after which a task that never ends becomes a failed assertion instead of a hang.
    test::Started<void> started(graph_->connectionManager().configure(profile));
    for (int i = 0; i < 200 && !started.done(); ++i) {
      test::drainEvents();
      if (timers_->pendingCount() > 0) timers_->advanceToNext();
    }
    ASSERT_TRUE(started.done());
  }
};

TEST_F(MediaShellOfflinePageTest, AnOfflinePrimaryShowsItsCardNamedAfterTheDeviceOrNas) {
  provide(overrides());
  // The second pair has an empty device name, for which the card has to fall back to "NAS".
  for (const auto& [deviceName, shownName] : {std::pair{"Basement", "Basement"}, std::pair{"", "NAS"}}) {
    SCOPED_TRACE(deviceName);
    ConnectionProfile profile;
    profile.deviceId = QStringLiteral("nas-basement");
    profile.deviceName = QString::fromLatin1(deviceName);
    profile.lan.ips = {QStringLiteral("127.0.0.1")};
    profile.lan.port = fk::closedLoopbackPort();
    configure(profile);
    ASSERT_TRUE(load());
    // Collections comes last on purpose: the two expectations after the loop look at the section
    // left open, where the offline list stands in place of the usual cards.
    for (const char* each : {"photos", "collections"}) {
      SCOPED_TRACE(each);
      choose(each);
      ASSERT_TRUE(until([&] { return shown(QStringLiteral("media-offline-card")); }));
      EXPECT_EQ(visibleItem(QStringLiteral("media-offline-card"))->property("name").toString(),
                QString::fromLatin1(shownName));
    }
    EXPECT_TRUE(shown(QStringLiteral("collections-offline-list")));
    EXPECT_FALSE(shown(QStringLiteral("collections-screen")));
  }
}

// Two NAS devices on the account: the home NAS (active, on the LAN) and the office NAS
// reached through a data-plane session.
class MediaShellTwoNasPageTest : public MediaShellPage {
protected:
  void SetUp() override {
    fk::FakeNas::Options options;
    // The second fake gets a loopback address of its own, so the two devices differ by host and
    // not just by port.
    options.host = "127.0.53.3";
    options.deviceId = kOffice.toStdString();
    options.name = "Office";
    office_ = std::make_unique<fk::FakeNas>(options);
    fk::installMediaRoutes(*office_);
    fk::installDataPlaneRoutes(*office_);
    AppGraph::Overrides withCard = overrides();
    // The card names both fakes with their actual hosts and ports and marks the home NAS as
    // active, which makes the office the one reached through a session.
    withCard.accountCardStore = std::make_shared<test::ReadOnlyCardStore>([this] {
      AccountCard card;
      card.nases = {cardEntry(*nas_, kHome, QStringLiteral("Home")),
                    cardEntry(*office_, kOffice, QStringLiteral("Office"))};
      card.activeDeviceId = kHome;
      return card;
    });
    startOnHomeNas(std::move(withCard));
    test::signInOwner(*graph_, *office_, *timers_);
    // The card is built last, when both servers are up and the owner is signed in on the office
    // NAS. Virtual time drives the task, so its timers need no real waiting.
    test::runTaskVirtual(graph_->accountCard().build(), *timers_, 300);
  }
  void TearDown() override {
    // Faults go before the release: with the hold still set, requests that follow the released
    // ones could be caught again.
    office_->server().clearFaults();
    office_->server().release("*", "*");
    test::drainEvents();
  }
  // A snapshot, not a live view: callers that wait have to ask again on each turn.
  MediaNasRetry::Session office() { return graph_->media().mediaLibrary().sessions().session(kOffice); }
  bool officeOk() {
    const MediaNasRetry::Session session = office();
    return !session.loading && session.hasResult && session.ok;
  }
  bool officeFailed() {
    const MediaNasRetry::Session session = office();
    // There are two ways to fail: the attempt itself failed, or it ended with a result that is not
    // ok. A session that has neither failed nor brought a result counts as neither ok nor failed.
    return !session.loading && !session.ok && (session.failed || session.hasResult);
  }
  // Asks for a new session, as the retry wrapper does, until pred holds (a route
  // that changed is taken only once it was seen a few times).
  bool renewUntil(const std::function<bool()>& pred) {
    // Each turn waits for the session to end before looking at pred, so pred judges a finished
    // attempt. At least one renewal is made even if pred already holds, which the ok-to-ok step of
    // the recovery test depends on. False means that a session never ended or that twelve were not
    // enough.
    for (int i = 0; i < 12; ++i) {
      graph_->media().mediaLibrary().sessions().invalidate(kOffice);
      if (!until([&] { return !office().loading; })) return false;
      if (pred()) return true;
    }
    return false;
  }
  int officeRequests(const std::string& path) const { return office_->server().requestCount("GET", path); }
  int recoveries() const {
    QObject* model = harness_.findObject(QStringLiteral("media-shell-model"));
    // Minus one for a missing model, so that a page without it cannot pass for one with no
    // recoveries.
    return model ? model->property("recoveries").toInt() : -1;
  }

  // As a member of the derived class it is destroyed before the base fixture's members; by then
  // TearDown has released the requests it held.
  std::unique_ptr<fk::FakeNas> office_;
};

TEST_F(MediaShellTwoNasPageTest, AHeldSecondarySessionShowsTheSkeletonInEverySection) {
  // The hold covers every path and is set before the office is chosen, so no part of the session
  // setup can get through early and the gate stays in its loading state through all four sections.
  office_->server().setFault("*", "*", fk::Fault{.hold = true});
  graph_->media().mediaLibrary().setChosenNasId(kOffice);
  ASSERT_TRUE(load());
  ASSERT_TRUE(until([&] { return office_->server().heldCount("*", "*") > 0; }));
  for (const char* each : {"photos", "collections", "videos", "audio"}) {
    SCOPED_TRACE(each);
    choose(each);
    EXPECT_TRUE(graph_->media().mediaLibrary().gate().loading);
    // Exactly one of the possible bodies may show: a session that is still undecided is neither
    // content nor an offline NAS.
    EXPECT_TRUE(shown(QStringLiteral("media-shell-skeleton")));
    EXPECT_FALSE(shown(QStringLiteral("media-timeline-section")));
    EXPECT_FALSE(shown(QStringLiteral("collections-screen")));
    EXPECT_FALSE(shown(QStringLiteral("media-offline-card")));
  }
}

TEST_F(MediaShellTwoNasPageTest, ChoosingThePrimaryTabKeepsTheEffectiveNasNone) {
  ASSERT_TRUE(load());
  ASSERT_TRUE(until([&] { return shown(QStringLiteral("nas-tab-") + kOffice) && officeOk(); }));
  ASSERT_TRUE(shown(QStringLiteral("nas-tab-") + kHome));
  tap(QStringLiteral("nas-tab-") + kOffice);
  // A tap on the office tab makes it both chosen and effective. Going back keeps the home id as
  // the choice, but the effective NAS becomes none, the way the active NAS is expressed, and the
  // tab highlight follows back to home.
  EXPECT_EQ(graph_->media().mediaLibrary().effectiveNasId(), std::optional<QString>(kOffice));
  tap(QStringLiteral("nas-tab-") + kHome);
  EXPECT_EQ(graph_->media().mediaLibrary().chosenNasId(), std::optional<QString>(kHome));
  EXPECT_EQ(graph_->media().mediaLibrary().effectiveNasId(), std::nullopt);
  EXPECT_EQ(harness_.findObject(QStringLiteral("media-shell-model"))->property("selectedTab").toString(), kHome);
}

// The chosen NAS's session coming back starts every list over once, in order; a
// session that stays ok or fails starts nothing.
TEST_F(MediaShellTwoNasPageTest, TheRecoveryListenerFiresOnceInOrder) {
  fk::putMediaFolder(*office_, {.id = "f1", .name = "Trips", .path = "/trips"});
  // One item serves several lists at once: it is in the timeline, in folder f1 and among the
  // favourites, so each of them has something to fetch after the recovery.
  fk::putMediaItem(*office_, {.id = "o1", .name = "desk.jpg", .folderId = "f1", .favourite = true});
  const fk::Fault refused{.drop = true};
  office_->server().setFault("*", "*", refused);
  graph_->media().mediaLibrary().setChosenNasId(kOffice);
  ASSERT_TRUE(load());
  ASSERT_TRUE(until([&] { return officeFailed() && shown(QStringLiteral("media-offline-card")); }));
  // A failure, even the first one, is not a recovery; the count starts from a known zero.
  EXPECT_EQ(recoveries(), 0);

  // Every list the listener starts over, each recording the first sign of its rebuild.
  std::vector<std::string> order;
  auto note = [&order](const std::string& what) {
    // Only the first signal of each list is kept, since one rebuild can raise stateChanged more
    // than once, for loading and again for data. The vector thus holds the order in which the
    // rebuilds began.
    if (std::find(order.begin(), order.end(), what) == order.end()) order.push_back(what);
  };
  GalleryController& gallery = graph_->media().galleryController();
  MediaController& media = graph_->media().mediaLibrary().mediaController();
  AlbumsController* albums = graph_->media().mediaAlbums().list();
  FavouritesController& favourites = graph_->media().favouritesController();
  // Declared after order and note, so it is destroyed before them: the connections are cut while
  // what their lambdas capture still exists.
  QObject context;
  QObject::connect(&gallery, &GalleryController::stateChanged, &context, [&] { note("gallery"); });
  QObject::connect(&media, &MediaController::stateChanged, &context, [&] { note("media"); });
  QObject::connect(albums, &AlbumsController::stateChanged, &context, [&] { note("albums"); });
  QObject::connect(&favourites, &FavouritesController::stateChanged, &context, [&] { note("favourites"); });
  // Watching keeps these two lists alive for the test; without a watcher there would be no list to
  // start over. They report through onReplaced because an invalidation puts a new controller in
  // place, whereas the four above stay the same objects and signal a change of state.
  auto folderMedia = graph_->media().folderMedia().watch(FolderMediaKey{QStringLiteral("f1"), std::nullopt, false});
  folderMedia.onReplaced([&] { note("folder-media"); });
  auto mediaFolders = graph_->media().mediaFolders().watch(MediaClass::photos);
  mediaFolders.onReplaced([&] { note("media-folders"); });
  settle();

  const std::vector<std::string> lists = {"/api/v1/gallery/timeline", "/api/v1/albums", "/api/v1/favourites",
                                          "/api/v1/media/folders/f1/items", kFolders};
  office_->server().clearFaults();
  // Cleared directly before the renewal, so that signals from loading the page or from the failing
  // session do not count as part of the recovery.
  order.clear();
  ASSERT_TRUE(renewUntil([&] { return officeOk(); }));
  ASSERT_TRUE(until([&] { return recoveries() == 1; }));
  EXPECT_EQ(order,
            (std::vector<std::string>{"gallery", "media", "albums", "favourites", "folder-media", "media-folders"}));
  // The notes above mark only the beginning of each rebuild. The requests are counted once the
  // lists have had time to finish.
  ASSERT_TRUE(until([&] { return favourites.holdsData() && foldersSettled(MediaClass::photos); }));
  std::vector<int> counts;
  for (const std::string& path : lists) counts.push_back(officeRequests(path));
  // The counts run from the start of the test, so 1 stands for a single fetch after the recovery
  // and leaves no room for a second listener fetching the same list again.
  for (size_t i = 0; i < lists.size(); ++i) EXPECT_EQ(counts[i], 1) << lists[i];

  // Ok to ok: a new session while the last one stands.
  order.clear();
  // The session is already ok, yet renewUntil still renews it once, which gives the wanted change
  // from ok to ok.
  ASSERT_TRUE(renewUntil([&] { return officeOk(); }));
  // Ok to failed.
  office_->server().setFault("*", "*", refused);
  ASSERT_TRUE(renewUntil([&] { return officeFailed(); }));
  settle();
  EXPECT_EQ(recoveries(), 1);
  // The message is evaluated only when the expectation fails, that is when order has an entry, so
  // front() is not called on an empty vector.
  EXPECT_TRUE(order.empty()) << order.front();
  office_->server().clearFaults();
  // The same counts as after the recovery: neither the renewal nor the failure made a list ask
  // again.
  for (size_t i = 0; i < lists.size(); ++i) EXPECT_EQ(officeRequests(lists[i]), counts[i]) << lists[i];
}

// The Favourites and folder screens on their routes, as the shell pushes them.
class MediaRoutedPagesTest : public MediaShellPage {
protected:
  void SetUp() override {
    startOnHomeNas([](fk::FakeNas& nas) { fk::installFileApiRoutes(nas); });
    RouterSources sources;
    // A signed-in account with a verified phone, so that the app's own routing rules let the media
    // routes stand instead of sending the view elsewhere.
    sources.authState = [] {
      AuthState state;
      state.status = AuthStatus::fullyAuthenticated;
      state.phoneVerified = true;
      return state;
    };
    sources.connection = &graph_->connectionManager();
    router_ = makeAppRouter(std::move(sources));
    // The media route is the bottom of the stack; the tests push their screens above it, and a pop
    // returns to it.
    router_->go(QStringLiteral("/media"));
    // The cache is set for all image items and before the page is loaded, so the first picture
    // already uses it. TearDown has to take it back, since the fixture's cache does not outlive
    // the test.
    AuthImageItem::setCacheForTests(&cache_);
    ASSERT_TRUE(load(kRoutedPage));
    // The pictures of the active NAS load through the kit's client, as in the window.
    if (KitServices* kit = KitServices::of(harness_.engine())) wireKit(*kit, *graph_);
    // The view is created without a router and gets it here, after the kit is wired, so the first
    // routed page already finds its services.
    root_->setProperty("router", QVariant::fromValue<QObject*>(router_.get()));
    settle();
  }
  void TearDown() override {
    // The view lets go of the router before it goes.
    if (root_) root_->setProperty("router", QVariant());
    settle();
    AuthImageItem::setCacheForTests(nullptr);
  }
  // An indexed media item with a thumbnail of two colours.
  void putPicture(fk::FakeMediaItem item, const QColor& top, const QColor& bottom) {
    // The item is taken by value, so the derived checksum, "c-fa1" for fa1, changes only this copy
    // and differs from picture to picture.
    item.checksum = "c-" + item.id;
    fk::putMediaItem(*nas_, item);
    QImage image(200, 200, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) {
        // The largest x + y in a 200 by 200 image is 199 + 199 = 398, so t runs from 0 in the top
        // left corner to exactly 1 in the bottom right, with 0.5 at the other two. This keeps the
        // mixed colour parts within the 0 to 1 that fromRgbF accepts.
        const double t = (x + y) / 398.0;
        image.setPixelColor(
            x, y,
            QColor::fromRgbF(top.redF() * (1 - t) + bottom.redF() * t, top.greenF() * (1 - t) + bottom.greenF() * t,
                             top.blueF() * (1 - t) + bottom.blueF() * t));
      }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG");
    // The thumbnail is stored under the item's id, which ties the file to the media item put
    // above.
    fk::putFile(*nas_, item.id, {.thumbnail = bytes.toStdString()});
  }
  QString textOf(const QString& name) const {
    QQuickItem* found = visibleItem(name);
    // A text that no page shows, so a missing item fails the comparison with a clear message
    // instead of passing for an empty label.
    return found ? found->property("text").toString() : QStringLiteral("<missing>");
  }
  QQuickItem* heartOf(const QString& tile) const {
    QQuickItem* found = visibleItem(tile);
    if (!found) return nullptr;
    // The hearts of all tiles share one object name, so the search stays inside the given tile; a
    // page-wide lookup could return another tile's heart.
    for (QQuickItem* child : found->findChildren<QQuickItem*>())
      if (child->objectName() == u"media-tile-favourite" && child->isVisible()) return child;
    return nullptr;
  }
  void shots(const QString& name) {
    test::pageShots(harness_, root_, name, [&] {
      for (int i = 0; i < 4; ++i) settle();
    });
  }
  QVariantMap folderArgs(const QString& path) const {
    // These values go along with the location as its extra: the title and the path line are
    // expected from here. Only the path varies between the rounds, and the empty class leaves both
    // photos and videos in the list.
    return {{QStringLiteral("folderId"), QStringLiteral("f1")},
            {QStringLiteral("mediaClass"), QString()},
            {QStringLiteral("includeAll"), false},
            {QStringLiteral("title"), QStringLiteral("Trips")},
            {QStringLiteral("path"), path}};
  }

  // Destroyed before the base fixture's members, as it holds a pointer to the graph's connection
  // manager.
  std::unique_ptr<Router> router_;
};

TEST_F(MediaRoutedPagesTest, FavouritesShowTilesDropAnUnfavouritedOneAndEndEmpty) {
  putPicture({.id = "fa1", .name = "beach.jpg", .updatedAt = "2024-03-07T10:00:00Z", .favourite = true},
             QColor(236, 180, 90), QColor(40, 120, 190));
  putPicture({.id = "fa2", .name = "hills.jpg", .updatedAt = "2024-03-05T10:00:00Z", .favourite = true},
             QColor(90, 160, 80), QColor(30, 60, 40));
  // The counter-example: an item that is indexed but no favourite, which must not get a tile.
  fk::putMediaItem(*nas_, {.id = "p3", .name = "plain.jpg"});
  router_->push(QStringLiteral("/media/favourites"));
  ASSERT_TRUE(
      until([&] { return shown(QStringLiteral("media-tile-fa1")) && shown(QStringLiteral("media-tile-fa2")); }));
  EXPECT_TRUE(shown(QStringLiteral("favourites-screen")));
  EXPECT_EQ(textOf(QStringLiteral("media-pages-title")), QStringLiteral("Favourites"));
  EXPECT_FALSE(item(QStringLiteral("media-tile-p3")));
  shots(QStringLiteral("routed-favourites-data"));

  for (const char* id : {"fa1", "fa2"}) {
    SCOPED_TRACE(id);
    const QString tile = QStringLiteral("media-tile-") + QString::fromLatin1(id);
    QQuickItem* heart = heartOf(tile);
    ASSERT_TRUE(heart);
    harness_.click(harness_.at(heart, heart->width() / 2, heart->height() / 2));
    // The tile may go before the NAS has heard of it, so the request is awaited separately. Its
    // count must be exactly 1 for that id, which also shows that the heart pressed was the right
    // one.
    ASSERT_TRUE(until([&] { return !shown(tile); }));
    ASSERT_TRUE(
        until([&] { return nas_->server().requestCount("DELETE", std::string("/api/v1/favourites/") + id) == 1; }));
  }
  // The empty state comes only after the second tile is gone; the list is not fetched by hand
  // here, so it has to follow from the removals alone.
  ASSERT_TRUE(until([&] { return shown(QStringLiteral("favourites-empty")); }));
  EXPECT_EQ(visibleItem(QStringLiteral("favourites-empty"))->property("title").toString(),
            QStringLiteral("No favourites yet"));
}

TEST_F(MediaRoutedPagesTest, AFolderShowsItsNameAndPathAndFetchesAgainWhenReopened) {
  fk::putMediaFolder(*nas_, {.id = "f1", .name = "Trips", .path = "/trips"});
  putPicture({.id = "t1", .name = "coast.jpg", .updatedAt = "2024-03-07T10:00:00Z", .folderId = "f1"},
             QColor(60, 150, 200), QColor(230, 220, 170));
  putPicture(
      {.id = "t2", .name = "ferry.mp4", .mimeType = "video/mp4", .updatedAt = "2024-03-06T10:00:00Z", .folderId = "f1"},
      QColor(200, 80, 60), QColor(50, 40, 90));
  const std::string items = "/api/v1/media/folders/f1/items";
  // A folder at the root has the path "/", for which the subtitle is left out; "/trips" is shown
  // as it is.
  for (const auto& [path, pathLine] : {std::pair{"/trips", true}, std::pair{"/", false}}) {
    SCOPED_TRACE(path);
    // Taken anew in each round, so the expected one more request holds for the second opening as
    // well as for the first.
    const int before = requests("GET", items);
    router_->push(AppRoutes::mediaFolderPath(QStringLiteral("f1")), folderArgs(QString::fromLatin1(path)));
    ASSERT_TRUE(
        until([&] { return shown(QStringLiteral("media-tile-t1")) && shown(QStringLiteral("media-tile-t2")); }));
    EXPECT_TRUE(shown(QStringLiteral("folder-media-screen")));
    EXPECT_EQ(requests("GET", items), before + 1);
    EXPECT_EQ(textOf(QStringLiteral("media-pages-title")), QStringLiteral("Trips"));
    EXPECT_EQ(shown(QStringLiteral("media-pages-subtitle")), pathLine);
    if (pathLine) {
      EXPECT_EQ(textOf(QStringLiteral("media-pages-subtitle")), QStringLiteral("/trips"));
      shots(QStringLiteral("routed-folder-media"));
    }
    // Leaving drops the list; the next opening fetches it anew.
    ASSERT_TRUE(router_->pop());
    // The wait is what makes the second round a real reopening: with the old list still in the
    // family the screen could show it without a request.
    ASSERT_TRUE(until([&] { return graph_->media().folderMedia().size() == 0; }));
  }
}

}  // namespace
}  // namespace lk
