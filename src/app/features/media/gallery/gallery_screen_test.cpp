/*
 * Loads the gallery page into a test window and checks what it shows, asks for and hands on. The
 * fixture connects a real gallery controller and folders controller to a fake NAS, with the
 * gallery controller on the page's virtual clock. A test puts media on the NAS, calls load to show
 * the page and start both controllers, then reads QML items by object name or clicks them. What
 * the screen requests through its signals is kept in properties of the page's root, where the
 * tests read it.
 */
#include <gtest/gtest.h>

#include <QQuickItem>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <memory>
#include <string>
#include <vector>

#include "fakes/file_routes.h"
#include "features/media/gallery/gallery_controller.h"
#include "features/media/gallery/media_page_test_fixture.h"
#include "features/media/gallery/media_folders.h"
#include "support/hostile_ids.h"
#include "support/test_support.h"

// Pulls in the statically linked QML module, so that the import in kPage finds its types.
Q_IMPORT_QML_PLUGIN(lk_media_gallery_qmlPlugin)

namespace lk {
namespace {

namespace fk = fakes;

const std::string kTimeline = "/api/v1/gallery/timeline";

// Tiles of the timeline that exist under the item.
int tilesUnder(QQuickItem* item) {
  // The "i" is the first letter of the ids in the 100,000-item test; parts inside a tile, such as
  // media-tile-raw, do not match.
  int made = item->objectName().startsWith(u"media-tile-i") ? 1 : 0;
  for (QQuickItem* child : item->childItems()) made += tilesUnder(child);
  return made;
}

// The root's first properties are inputs the tests set. The handlers store each request of the
// screen in plan, motion, exif or folderArgs, so a property left unchanged shows that no such
// request came.
const QByteArray kPage = R"(
import Larkspen.Media.Gallery
Item {
    id: root
    property var gallery: null
    property var folders: null
    property bool guest: false
    property bool offline: false
    property var plan: null
    property string motion
    property string exif
    property var folderArgs: null
    Rectangle { anchors.fill: parent; color: Theme.colors.surface }
    GalleryScreen {
        objectName: "screen"
        anchors.fill: parent
        gallery: root.gallery
        folders: root.folders
        guest: root.guest
        offlineCardShown: root.offline
        onOpenRequested: p => root.plan = p
        onPlayMotion: id => root.motion = id
        onExifRequested: id => root.exif = id
        onFolderRequested: args => root.folderArgs = args
    }
}
)";

// The timeline page; the controller on the page's virtual clock.
class GalleryScreenTest : public test::MediaPageFixture {
public:
  // Order matters: the flag object takes the gallery controller, and the folders controller takes
  // the flag object. The photos folder row thereby follows the timeline's show-all flag.
  void SetUp() override {
    MediaPageFixture::SetUp();
    fk::installFileRoutes(nas_);
    gallery_ = std::make_unique<GalleryController>([this] { return client_; }, [] { return std::optional<QString>(); },
                                                   &favourites_, *clock_);
    flag_ = std::make_unique<MediaIncludeAll>(MediaClass::photos, gallery_.get(), nullptr);
    folders_ = std::make_unique<MediaFoldersController>([this] { return client_; }, MediaClass::photos, flag_.get());
  }
  void TearDown() override {
    // Lets go of every request still held, so none is left waiting on the server while the objects
    // go.
    nas_.server().release("*", "*");
    h_.engine().clearComponentCache();
    // The reverse of the order in SetUp, so nothing outlives the object it points to; the client
    // is closed last.
    folders_.reset();
    flag_.reset();
    gallery_.reset();
    closeClient();
  }
  void put(const std::string& id, const std::string& day, const std::string& mime = "image/jpeg",
           const std::string& name = "") {
    // Every file of a day gets the same time and the folder f1, so tests differ only in id, day,
    // type and name. Without a name, "p0" becomes "p0.jpg".
    fk::putMediaItem(nas_, {.id = id,
                            .name = name.empty() ? id + ".jpg" : name,
                            .mimeType = mime,
                            .updatedAt = day + "T10:00:00Z",
                            .folderId = "f1"});
  }
  // Loads the page and lets the first page land.
  QObject* load(int width = 1280, int height = 800, bool wait = true) {
    // Put once even when a test loads the page several times. A test with folders of its own sets
    // folderPut_ beforehand to keep this one out.
    if (!folderPut_) fk::putMediaFolder(nas_, {.id = "f1", .name = "Camera", .path = "/camera"});
    folderPut_ = true;
    QObject* root = h_.loadKit(kPage, width, height);
    EXPECT_TRUE(root) << h_.lastError().toStdString();
    root->setProperty("gallery", QVariant::fromValue(gallery_.get()));
    root->setProperty("folders", QVariant::fromValue(folders_.get()));
    // Both controllers start only after the page has them, so it sees the loading state from the
    // beginning.
    gallery_->build();
    folders_->reload();
    // A test that holds the first page passes false, because settling would wait for that page.
    if (wait) settle();
    return root;
  }
  void settle() {
    // Both loads must end first; the frame after that lets the page draw the new state.
    EXPECT_TRUE(test::waitUntil([&] { return !gallery_->isLoading() && !folders_->isLoading(); }));
    h_.frame();
  }
  bool shown(const char* name) { return MediaPageFixture::shown(QString::fromLatin1(name)); }

  FavouriteChangedController favourites_;
  std::unique_ptr<GalleryController> gallery_;
  std::unique_ptr<MediaIncludeAll> flag_;
  std::unique_ptr<MediaFoldersController> folders_;
  bool folderPut_ = false;
};

TEST_F(GalleryScreenTest, LoadingShowsTheSkeletonAndAFailureTheErrorWithRetry) {
  put("p0", "2024-03-02");
  // Holds the first page so that the skeleton stays up long enough to be checked.
  nas_.server().setFault("GET", kTimeline, {.hold = true, .times = 1});
  load(1280, 800, false);
  ASSERT_TRUE(nas_.server().waitForRequest("GET", kTimeline));
  h_.frame();
  EXPECT_TRUE(shown("gallery-skeleton"));
  nas_.server().release("GET", kTimeline);
  settle();

  nas_.server().setFault("GET", kTimeline, {.status = 500, .body = R"({"error_code":"INTERNAL","message":"x"})"});
  // A refresh is not retried, so one refused request is enough for the error view.
  test::runTaskVirtual(gallery_->refresh(), *clock_);
  h_.frame();
  EXPECT_TRUE(shown("gallery-error"));
  shoot(QStringLiteral("gallery-error-light-1280"));
  // Cleared before the click, so the retry reaches the timeline itself.
  nas_.server().clearFault("GET", kTimeline);
  QQuickItem* retry = item(QStringLiteral("gallery-retry"));
  ASSERT_TRUE(retry);
  h_.click(h_.at(retry, retry->width() / 2, retry->height() / 2));
  ASSERT_TRUE(test::waitUntil([&] { return gallery_->holdsData(); }));
  // The retry starts at page one, with no cursor in the request.
  EXPECT_EQ(nas_.server().requests("GET", kTimeline).back().target, kTimeline + "?limit=60");
  h_.frame();
  EXPECT_TRUE(shown("media-tile-p0"));
}

TEST_F(GalleryScreenTest, WithTheOfflineCardAFailureIsAnEmptyPullableList) {
  QObject* root = load();
  nas_.server().setFault("GET", kTimeline, {.status = 500, .body = R"({"error_code":"INTERNAL","message":"x"})"});
  test::runTaskVirtual(gallery_->refresh(), *clock_);
  // The controller's state stays the same failure; only this property swaps the error view for the
  // list.
  root->setProperty("offline", true);
  h_.frame();
  EXPECT_TRUE(shown("gallery-offline-list"));
  EXPECT_FALSE(shown("gallery-error"));
}

TEST_F(GalleryScreenTest, AnEmptyTimelineShowsNoPhotosYetAndNoFolderRow) {
  load();
  EXPECT_TRUE(shown("gallery-empty"));
  EXPECT_TRUE(item(QStringLiteral("memories-placeholder")));
  // load puts the folder f1 on the NAS, but no file is in it here.
  EXPECT_FALSE(shown("media-folders-row"));
  shoot(QStringLiteral("gallery-empty-light-1280"));
}

TEST_F(GalleryScreenTest, RunsOfDaysGetTheirHeadersAndTapsOpenTheirKind) {
  // The list keeps this order and is not sorted by day. The file of 1 March therefore splits those
  // of 2 March into two runs.
  put("p0", "2024-03-02");
  put("v0", "2024-03-02", "video/mp4", "clip.mp4");
  put("p1", "2024-03-01");
  put("r0", "2024-03-02", "image/x-adobe-dng", "IMG_0001.DNG");
  put("v1", "2024-03-02", "video/mp4", "clip2.mp4");
  load();
  ASSERT_TRUE(shown("media-tile-r0"));
  // Three runs: 2 March, 1 March, 2 March again.
  QStringList labels;
  for (QQuickItem* header : test::findItems(h_.window()->contentItem(), QStringLiteral("media-date-header")))
    if (header->isVisible() && header->property("y").toDouble() >= 0) labels.append(header->property("day").toString());
  // Grouping by date alone would give 2 March a single header; its two runs need one each.
  EXPECT_GE(labels.count(QStringLiteral("2 March 2024")), 2);
  EXPECT_EQ(labels.count(QStringLiteral("1 March 2024")), 1);
  EXPECT_TRUE(shown("media-folders-row"));

  // The raw file asks for its 400-px thumbnail; the fake has none, so the placeholder.
  // (The other tiles' previews ask for thumbnails too, in any order.)
  const auto rawAsked = [&] {
    for (const auto& sent : nas_.server().requests("GET", "/api/v1/files/{id}/thumbnail"))
      if (sent.target == "/api/v1/files/r0/thumbnail?size=400") return true;
    return false;
  };
  EXPECT_TRUE(test::waitUntil(rawAsked));
  // Each try draws a frame, since the placeholder can appear only after the thumbnail request has
  // failed.
  EXPECT_TRUE(test::waitUntil([&] {
    h_.frame();
    return shown("media-tile-raw-placeholder");
  }));
  shoot(QStringLiteral("gallery-timeline-light-1280"));

  QObject* root = h_.findObject(QStringLiteral("screen"))->parent();
  const auto tap = [&](const char* id) {
    QQuickItem* tile = item(QStringLiteral("media-tile-") + QString::fromLatin1(id));
    // 20 px from the top left corner is clear of the heart, which sits at the bottom right.
    h_.click(h_.at(tile, 20, 20));
    return root->property("plan").toMap();
  };
  const QVariantMap photo = tap("p1");
  EXPECT_EQ(photo.value("route").toString(), QStringLiteral("viewer"));
  EXPECT_EQ(photo.value("files").toList().size(), 3);  // p0, p1, r0
  // The videos are left out of the viewer's list, so p1 has index 1 although it is the third tile
  // of the timeline.
  EXPECT_EQ(photo.value("index").toInt(), 1);
  const QVariantMap video = tap("v1");
  EXPECT_EQ(video.value("route").toString(), QStringLiteral("video"));
  // A video opens among the videos only: v0 and v1, with v1 at index 1.
  EXPECT_EQ(video.value("files").toList().size(), 2);
  EXPECT_EQ(video.value("index").toInt(), 1);

  // Emits the tile's signal directly instead of holding a press for its full time.
  QMetaObject::invokeMethod(item(QStringLiteral("media-tile-p0")), "longPressed");
  EXPECT_EQ(root->property("exif").toString(), QStringLiteral("p0"));
  // A mouse reaches the sheet with a right click.
  root->setProperty("exif", QString());
  QTest::mouseClick(h_.window(), Qt::RightButton, Qt::NoModifier,
                    h_.at(item(QStringLiteral("media-tile-p1")), 20, 20).toPoint());
  test::drainEvents();
  EXPECT_EQ(root->property("exif").toString(), QStringLiteral("p1"));
  // The plan is still the one from the tap on v1, so the right click has not replaced it.
  EXPECT_EQ(root->property("plan").toMap().value("route").toString(), QStringLiteral("video")) << "and opens nothing";
  EXPECT_TRUE(root->property("motion").toString().isEmpty());

  // A motion photo: its badge, and a long press plays the companion without the sheet.
  root->setProperty("exif", QString());
  fk::putMediaItem(nas_, {.id = "m0", .name = "live.heic", .updatedAt = "2024-03-01T10:00:00Z", .motionFileId = "mv0"});
  test::runTaskVirtual(gallery_->refresh(), *clock_);
  QQuickItem* list = item(QStringLiteral("gallery-list"));
  // The new item comes last and the list makes tiles only near the visible part, so it is scrolled
  // to its end. The offset counts from originY, which a ListView may move: with origin 0, content
  // of 2000 and a height of 700 it is 1300.
  list->setProperty("contentY",
                    list->property("originY").toDouble() + list->property("contentHeight").toDouble() - list->height());
  h_.frame();
  QQuickItem* motion = item(QStringLiteral("media-tile-m0"));
  ASSERT_TRUE(motion);
  EXPECT_EQ(motion->property("badge").toString(), QStringLiteral("motion_photos_on"));
  EXPECT_EQ(item(QStringLiteral("media-tile-v1"))->property("badge").toString(), QStringLiteral("play_circle"));
  EXPECT_EQ(item(QStringLiteral("media-tile-r0"))->property("badge").toString(), QString());
  QMetaObject::invokeMethod(motion, "longPressed");
  EXPECT_EQ(root->property("motion").toString(), QStringLiteral("mv0"));
  EXPECT_TRUE(root->property("exif").toString().isEmpty());
}

TEST_F(GalleryScreenTest, AFolderTapHandsOnTheShowAllFlagOfThatMoment) {
  put("p0", "2024-03-02");
  fk::putMediaItem(nas_, {.id = "h0", .name = "h.jpg", .folderId = "f1", .hidden = true});
  QObject* root = load();
  test::runTaskVirtual(gallery_->setIncludeAll(true), *clock_);
  settle();  // the photos row follows the timeline's flag: fetched again
  EXPECT_NE(nas_.server().requests("GET", "/api/v1/media/folders").back().target.find("include_all=true"),
            std::string::npos);
  QQuickItem* folder = item(QStringLiteral("media-folder-f1"));
  ASSERT_TRUE(folder);
  // p0 and the hidden h0, which counts because the flag is on.
  EXPECT_EQ(folder->property("count").toInt(), 2);
  h_.click(h_.at(folder, 60, 60));
  const QVariantMap args = root->property("folderArgs").toMap();
  EXPECT_EQ(args.value("folderId").toString(), QStringLiteral("f1"));
  EXPECT_EQ(args.value("mediaClass").toString(), QStringLiteral("photos"));
  EXPECT_TRUE(args.value("includeAll").toBool());
}

// Ids from the NAS reach their own file's path or none: raw tiles and the folder row's
// covers (a folder's first item) with hostile ids ask for nothing outside /files/<id>.
TEST_F(GalleryScreenTest, HostileIdsNeverLeaveTheirPathSegment) {
  // Ids that are no name at all ("") are no tiles.
  std::vector<test::HostileId> cases;
  for (const test::HostileId& c : test::kHostileIds)
    if (*c.id) cases.push_back(c);
  const auto pathOf = [](const test::HostileId& c) {
    // An id with no usable segment expects an empty path, meaning no thumbnail is asked for at
    // all.
    return *c.segment ? "/api/v1/files/" + std::string(c.segment) + "/thumbnail?size=400" : std::string();
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    // Each file gets a folder of its own, f1 upwards, so the folder's cover must come from exactly
    // that id.
    const std::string folder = "f" + std::to_string(i + 1);
    fk::putMediaFolder(nas_, {.id = folder, .name = "Folder " + folder, .path = "/" + folder});
    fk::putMediaItem(nas_, {.id = cases[i].id,
                            .name = "IMG_000" + std::to_string(i) + ".DNG",
                            .mimeType = "image/x-adobe-dng",
                            .updatedAt = "2024-03-02T10:00:00Z",
                            .folderId = folder});
  }
  // f1 exists already; load must not put its own folder under the same id.
  folderPut_ = true;
  load();
  for (size_t i = 0; i < cases.size(); ++i) {
    const test::HostileId& c = cases[i];
    SCOPED_TRACE(c.id);
    QQuickItem* tile = item(QStringLiteral("media-tile-") + QString::fromUtf8(c.id));
    ASSERT_TRUE(tile);
    QQuickItem* raw = test::findItem(tile, QStringLiteral("media-tile-raw"));
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->property("path").toString(), QString::fromStdString(pathOf(c)));
    QQuickItem* folder = item(QStringLiteral("media-folder-f") + QString::number(i + 1));
    ASSERT_TRUE(folder);
    QQuickItem* cover = test::findItem(folder, QStringLiteral("media-folder-cover"));
    ASSERT_TRUE(cover);
    EXPECT_EQ(cover->property("path").toString(), QString::fromStdString(pathOf(c)));
  }
  // On the wire every thumbnail asked for is one segment under /files/ (QUrl sends
  // "%2E" as "."), never a path step.
  test::drainEvents();
  const std::string prefix = "/api/v1/files/";
  const std::string suffix = "/thumbnail?size=400";
  // Looks through the requests of all routes, since a path that left its segment could arrive at a
  // different one.
  for (const auto& sent : nas_.server().requests()) {
    const std::string& target = sent.target;
    if (target.find("thumbnail") == std::string::npos) continue;
    // The length is tested first, so at least one character lies between prefix and suffix and the
    // subtraction below cannot wrap. In "/api/v1/files/r0/thumbnail?size=400" the prefix takes 14
    // characters and the suffix 19 of 35, which leaves "r0".
    const bool shaped = target.size() > prefix.size() + suffix.size() && target.rfind(prefix, 0) == 0 &&
                        target.compare(target.size() - suffix.size(), suffix.size(), suffix) == 0;
    const std::string segment =
        shaped ? target.substr(prefix.size(), target.size() - prefix.size() - suffix.size()) : "";
    EXPECT_TRUE(shaped && segment != "." && segment != ".." && segment.find('/') == std::string::npos) << target;
  }
}

TEST_F(GalleryScreenTest, AGuestSeesHeartsThatDoNothing) {
  put("p0", "2024-03-02");
  QObject* root = load();
  root->setProperty("guest", true);
  h_.frame();
  QQuickItem* tile = item(QStringLiteral("media-tile-p0"));
  ASSERT_TRUE(tile);
  // The heart stays visible for a guest; only its action is missing.
  EXPECT_TRUE(tile->property("showsHeart").toBool());
  h_.click(h_.at(tile, tile->width() - 20, tile->height() - 20));
  test::drainEvents();
  EXPECT_EQ(nas_.server().requestCount("PUT", "/api/v1/favourites/{id}"), 0);
  EXPECT_TRUE(gallery_->data()->items.front().file.favourite == false);

  root->setProperty("guest", false);
  h_.frame();
  // The same click at the same place now sends the PUT. This proves that the earlier click did hit
  // the heart.
  h_.click(h_.at(tile, tile->width() - 20, tile->height() - 20));
  EXPECT_TRUE(test::waitUntil([&] { return nas_.server().requestCount("PUT", "/api/v1/favourites/{id}") >= 1; }));
}

// Scrolled to the end the list pages once per page, and a later list under the same
// key opens where this one was.
TEST_F(GalleryScreenTest, TheEndPagesOnceAndThePlaceIsKept) {
  // 200 items fill more than three pages of 60, so there is always a next page to ask for here.
  for (int i = 0; i < 200; ++i) put("p" + std::to_string(i), i < 100 ? "2024-03-02" : "2024-03-01");
  load();
  QQuickItem* list = item(QStringLiteral("gallery-list"));
  ASSERT_TRUE(list);
  EXPECT_EQ(gallery_->itemCount(), 60);
  // Scroll to the end: one request for page two, however often the offset moves.
  nas_.server().setFault("GET", kTimeline, {.hold = true, .times = 1});
  // The largest offset the list can scroll to: all its content less the part on screen.
  const double end = list->property("contentHeight").toDouble() - list->height();
  for (int step = 0; step < 5; ++step) {
    // Five offsets from 200 to 160 px before the end, each close enough to ask for more. Page two
    // is held, so the later ones meet a load in progress.
    list->setProperty("contentY", end - 200 + step * 10);
    test::drainEvents();
  }
  ASSERT_TRUE(nas_.server().waitForRequest("GET", kTimeline, 2));
  test::drainEvents();
  // One request from load and one for page two.
  EXPECT_EQ(nas_.server().requestCount("GET", kTimeline), 2);
  nas_.server().release("GET", kTimeline);
  ASSERT_TRUE(test::waitUntil([&] { return gallery_->itemCount() == 120; }));
  h_.frame();
  shoot(QStringLiteral("gallery-pinned-light-1280"));

  list->setProperty("contentY", 400);
  h_.frame();
  // Measured from originY, because a ListView can shift its origin and the raw contentY would then
  // not compare.
  const double kept = list->property("contentY").toDouble() - list->property("originY").toDouble();
  // The same key in a new page: the place comes back once the rows are there.
  h_.load(kPage, 1280, 800);
  QObject* root = h_.findObject(QStringLiteral("screen"))->parent();
  // No build follows: the controller still holds its 120 items, so the new list has its rows at
  // once.
  root->setProperty("gallery", QVariant::fromValue(gallery_.get()));
  h_.frame();
  QQuickItem* again = item(QStringLiteral("gallery-list"));
  ASSERT_TRUE(again);
  EXPECT_NEAR(again->property("contentY").toDouble() - again->property("originY").toDouble(), kept, 1);
}

// A first page of 100,000 items: the list makes the rows on screen only.
TEST_F(GalleryScreenTest, AHundredThousandItemsMakeOnlyTheRowsOnScreen) {
  // The canned reply ignores the page limit, which puts all items into the first page. Its empty
  // cursor ends paging, so the scroll below asks for nothing more.
  std::string body = R"({"items":[)";
  for (int i = 0; i < 100'000; ++i) {
    if (i > 0) body += ',';
    body += R"({"file":{"id":"i)" + std::to_string(i) +
            R"(","name":"i.jpg","mime_type":"image/jpeg","updated_at":"2024-03-)" + (i < 50'000 ? "02" : "01") +
            R"(T10:00:00Z"}})";
  }
  body += R"(],"next_cursor":""})";
  nas_.server().setFault("GET", kTimeline, {.status = 200, .body = body, .times = 1});
  load();
  ASSERT_EQ(gallery_->itemCount(), 100'000);
  QQuickItem* list = item(QStringLiteral("gallery-list"));
  ASSERT_TRUE(list);
  const auto tiles = [&] { return tilesUnder(h_.window()->contentItem()); };
  EXPECT_GT(tiles(), 0);
  // A generous bound for the rows on screen and those kept ready around them, yet far below the
  // 100,000 items.
  EXPECT_LT(tiles(), 200);
  // Jumps over about 50,000 items, whose rows must not be made on the way.
  list->setProperty("contentY", list->property("contentHeight").toDouble() / 2);
  h_.frame();
  EXPECT_GT(tiles(), 0);
  EXPECT_LT(tiles(), 200);
}

// The timeline mid-scroll (a pinned header, a RAW placeholder) in both modes and
// sizes; the empty, error and offline states in the dark at 900 px.
TEST_F(GalleryScreenTest, Screenshots) {
  for (int i = 0; i < 40; ++i) {
    // The division drops the remainder: items 0 to 13 fall on 8 March, 14 to 27 on the 7th and 28
    // to 39 on the 6th.
    put("p" + std::to_string(i), "2024-03-0" + std::to_string(8 - i / 14));
    // Item 16 is of 7 March too, so the raw file sits inside that day's run and starts no new one.
    if (i == 16) put("r0", "2024-03-07", "image/x-adobe-dng", "IMG_0001.DNG");
    // True for 4, 13, 22 and 31. With the raw file that makes 45 items, which fit into one page of
    // 60.
    if (i % 9 == 4) put("v" + std::to_string(i), "2024-03-0" + std::to_string(8 - i / 14), "video/mp4", "clip.mp4");
  }
  for (const auto& [width, height] : {std::pair{1280, 800}, std::pair{900, 700}})
    for (const int mode : {1, 2}) {
      load(width, height);
      h_.setThemeMode(mode);
      QQuickItem* list = item(QStringLiteral("gallery-list"));
      ASSERT_TRUE(list);
      // Mid-scroll: a day's second row at the top, its header pinned over it.
      const double target = width == 1280 ? 760 : 980;
      // A frame can lay out new rows and move the origin, so the offset is set again until it
      // holds.
      for (int tries = 0; tries < 5; ++tries) {
        list->setProperty("contentY", list->property("originY").toDouble() + target);
        h_.frame();
      }
      EXPECT_NEAR(list->property("contentY").toDouble() - list->property("originY").toDouble(), target, 1);
      // The result is not checked: the placeholder matters for the picture only, and a missing one
      // does not fail the test.
      test::waitUntil([&] {
        h_.frame();
        return shown("media-tile-raw-placeholder");
      });
      shoot(QStringLiteral("gallery-timeline-%1-%2").arg(mode == 1 ? "light" : "dark").arg(width));
    }
  // The last round left the page at 900 px in the dark theme, which the names of the next two
  // pictures rely on.
  QObject* root = h_.findObject(QStringLiteral("screen"))->parent();
  nas_.server().setFault("GET", kTimeline, {.status = 500, .body = R"({"error_code":"INTERNAL","message":"x"})"});
  test::runTaskVirtual(gallery_->refresh(), *clock_);
  h_.frame();
  shoot(QStringLiteral("gallery-error-dark-900"));
  root->setProperty("offline", true);
  h_.frame();
  shoot(QStringLiteral("gallery-offline-dark-900"));
}

}  // namespace
}  // namespace lk
