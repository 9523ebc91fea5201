/*
 * Runs the media section's QML with real controllers against the fake NAS and checks its columns,
 * paging, class switch, error states and open plans. A test first fills the NAS with put(), then
 * load() builds the controllers and the page and hands the controllers over as properties.
 * settle() waits for both controllers and draws a frame, after which items can be looked up by
 * name. The controllers reach the client through source_, so a test can stand in for a lost
 * connection by replacing it before load().
 */
#include <gtest/gtest.h>

#include <QQuickItem>

#include <memory>
#include <string>

#include "core/api/api_exception.h"
#include "fakes/file_api_routes.h"
#include "features/media/gallery/gallery_controller.h"
#include "features/media/gallery/media_folders.h"
#include "features/media/gallery/media_page_test_fixture.h"

namespace lk {
namespace {

namespace fk = fakes;

const std::string kFiles = "/api/v1/files";

// The root properties are the test's handles on the page. media and folders start as null because
// the page is loaded before load() sets them, and plan keeps the latest value of openRequested for
// the test to read.
const QByteArray kPage = R"(
import Larkspen.Media.Gallery
Item {
    id: root
    property var media: null
    property var folders: null
    property string mediaClass: "videos"
    property bool offline: false
    property var plan: null
    Rectangle { anchors.fill: parent; color: Theme.colors.surface }
    Component {
        id: card
        Rectangle {
            objectName: "offline-card"
            height: 96
            color: Theme.colors.outlineVariant
            AppText { anchors.centerIn: parent; text: "This NAS is offline" }
        }
    }
    MediaTimelineSection {
        objectName: "section"
        anchors.fill: parent
        media: root.media
        folders: root.folders
        mediaClass: root.mediaClass
        gateOffline: root.offline
        offlineCard: card
        onOpenRequested: p => root.plan = p
    }
}
)";

// The Videos and Audio bodies; the media tab controller on the page's virtual clock.
class MediaSectionTest : public test::MediaPageFixture {
public:
  // The base goes first, as it creates the client. The lambda captures this and reads client_ at
  // each call, so it does not keep a client of its own.
  void SetUp() override {
    MediaPageFixture::SetUp();
    fk::installFileApiRoutes(nas_);
    source_ = [this] { return client_; };
  }
  // Releasing first frees a request still held when a failed ASSERT left the test early. folders_
  // was given a pointer to flag_, and flag_ one to media_, so they go in the reverse of their
  // creation. closeClient() comes last because it expects the controllers to be gone.
  void TearDown() override {
    nas_.server().release("*", "*");
    root_ = nullptr;
    folders_.reset();
    flag_.reset();
    media_.reset();
    closeClient();
  }
  // Stores the same id twice, as a file entry and as a media item in folder f1, with equal name,
  // type and time so both views of the file agree. day is written as YYYY-MM-DD; the folder itself
  // is added later, by load().
  void put(const std::string& id, const std::string& mime, const std::string& day) {
    fk::FakeEntry e;
    e.id = id;
    // rfind with position 0 can match at the very start and nowhere else, so this is a prefix
    // test: audio/mpeg gives .mp3, other types .mp4.
    e.name = id + (mime.rfind("audio", 0) == 0 ? ".mp3" : ".mp4");
    e.mimeType = mime;
    e.updatedAt = day + "T10:00:00Z";
    fk::putEntry(nas_, e);
    fk::putMediaItem(nas_, {.id = id, .name = e.name, .mimeType = mime, .updatedAt = e.updatedAt, .folderId = "f1"});
  }
  // Can run several times in one test: the controllers and the page are made anew while the
  // entries on the NAS stay.
  void load(const char* mediaClass, int width = 1280, int height = 800) {
    // The flag keeps repeated calls from adding the folder again.
    if (!folderPut_) fk::putMediaFolder(nas_, {.id = "f1", .name = "Films", .path = "/films"});
    folderPut_ = true;
    media_ = std::make_unique<MediaController>(
        source_, [] { return std::optional<QString>(); }, nullptr, nullptr, *clock_);
    // The QByteArray makes this a comparison of text; two plain char pointers would compare
    // addresses. A name other than audio counts as videos.
    const MediaClass cls = QByteArray(mediaClass) == "audio" ? MediaClass::audio : MediaClass::videos;
    flag_ = std::make_unique<MediaIncludeAll>(cls, nullptr, media_.get());
    folders_ = std::make_unique<MediaFoldersController>(source_, cls, flag_.get());
    root_ = h_.loadKit(kPage, width, height);
    ASSERT_TRUE(root_) << h_.lastError().toStdString();
    // The class goes in before the controllers, so the section already knows it when media
    // arrives.
    root_->setProperty("mediaClass", QString::fromLatin1(mediaClass));
    root_->setProperty("media", QVariant::fromValue(media_.get()));
    root_->setProperty("folders", QVariant::fromValue(folders_.get()));
    folders_->reload();
    settle();
  }
  // Having data or an error is part of the condition because both loading flags may also be false
  // before a load has begun. An error counts as settled, which lets the error tests use this too.
  // Draining inside the condition keeps queued events running during the wait.
  void settle() {
    EXPECT_TRUE(test::waitUntil([&] {
      test::drainEvents();
      return !media_->isLoading() && !folders_->isLoading() && (media_->data() || media_->error());
    }));
    h_.frame();
  }

  // Handed to the controllers inside load(), so a replacement has to be assigned before that call.
  MediaController::ClientSource source_;
  std::unique_ptr<MediaController> media_;
  std::unique_ptr<MediaIncludeAll> flag_;
  std::unique_ptr<MediaFoldersController> folders_;
  QObject* root_ = nullptr;
  bool folderPut_ = false;
};

TEST_F(MediaSectionTest, ColumnsFollowTheWidthClass) {
  for (int i = 0; i < 8; ++i) put("v" + std::to_string(i), "video/mp4", "2024-03-0" + std::to_string(1 + i % 3));
  // One pixel on either side of the width limit: 1023 gives 4 columns with a gap of 8, 1024 gives
  // 6 with a gap of 10.
  for (const auto& [width, columns] : {std::pair{1023, 4}, std::pair{1024, 6}}) {
    SCOPED_TRACE(width);
    load("videos", width, 700);
    QQuickItem* grid = item(QStringLiteral("media-grid"));
    ASSERT_TRUE(grid);
    EXPECT_EQ(grid->property("columns").toInt(), columns);
    EXPECT_DOUBLE_EQ(grid->property("gap").toDouble(), width >= 1024 ? 10 : 8);
    EXPECT_TRUE(shown(QStringLiteral("media-folders-row")));
  }
}

TEST_F(MediaSectionTest, VideosOpenEveryLoadedFileAndPageOncePerPage) {
  for (int i = 0; i < 100; ++i) put("v" + std::to_string(i), "video/mp4", i < 50 ? "2024-03-08" : "2024-03-07");
  load("videos");
  shoot(QStringLiteral("videos-light-1280"));
  ASSERT_EQ(media_->data()->items.size(), 60);
  // Holding the second page keeps its request open during the scrolling below, so a scroll step
  // that asked again would show up in the count.
  nas_.server().setFault("GET", kFiles, {.hold = true, .times = 1});
  QQuickItem* grid = item(QStringLiteral("media-grid"));
  const double end = grid->property("contentHeight").toDouble() - grid->height();
  // Five positions from 200 to 160 px before the end, each of them a chance to ask for the next
  // page.
  for (int step = 0; step < 5; ++step) {
    grid->setProperty("contentY", end - 200 + step * 10);
    test::drainEvents();
  }
  ASSERT_TRUE(nas_.server().waitForRequest("GET", kFiles, 2));
  test::drainEvents();
  // One request for the first 60 files and one for the other 40, despite five scroll steps.
  EXPECT_EQ(nas_.server().requestCount("GET", kFiles), 2);
  nas_.server().release("GET", kFiles);
  ASSERT_TRUE(test::waitUntil([&] { return media_->data()->items.size() == 100; }));
  // Back to the top so the fifth tile is built and can be clicked. originY is used in place of 0
  // because a Qt item view can move its origin when its content changes.
  grid->setProperty("contentY", grid->property("originY"));
  h_.frame();

  // The fifth file in the controller's order.
  QQuickItem* fifth = item(QStringLiteral("media-tile-") + media_->data()->items.at(4).id);
  ASSERT_TRUE(fifth);
  EXPECT_TRUE(fifth->property("showsHeart").toBool());
  h_.click(h_.at(fifth, 20, 20));
  const QVariantMap plan = root_->property("plan").toMap();
  // The plan carries the files of both pages, not just the 60 of the first.
  EXPECT_EQ(plan.value("files").toList().size(), 100);
  EXPECT_EQ(plan.value("index").toInt(), 4);
  EXPECT_EQ(plan.value("route").toString(), QStringLiteral("video"));
}

TEST_F(MediaSectionTest, AudioTilesHaveNoHeartAndSwitchingWaitsForTheClass) {
  put("a0", "audio/mpeg", "2024-03-08");
  put("v0", "video/mp4", "2024-03-08");
  load("videos");
  ASSERT_TRUE(shown(QStringLiteral("media-tile-v0")));
  // Holds the audio request so the state between the two classes lasts long enough to be looked
  // at: the skeleton must show while no audio has arrived.
  nas_.server().setFault("GET", kFiles, {.hold = true, .times = 1});
  root_->setProperty("mediaClass", QStringLiteral("audio"));
  test::drainEvents();  // the switch runs after the build that asked for it
  ASSERT_TRUE(nas_.server().waitForRequest("GET", kFiles, 2));
  h_.frame();
  EXPECT_TRUE(shown(QStringLiteral("media-skeleton")));
  nas_.server().release("GET", kFiles);
  settle();
  QQuickItem* tile = item(QStringLiteral("media-tile-a0"));
  ASSERT_TRUE(tile);
  EXPECT_FALSE(tile->property("showsHeart").toBool());
  EXPECT_EQ(tile->property("badge").toString(), QStringLiteral("music_note"));
  shoot(QStringLiteral("audio-light-1280"));
}

TEST_F(MediaSectionTest, NotConnectedShowsTheOfflineCardOtherErrorsRetry) {
  bool connected = false;
  // Captures connected by reference, so flipping it later brings the same controllers from offline
  // to online without another load().
  source_ = [&connected, this]() -> std::shared_ptr<HttpClient> {
    if (!connected)
      throw ApiException(QString::fromLatin1(api_codes::kNotConnected),
                         QString::fromLatin1(api_codes::kNotConnectedMessage));
    return client_;
  };
  load("videos");
  EXPECT_TRUE(shown(QStringLiteral("media-offline-list")));
  EXPECT_TRUE(shown(QStringLiteral("offline-card")));
  EXPECT_FALSE(shown(QStringLiteral("media-error")));
  shoot(QStringLiteral("videos-offline-light-1280"));

  connected = true;
  // The client can now be reached but the server answers 500, which must lead to the retry view
  // and not to the offline card.
  nas_.server().setFault("GET", kFiles, {.status = 500, .body = R"({"error_code":"INTERNAL","message":"x"})"});
  QMetaObject::invokeMethod(item(QStringLiteral("section")), "refreshAction");
  test::runTaskVirtual(media_->refresh(), *clock_);
  h_.frame();
  ASSERT_TRUE(shown(QStringLiteral("media-error")));
  shoot(QStringLiteral("videos-error-light-1280"));
  // The fault has to be gone before the click, or the retry would meet it again. This test puts no
  // files on the NAS, so success ends in the empty view.
  nas_.server().clearFault("GET", kFiles);
  QQuickItem* retry = item(QStringLiteral("media-retry"));
  h_.click(h_.at(retry, retry->width() / 2, retry->height() / 2));
  settle();
  EXPECT_TRUE(shown(QStringLiteral("media-empty")));
  shoot(QStringLiteral("videos-empty-light-1280"));
}

// Videos and Audio in both modes and both sizes, and the states in the dark at 900 px.
TEST_F(MediaSectionTest, Screenshots) {
  // Integer division fills the days: i / 12 puts 12, 12 and 6 videos on 1, 2 and 3 March, and i /
  // 7 below puts 7 audio files each on 6 and 7 March.
  for (int i = 0; i < 30; ++i) put("v" + std::to_string(i), "video/mp4", "2024-03-0" + std::to_string(1 + i / 12));
  for (int i = 0; i < 14; ++i) put("a" + std::to_string(i), "audio/mpeg", "2024-03-0" + std::to_string(6 + i / 7));
  for (const char* mediaClass : {"videos", "audio"})
    for (const auto& [width, height] : {std::pair{1280, 800}, std::pair{900, 700}})
      for (const int mode : {1, 2}) {
        load(mediaClass, width, height);
        h_.setThemeMode(mode);
        h_.frame();
        ASSERT_TRUE(shown(QStringLiteral("media-grid")));
        shoot(QStringLiteral("%1-%2-%3").arg(QString::fromLatin1(mediaClass), mode == 1 ? "light" : "dark").arg(width));
      }
  load("videos", 900, 700);
  // Raises the gate while videos are loaded, so the card appears together with content, unlike the
  // test where the source throws.
  root_->setProperty("offline", true);
  h_.setThemeMode(2);
  h_.frame();
  shoot(QStringLiteral("videos-offline-card-above-dark-900"));
}

}  // namespace
}  // namespace lk
