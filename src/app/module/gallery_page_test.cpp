// The photo timeline through LarkspenApp, offscreen, against the fake NAS as the
// active NAS: the graph's timeline controller pages the NAS's photos into the
// timeline section.

#include <gtest/gtest.h>

#include <QQuickItem>
#include <QTemporaryDir>

#include "app/app_graph.h"
#include "core/bugreport/larkspen_bug_report.h"
#include "core/channels/method_channel.h"
#include "fakes/data_plane_routes.h"
#include "fakes/fake_nas.h"
#include "fakes/media_routes.h"
#include "features/media/gallery/gallery_controller.h"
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
import Larkspen.Media.Gallery
Item {
    id: holder
    anchors.fill: parent
    property var plan: null
    MediaTimelineSection {
        objectName: "section"
        anchors.fill: parent
        mediaClass: "photos"
        gallery: LarkspenApp.gallery
        onOpenRequested: p => holder.plan = p
    }
}
)";

class GalleryPageTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { test::keepLarkspenModule(); }

  GalleryPageTest() : harness_(1) {
    fk::FakeNas::Options options;
    options.deviceId = "nas-home-1";
    nas_ = std::make_unique<fk::FakeNas>(options);
    fk::installMediaRoutes(*nas_);
    fk::installDataPlaneRoutes(*nas_);
    AppGraph::Overrides overrides = test::pageOverrides(timers_, &messenger_, dir_.path());
    graph_ = test::providePageGraph(harness_.engine(), std::move(overrides));
    test::signInOwner(*graph_, *nas_, *timers_);
    test::activateOnLan(*graph_, *nas_, *timers_);
    for (int i = 0; i < 70; ++i)
      fk::putMediaItem(*nas_, {.id = "m" + std::to_string(i),
                               .name = "photo-" + std::to_string(i) + (i % 10 == 3 ? ".mp4" : ".jpg"),
                               .mimeType = i % 10 == 3 ? "video/mp4" : "image/jpeg"});
  }
  ~GalleryPageTest() override {
    if (LarkspenBugReport::isInstalled()) test::runTaskVirtual(LarkspenBugReport::resetForTesting(), *timers_);
    nas_->server().release("*", "*");
    test::drainEvents();
  }
  bool until(const std::function<bool()>& pred) {
    return test::waitUntil([&] {
      test::drainEvents();
      harness_.frame();
      return pred();
    });
  }
  QQuickItem* item(const QString& name) const { return qobject_cast<QQuickItem*>(harness_.findObject(name)); }

  QTemporaryDir dir_;
  std::shared_ptr<test::VirtualTimerSource> timers_ = std::make_shared<test::VirtualTimerSource>();
  ChannelMessenger messenger_;
  std::unique_ptr<fk::FakeNas> nas_;
  test::KitHarness harness_;
  AppGraph* graph_ = nullptr;
};

TEST_F(GalleryPageTest, TheGraphsTimelineFillsThePhotosSectionAndOpensByKind) {
  QQuickItem* root = qobject_cast<QQuickItem*>(harness_.loadKit(kPage, 1280, 800));
  ASSERT_TRUE(root) << harness_.lastError().toStdString();
  GalleryController& gallery = graph_->galleryController();
  ASSERT_TRUE(until([&] { return gallery.holdsData() && item(QStringLiteral("media-tile-m1")); }));
  EXPECT_EQ(gallery.itemCount(), 60);
  EXPECT_TRUE(gallery.hasMore());
  QQuickItem* tile = item(QStringLiteral("media-tile-m13"));
  ASSERT_TRUE(tile);
  harness_.click(harness_.at(tile, 20, 20));
  const QVariantMap plan = root->property("plan").toMap();
  EXPECT_EQ(plan.value("route").toString(), QStringLiteral("video"));
  EXPECT_EQ(plan.value("files").toList().size(), 6);  // the videos of the first page
  EXPECT_EQ(plan.value("index").toInt(), 1);
}

}  // namespace
}  // namespace lk
