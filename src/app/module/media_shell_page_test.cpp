// The media screen through LarkspenApp, offscreen, against the fake NAS as the active
// NAS: the section switch and its store, the show-all switch per section, the
// Collections cards, opening from the timeline into the viewer scope and the router,
// the desktop and tablet layouts, with screenshots.

#include <gtest/gtest.h>

#include <QQuickItem>
#include <QTemporaryDir>

#include "app/app_graph.h"
#include "core/bugreport/larkspen_bug_report.h"
#include "core/channels/method_channel.h"
#include "fakes/data_plane_routes.h"
#include "fakes/fake_nas.h"
#include "fakes/file_api_routes.h"
#include "fakes/media_routes.h"
#include "features/media/gallery/gallery_controller.h"
#include "features/media/media_library.h"
#include "features/viewer/viewer_scope.h"
#include "module/page_test_fixture.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"
#include "ui/kit_test_support.h"

namespace lk {
namespace {

namespace fk = lk::fakes;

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

class MediaShellPageTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { test::keepLarkspenModule(); }

  MediaShellPageTest() : harness_(1) {
    fk::FakeNas::Options options;
    options.deviceId = "nas-home-1";
    nas_ = std::make_unique<fk::FakeNas>(options);
    fk::installMediaRoutes(*nas_);
    fk::installDataPlaneRoutes(*nas_);
    fk::installFileApiRoutes(*nas_);
    AppGraph::Overrides overrides = test::pageOverrides(timers_, &messenger_, dir_.path());
    graph_ = test::providePageGraph(harness_.engine(), std::move(overrides));
    test::signInOwner(*graph_, *nas_, *timers_);
    test::activateOnLan(*graph_, *nas_, *timers_);
    for (const char* id : {"m3", "m7"}) {
      fk::FakeEntry e;
      e.id = id;
      e.name = std::string("photo-") + (id + 1) + ".mp4";
      e.mimeType = "video/mp4";
      fk::putEntry(*nas_, e);
    }
    for (int i = 0; i < 12; ++i)
      fk::putMediaItem(*nas_, {.id = "m" + std::to_string(i),
                               .name = "photo-" + std::to_string(i) + (i % 4 == 3 ? ".mp4" : ".jpg"),
                               .mimeType = i % 4 == 3 ? "video/mp4" : "image/jpeg",
                               .folderId = i % 2 == 0 ? "f1" : "",
                               .hidden = i == 11});
  }
  ~MediaShellPageTest() override {
    if (LarkspenBugReport::isInstalled()) test::runTaskVirtual(LarkspenBugReport::resetForTesting(), *timers_);
    nas_->server().release("*", "*");
    test::drainEvents();
  }
  QQuickItem* load(int width = 1280, int height = 800) {
    root_ = qobject_cast<QQuickItem*>(harness_.loadKit(kPage, width, height));
    EXPECT_TRUE(root_) << harness_.lastError().toStdString();
    return root_;
  }
  bool until(const std::function<bool()>& pred) {
    return test::waitUntil([&] {
      test::drainEvents();
      harness_.frame();
      return pred();
    });
  }
  QQuickItem* item(const QString& name) const { return qobject_cast<QQuickItem*>(harness_.findObject(name)); }
  bool shown(const QString& name) const {
    QQuickItem* found = item(name);
    return found && found->isVisible() && found->width() > 0;
  }
  void choose(const char* section) {
    QQuickItem* segment = item(QStringLiteral("segment-") + QString::fromLatin1(section));
    ASSERT_TRUE(segment) << section;
    harness_.click(harness_.at(segment, segment->width() / 2, segment->height() / 2));
    harness_.frame();
  }
  QStringList pushed() const {
    return harness_.findObject(QStringLiteral("stubRouter"))->property("pushed").toStringList();
  }
  QString section() const { return harness_.findObject(QStringLiteral("shell"))->property("section").toString(); }

  QTemporaryDir dir_;
  std::shared_ptr<test::VirtualTimerSource> timers_ = std::make_shared<test::VirtualTimerSource>();
  ChannelMessenger messenger_;
  std::unique_ptr<fk::FakeNas> nas_;
  test::KitHarness harness_;
  AppGraph* graph_ = nullptr;
  QQuickItem* root_ = nullptr;
};

TEST_F(MediaShellPageTest, PhotosShowsTheTimelineAndOpensThroughTheViewerScopeAndTheRouter) {
  ASSERT_TRUE(load());
  GalleryController& gallery = graph_->galleryController();
  ASSERT_TRUE(until([&] { return gallery.holdsData() && item(QStringLiteral("media-tile-m1")); }));
  EXPECT_EQ(section(), QStringLiteral("photos"));
  // One NAS: no tabs.
  EXPECT_FALSE(shown(QStringLiteral("nasTabStrip")));
  EXPECT_TRUE(shown(QStringLiteral("media-include-all")));
  QQuickItem* tile = item(QStringLiteral("media-tile-m3"));
  ASSERT_TRUE(tile);
  harness_.click(harness_.at(tile, 20, 20));
  ASSERT_EQ(pushed(), QStringList{QStringLiteral("/media/video/m3")});
  const auto& scope = graph_->viewerScope().scope();
  ASSERT_TRUE(scope);
  EXPECT_EQ(scope->files.size(), 2);  // the videos shown: m3, m7 (m11 is hidden)
  EXPECT_EQ(scope->files[scope->index].id, QStringLiteral("m3"));
  EXPECT_FALSE(scope->nasId.has_value());
  test::pageShots(harness_, root_, QStringLiteral("media-shell-photos"), [&] { until([] { return true; }); });
}

TEST_F(MediaShellPageTest, ShowAllFollowsEachSectionsOwnListAndCollectionsHasNone) {
  ASSERT_TRUE(load());
  GalleryController& gallery = graph_->galleryController();
  ASSERT_TRUE(until([&] { return gallery.holdsData(); }));
  QQuickItem* toggle = item(QStringLiteral("media-include-all"));
  ASSERT_TRUE(toggle);
  EXPECT_FALSE(toggle->property("checked").toBool());
  harness_.click(harness_.at(toggle, toggle->width() / 2, toggle->height() / 2));
  ASSERT_TRUE(until([&] { return gallery.includeAll() && !gallery.isLoading(); }));
  EXPECT_EQ(gallery.itemCount(), 12);
  EXPECT_TRUE(toggle->property("checked").toBool());

  choose("videos");
  EXPECT_EQ(section(), QStringLiteral("videos"));
  MediaController& media = graph_->mediaLibrary().mediaController();
  ASSERT_TRUE(
      until([&] { return media.data() && media.data()->mediaClass == MediaClass::videos && !media.isLoading(); }));
  EXPECT_TRUE(shown(QStringLiteral("media-grid")));
  toggle = item(QStringLiteral("media-include-all"));
  ASSERT_TRUE(toggle);
  // The media tab's flag, not the timeline's.
  EXPECT_FALSE(toggle->property("checked").toBool());
  test::pageShots(harness_, root_, QStringLiteral("media-shell-videos"), [&] { until([] { return true; }); });

  choose("collections");
  EXPECT_FALSE(shown(QStringLiteral("media-include-all")));
  EXPECT_TRUE(gallery.includeAll());
}

TEST_F(MediaShellPageTest, CollectionsShowsItsCardsAndTheFoldersCardOnlyWithFolders) {
  for (const bool withFolder : {false, true}) {
    SCOPED_TRACE(withFolder);
    if (withFolder) fk::putMediaFolder(*nas_, {.id = "f1", .name = "Trips", .path = "/trips"});
    ASSERT_TRUE(load());
    choose("collections");
    ASSERT_TRUE(until([&] { return shown(QStringLiteral("collections-screen")); }));
    EXPECT_TRUE(shown(QStringLiteral("collections-favourites")));
    EXPECT_TRUE(shown(QStringLiteral("collections-albums")));
    ASSERT_TRUE(until([&] { return withFolder == shown(QStringLiteral("media-folder-f1")); }));
    EXPECT_EQ(shown(QStringLiteral("collections-folders")), withFolder);
    if (withFolder) {
      QQuickItem* tile = item(QStringLiteral("collections-favourites-tile"));
      harness_.click(harness_.at(tile, 40, 40));
      QQuickItem* all = item(QStringLiteral("collections-albums-all"));
      harness_.click(harness_.at(all, all->width() / 2, all->height() / 2));
      QQuickItem* folder = item(QStringLiteral("media-folder-f1"));
      harness_.click(harness_.at(folder, 40, 40));
      EXPECT_EQ(pushed(), (QStringList{QStringLiteral("/media/favourites"), QStringLiteral("/media/albums"),
                                       QStringLiteral("/media/folders/f1")}));
      test::pageShots(harness_, root_, QStringLiteral("media-shell-collections"), [&] { until([] { return true; }); });
    }
    // The section outlives the screen.
    ASSERT_TRUE(load());
    EXPECT_EQ(section(), QStringLiteral("collections"));
    choose("photos");
  }
}

TEST_F(MediaShellPageTest, DesktopAndTabletLayoutsSplitAt1024) {
  for (const auto& [width, desktop] : {std::pair{1024, true}, std::pair{1023, false}}) {
    SCOPED_TRACE(width);
    ASSERT_TRUE(load(width, 700));
    until([] { return true; });
    EXPECT_EQ(shown(QStringLiteral("media-title-bar")), !desktop);
    EXPECT_EQ(shown(QStringLiteral("media-row-actions")), desktop);
    QQuickItem* albums = item(QStringLiteral("media-action-albums"));
    ASSERT_TRUE(albums);
    harness_.click(harness_.at(albums, albums->width() / 2, albums->height() / 2));
    EXPECT_EQ(pushed(), QStringList{QStringLiteral("/media/albums")});
  }
}

}  // namespace
}  // namespace lk
