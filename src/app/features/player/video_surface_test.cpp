#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QProcess>
#include <QQmlContext>
#include <QQuickItem>
#include <QSGRendererInterface>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>
#include <QtQml/qqmlextensionplugin.h>

#include <memory>

#include "features/player/media_kit_player.h"
#include "features/player/mpv_video_item.h"
#include "features/player/player_clip_test_fixture.h"
#include "features/player/player_controller.h"
#include "features/player/player_surface_view.h"
#include "support/test_support.h"
#include "ui/kit_test_support.h"

Q_IMPORT_QML_PLUGIN(lk_player_qmlPlugin)

namespace lk {
namespace {

// The OpenGL scene graph needs a real display (Xvfb in the test runs); offscreen has
// only the software one. Set before main makes the application object.
const bool kOnDisplay = [] {
  if (qEnvironmentVariableIsEmpty("DISPLAY")) return false;
  qputenv("QT_QPA_PLATFORM", "xcb");
  return true;
}();

// The real engine drawing into the window through the OpenGL scene graph (Mesa under
// Xvfb), on a colourful test pattern FFmpeg generates here.
class VideoSurfaceTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    folder_ = new QTemporaryDir();
    clip_ = test::makeTestClip(*folder_, QStringLiteral("320x240"), 6);
  }
  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
  }
  void SetUp() override {
    if (clip_.isEmpty()) GTEST_SKIP() << "ffmpeg is not installed (scripts/install-deps)";
    if (!kOnDisplay) GTEST_SKIP() << "no display for the OpenGL scene graph (run under xvfb-run)";
    controller = std::make_unique<PlayerController>([] { return std::make_unique<MediaKitPlayer>(); });
  }

  // shown: whether the surface is visible from the start (hidden, it draws nothing).
  QQuickItem* load(bool shown = true) {
    harness->engine().rootContext()->setContextProperty(QStringLiteral("testPlayer"), controller.get());
    harness->engine().rootContext()->setContextProperty(QStringLiteral("surfaceShown"), shown);
    QObject* root = harness->loadKit(R"(
import Larkspen.Player
Rectangle {
  color: "#336699"
  PlayerSurface { anchors.fill: parent; anchors.margins: 20; player: testPlayer; visible: surfaceShown }
})",
                                     640, 360);
    EXPECT_TRUE(root) << harness->lastError().toStdString();
    harness->frame();
    EXPECT_EQ(harness->window()->rendererInterface()->graphicsApi(), QSGRendererInterface::OpenGL);
    auto* item = qobject_cast<QQuickItem*>(root);
    return item ? test::findItem(item, QStringLiteral("video-surface-host")) : nullptr;
  }

  static inline QTemporaryDir* folder_ = nullptr;
  static inline QString clip_;
  std::unique_ptr<test::KitHarness> harness = std::make_unique<test::KitHarness>();
  std::unique_ptr<PlayerController> controller;
};

// How many of the image's pixels in the rectangle are neither black nor the backdrop.
int colouredPixels(const QImage& image, const QRect& area) {
  int count = 0;
  for (int y = area.top(); y <= area.bottom(); y += 2)
    for (int x = area.left(); x <= area.right(); x += 2) {
      const QColor c = image.pixelColor(x, y);
      if (qMax(c.red(), qMax(c.green(), c.blue())) > 48 && c != QColor("#336699")) ++count;
    }
  return count;
}

TEST_F(VideoSurfaceTest, DrawsFramesIntoTheWindow) {
  auto* host = qobject_cast<PlayerSurfaceView*>(load());
  ASSERT_TRUE(host);
  ASSERT_TRUE(host->hasPicture());
  auto* picture = qobject_cast<MpvVideoItem*>(host->surface());
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->size(), host->size());
  // The window drew the picture once: the engine may play video now.
  EXPECT_TRUE(test::waitUntil([&] {
    harness->frame();
    return host->pictureShown();
  }));

  test::runTask(controller->open(QUrl::fromLocalFile(clip_).toString()));
  ASSERT_TRUE(test::waitUntil([&] { return picture->framesDrawn() > 5 && controller->state().positionSeconds > 0.4; }));
  controller->platform().pause();
  ASSERT_TRUE(test::waitUntil([&] { return !controller->state().playing; }));
  harness->frame();
  const QImage image = harness->window()->grabWindow();
  ASSERT_FALSE(image.isNull());
  const QString path = harness->saveScreenshot(QStringLiteral("video-surface"));
  if (!path.isEmpty() && qEnvironmentVariableIsSet("LK_PLAYER_SHOTS")) {
    QDir().mkpath(qEnvironmentVariable("LK_PLAYER_SHOTS"));
    image.save(qEnvironmentVariable("LK_PLAYER_SHOTS") + QStringLiteral("/video-surface.png"));
  }
  const qreal dpr = image.devicePixelRatio();
  // The 4:3 picture is contained in the 600x320 area: centred, black bars at the sides.
  const QRect middle(int(320 * dpr) - 60, int(180 * dpr) - 60, 120, 120);
  EXPECT_GT(colouredPixels(image, middle), 400);
  const QColor leftBar = image.pixelColor(int(40 * dpr), int(180 * dpr));
  EXPECT_LT(qMax(leftBar.red(), qMax(leftBar.green(), leftBar.blue())), 24) << leftBar.name().toStdString();
}

// Media opened while a surface is built but has not drawn yet waits for a context:
// loaded before, mpv would fail its video output and play without a picture.
TEST_F(VideoSurfaceTest, MediaOpenedBeforeTheSurfaceDrawsWaitsForIt) {
  // A surface in no window yet: it makes no context.
  std::unique_ptr<QQuickItem> early(controller->platform().buildSurface(nullptr));
  ASSERT_TRUE(early);
  QStringList errors;
  QObject::connect(&controller->platform(), &PlayerPlatform::errorOccurred,
                   [&errors](const QString& message) { errors << message; });
  QCoro::Task<void> opening = controller->open(QUrl::fromLocalFile(clip_).toString());
  EXPECT_FALSE(test::waitUntil([&] { return controller->state().positionSeconds > 0 || !errors.isEmpty(); }, 600));

  // The page's surface draws: the media loads and plays with its picture.
  auto* host = qobject_cast<PlayerSurfaceView*>(load());
  ASSERT_TRUE(host);
  auto* picture = qobject_cast<MpvVideoItem*>(host->surface());
  ASSERT_TRUE(picture);
  ASSERT_TRUE(test::waitUntil([&] {
    harness->frame();
    return picture->framesDrawn() > 5 && controller->state().positionSeconds > 0.4;
  }));
  test::runTask(std::move(opening));
  early.reset();
  EXPECT_TRUE(errors.isEmpty()) << errors.join(QStringLiteral(" | ")).toStdString();
}

// The window goes first: the renderer frees its context with the GL context current;
// the engine is released afterwards without a crash, and again in its destructor.
TEST_F(VideoSurfaceTest, TheWindowMayCloseBeforeTheEngineGoes) {
  auto* host = qobject_cast<PlayerSurfaceView*>(load());
  ASSERT_TRUE(host);
  auto* picture = qobject_cast<MpvVideoItem*>(host->surface());
  ASSERT_TRUE(picture);
  test::runTask(controller->open(QUrl::fromLocalFile(clip_).toString()));
  ASSERT_TRUE(test::waitUntil([&] { return picture->framesDrawn() > 0; }));
  harness.reset();
  test::drainEvents();
  controller->dispose();
  controller.reset();
}

// The engine goes first: the surface stays on screen and draws nothing more.
TEST_F(VideoSurfaceTest, TheEngineMayGoBeforeTheWindow) {
  auto* host = qobject_cast<PlayerSurfaceView*>(load());
  ASSERT_TRUE(host);
  auto* picture = qobject_cast<MpvVideoItem*>(host->surface());
  test::runTask(controller->open(QUrl::fromLocalFile(clip_).toString()));
  ASSERT_TRUE(test::waitUntil([&] { return picture->framesDrawn() > 0; }));
  controller->dispose();
  const int drawn = picture->framesDrawn();
  picture->update();
  harness->frame();
  harness->frame();
  EXPECT_EQ(picture->framesDrawn(), drawn);
}

}  // namespace
}  // namespace lk
