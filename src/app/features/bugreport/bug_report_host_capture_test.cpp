// The overlay host on a real X display (Xvfb): the screenshot taken when the sheet
// opens holds the content where the pull tab was drawn, never the tab.

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>

#include <memory>

#include "core/bugreport/bug_report_controller.h"
#include "features/bugreport/bug_report_host_state.h"
#include "support/test_support.h"

// References the static QML plugin so that the linker keeps it; without it the module's import in
// the page would not resolve.
Q_IMPORT_QML_PLUGIN(lk_theme_qmlPlugin)
Q_IMPORT_QML_PLUGIN(lk_bugreport_qmlPlugin)

namespace lk {
namespace {

// Must stay equal to the Rectangle's colour in the page below, because every pixel is judged
// against it.
constexpr char kContent[] = "#2e7d32";

constexpr char kPage[] = R"(
import QtQuick
import Larkspen.Theme
import Larkspen.BugReport
BugReportOverlayHost {
    controller: testController
    Rectangle {
        anchors.fill: parent
        color: "#2e7d32"
    }
}
)";

// Compares each channel alone and ignores alpha. The tolerance absorbs JPEG loss: for a red of 46
// (0x2e), values from 22 to 70 pass.
bool close(QRgb a, QColor b, int tolerance = 24) {
  return std::abs(qRed(a) - b.red()) <= tolerance && std::abs(qGreen(a) - b.green()) <= tolerance &&
         std::abs(qBlue(a) - b.blue()) <= tolerance;
}

// Pixels of the area (in logical pixels, scaled by ratio) that differ from the colour.
int strayPixels(const QImage& image, const QRectF& area, qreal ratio, QColor colour) {
  int stray = 0;
  // Rounds outward so that partly covered edge pixels count too, then cuts to the image, which
  // keeps pixel() in range. An area wholly outside yields 0.
  const QRect scaled = QRectF(area.topLeft() * ratio, area.size() * ratio).toAlignedRect() & image.rect();
  for (int y = scaled.top(); y <= scaled.bottom(); ++y) {
    for (int x = scaled.left(); x <= scaled.right(); ++x) {
      if (!close(image.pixel(x, y), colour)) ++stray;
    }
  }
  return stray;
}

class BugReportHostCapture : public ::testing::Test {
protected:
  void SetUp() override {
    // A skip here also keeps the test body from running, so it never meets the unset members.
    if (QGuiApplication::platformName() != QLatin1String("xcb")) GTEST_SKIP() << "needs an X display (Xvfb)";
    BugReportController::Deps deps;
    deps.appSupportDir = [dir = dir_.path()] { return dir; };
    controller_ = std::make_unique<BugReportController>(std::move(deps));
    engine_.addImportPath(QStringLiteral(LK_BUILD_DIR "/bin/qml"));
    engine_.rootContext()->setContextProperty(QStringLiteral("testController"), controller_.get());
    window_ = std::make_unique<QQuickWindow>();
    window_->setFlags(Qt::Window | Qt::FramelessWindowHint);
    window_->resize(480, 320);
  }

  // Members die in reverse order: the window with the host parented to it, then the engine, then
  // the controller its context points at, then the folder.
  test::TempDir dir_;
  std::unique_ptr<BugReportController> controller_;
  QQmlEngine engine_;
  std::unique_ptr<QQuickWindow> window_;
};

TEST_F(BugReportHostCapture, TheScreenshotHasNoTabPixels) {
  QQmlComponent component(&engine_);
  component.setData(kPage, QUrl(QStringLiteral("qrc:/test/Capture.qml")));
  auto* host = qobject_cast<QQuickItem*>(component.create());
  ASSERT_TRUE(host) << component.errorString().toStdString();
  // Ownership and display are separate: this parent deletes the host, the parent item below puts
  // it in the scene.
  host->setParent(window_.get());
  host->setParentItem(window_->contentItem());
  host->setSize(QSizeF(480, 320));
  window_->show();
  ASSERT_TRUE(test::waitUntil([&] { return window_->isExposed(); }, 5000));
  auto* state = host->property("hostState").value<BugReportHostState*>();
  ASSERT_TRUE(state);
  QQuickItem* tab = host->findChild<QQuickItem*>(QStringLiteral("larkspen_bugreport.tab"));
  ASSERT_TRUE(tab);
  const QRectF tabArea(tab->x(), tab->y(), tab->width(), tab->height());
  const qreal ratio = window_->devicePixelRatio();

  // The window shows the tab there before the request.
  const QImage before = window_->grabWindow();
  ASSERT_FALSE(before.isNull());
  const qreal shown = qreal(before.width()) / window_->width();
  // Keeps the final check from passing on a tab that was never drawn: over half its logical area
  // must differ from the content first.
  EXPECT_GT(strayPixels(before, tabArea, shown, QColor(kContent)), int(tabArea.width() * tabArea.height() / 2));

  controller_->requestOpen();
  ASSERT_TRUE(test::waitUntil([&] { return state->isOpen(); }, 10000));
  ASSERT_TRUE(state->draft());
  ASSERT_TRUE(state->draft()->draft().screenshot.has_value());
  const QImage shot = QImage::fromData(state->draft()->draft().screenshot->bytes, "JPEG");
  ASSERT_FALSE(shot.isNull());
  const qreal taken = qreal(shot.width()) / 480;
  // The capture is scaled by the screen's ratio but at most 2: a ratio of 3 still gives an image
  // 960 pixels wide.
  EXPECT_NEAR(taken, std::min(ratio, qreal(2)), 0.01);
  // The tab's area, a margin around it included, holds the content's colour only.
  EXPECT_EQ(strayPixels(shot, tabArea.adjusted(-4, 0, 4, 4), taken, QColor(kContent)), 0);
}

}  // namespace
}  // namespace lk
