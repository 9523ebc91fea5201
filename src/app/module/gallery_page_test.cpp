// The media timeline section through LarkspenApp, offscreen, against the fake NAS as
// the active NAS: the graph's timeline controller pages the NAS's photos into the
// Photos body, and the graph's media tab list fills the Videos body, whose hearts
// report a refusal on the window's notices.

#include <gtest/gtest.h>

#include <QQuickItem>

#include "fakes/fake_nas.h"
#include "fakes/file_api_routes.h"
#include "fakes/media_routes.h"
#include "features/media/gallery/gallery_controller.h"
#include "features/media/media_controller.h"
#include "features/media/media_library.h"
#include "features/media/media_test_nas.h"
#include "module/media_page_test_fixture.h"
#include "support/test_support.h"

namespace lk {
namespace {

namespace fk = lk::fakes;

// The name holder is not declared in this body, so the wrapper from test::pageWithNotices has to
// supply it. The properties sit on the loaded root, where the tests reach them: an open request
// from a tile is kept in plan, and writing media and mediaClass switches the section.
constexpr char kBody[] = R"(
    anchors.fill: parent
    property var plan: null
    property string mediaClass: "photos"
    property var media: null
    MediaTimelineSection {
        objectName: "section"
        anchors.fill: parent
        mediaClass: holder.mediaClass
        media: holder.media
        gallery: LarkspenApp.gallery
        onOpenRequested: p => holder.plan = p
    }
)";

class GalleryPageTest : public test::MediaPageTest {
protected:
  void SetUp() override {
    startOnHomeNas([](fk::FakeNas& nas) { fk::installFileApiRoutes(nas); });
    // One item in ten is a video, starting at m3, so the 70 items hold seven of them: m3, m13 and
    // so on up to m63.
    for (int i = 0; i < 70; ++i)
      fk::putMediaItem(*nas_, {.id = "m" + std::to_string(i),
                               .name = "photo-" + std::to_string(i) + (i % 10 == 3 ? ".mp4" : ".jpg"),
                               .mimeType = i % 10 == 3 ? "video/mp4" : "image/jpeg"});
  }
  QQuickItem* load() {
    root_ = qobject_cast<QQuickItem*>(
        harness_.loadKit(test::pageWithNotices("import Larkspen.Media.Gallery", kBody), 1280, 800));
    // A failed load gives a null root. EXPECT does not end the test, so the callers assert the
    // returned pointer before they use it.
    EXPECT_TRUE(root_) << harness_.lastError().toStdString();
    return root_;
  }
};

TEST_F(GalleryPageTest, TheGraphsTimelineFillsThePhotosSectionAndOpensByKind) {
  QQuickItem* root = load();
  ASSERT_TRUE(root);
  GalleryController& gallery = graph_->media().galleryController();
  // The data can arrive before the tiles are built, so the wait asks for both.
  ASSERT_TRUE(until([&] { return gallery.holdsData() && item(QStringLiteral("media-tile-m1")); }));
  // The 70 items are more than one page holds: 60 are loaded and ten remain, which is why more
  // must be reported.
  EXPECT_EQ(gallery.itemCount(), 60);
  EXPECT_TRUE(gallery.hasMore());
  QQuickItem* tile = item(QStringLiteral("media-tile-m13"));
  ASSERT_TRUE(tile);
  harness_.click(harness_.at(tile, 20, 20));
  const QVariantMap plan = root->property("plan").toMap();
  EXPECT_EQ(plan.value("route").toString(), QStringLiteral("video"));
  EXPECT_EQ(plan.value("files").toList().size(), 6);  // the videos of the first page
  // The list holds m3, m13, m23, m33, m43 and m53, so m13 has index 1. The photos between them do
  // not count.
  EXPECT_EQ(plan.value("index").toInt(), 1);
}

TEST_F(GalleryPageTest, ARefusedVideoHeartRevertsAndShowsTheSnackBar) {
  for (const char* id : {"v1", "v2"}) {
    fk::FakeEntry e;
    e.id = id;
    e.name = std::string(id) + ".mp4";
    e.mimeType = "video/mp4";
    fk::putEntry(*nas_, e);
  }
  ASSERT_TRUE(load());
  MediaController& media = graph_->media().mediaLibrary().mediaController();
  root_->setProperty("media", QVariant::fromValue(static_cast<QObject*>(&media)));
  root_->setProperty("mediaClass", QStringLiteral("videos"));
  // A finished load could still be that of another class, so the wait also asks for the videos
  // class and for a built tile.
  ASSERT_TRUE(until([&] {
    return media.data() && media.data()->mediaClass == MediaClass::videos && !media.isLoading() &&
           item(QStringLiteral("media-tile-v1"));
  }));
  // The fault is set once the list is there and covers only PUT, so loading works and marking is
  // refused.
  nas_->server().setFault("PUT", "/api/v1/favourites/{id}", test::refusedWith(403, "PERMISSION_DENIED", -1));
  QQuickItem* heart = test::findItem(item(QStringLiteral("media-tile-v1")), QStringLiteral("mediaTileHeart"));
  ASSERT_TRUE(heart);
  harness_.click(harness_.at(heart, heart->width() / 2, heart->height() / 2));
  ASSERT_TRUE(until([&] { return graph_->notices().showing(); }));
  EXPECT_EQ(graph_->notices().message(), QStringLiteral("Could not update favourite"));
  EXPECT_EQ(requests("PUT", "/api/v1/favourites/v1"), 1);
  // The mark must be gone on both sides: in the controller's items here and on the tile below.
  for (const FileEntry& file : media.data()->items) EXPECT_FALSE(file.favourite) << file.id.toStdString();
  EXPECT_FALSE(item(QStringLiteral("media-tile-v1"))->property("favourite").toBool());
  ASSERT_TRUE(shown(QStringLiteral("snackMessage")));
  EXPECT_EQ(item(QStringLiteral("snackMessage"))->property("text").toString(),
            QStringLiteral("Could not update favourite"));
}

}  // namespace
}  // namespace lk
