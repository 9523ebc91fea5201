/*
 * Runs captures against a real window on an X display and checks the picture, its size and the log
 * lines. The fixture puts a message handler in front of the installed one and collects the
 * capture's own lines, which is how the tests tell a silent none from a reported failure. Items
 * are built from QML into the fixture's window, and a test that needs pixels must show that window
 * first.
 */
#include "core/bugreport/screenshot_capture.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QMutex>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QStringList>

#include <cmath>
#include <memory>

#include "support/test_pictures.h"
#include "support/test_support.h"

namespace lk {
namespace {

// Guards capturedLines and the list behind it, because Qt calls a message handler on whichever
// thread logs.
QMutex linesLock;
QStringList* capturedLines = nullptr;
QtMessageHandler outerHandler = nullptr;

// The lock ends before the outer handler is called, so a handler that logs in turn does not wait
// on a mutex its own thread holds.
void recordLine(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  {
    const QMutexLocker locked(&linesLock);
    if (capturedLines && message.startsWith(QLatin1String("larkspen_bugreport"))) capturedLines->append(message);
  }
  if (outerHandler) outerHandler(type, context, message);
}

// A window on the X display holding a boundary of four coloured quarters; runs under
// QT_SCALE_FACTOR 1 and 3 (the two test lists of this binary).
class ScreenshotCapture : public ::testing::Test {
protected:
  void SetUp() override {
    // A skip here leaves capturedLines null, and TearDown, which still runs, reads that as nothing
    // to undo.
    if (QGuiApplication::platformName() != QLatin1String("xcb")) GTEST_SKIP() << "needs an X display (Xvfb)";
    {
      const QMutexLocker locked(&linesLock);
      capturedLines = &lines_;
    }
    outerHandler = qInstallMessageHandler(recordLine);
    window_ = std::make_unique<QQuickWindow>();
    window_->setFlags(Qt::Window | Qt::FramelessWindowHint);
    window_->resize(320, 240);
  }
  void TearDown() override {
    // Without this return a skipped test would install the null outerHandler, which resets Qt to
    // its default handler.
    if (!capturedLines) return;
    qInstallMessageHandler(outerHandler);
    const QMutexLocker locked(&linesLock);
    capturedLines = nullptr;
  }

  // The boundary: a w x h item of four quarters in the window's content.
  QQuickItem* boundary(int w, int h) {
    QQmlComponent component(&engine_);
    const QString qml =
        QStringLiteral(R"(
import QtQuick
Item {
    Rectangle { x: 0; y: 0; width: parent.width / 2; height: parent.height / 2; color: "%1" }
    Rectangle { x: parent.width / 2; y: 0; width: parent.width / 2; height: parent.height / 2; color: "%2" }
    Rectangle { x: 0; y: parent.height / 2; width: parent.width / 2; height: parent.height / 2; color: "%3" }
    Rectangle { x: parent.width / 2; y: parent.height / 2; width: parent.width / 2; height: parent.height / 2; color: "%4" }
})")
            .arg(test::kTopLeft.name(), test::kTopRight.name(), test::kBottomLeft.name(), test::kBottomRight.name());
    component.setData(qml.toUtf8(), QUrl());
    auto* item = qobject_cast<QQuickItem*>(component.create());
    // An ASSERT cannot be used in a function that returns a value, so a failure gives null and
    // each caller asserts on the item.
    EXPECT_TRUE(item) << component.errorString().toStdString();
    if (!item) return nullptr;
    // Two parents for two purposes: the QObject parent makes the window own the item, while the
    // visual parent puts it into the scene and gives it a window() to be grabbed from.
    item->setParent(window_.get());
    item->setParentItem(window_->contentItem());
    item->setSize(QSizeF(w, h));
    return item;
  }
  void showWindow() {
    window_->show();
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_TRUE(test::waitUntil([&] { return window_->isExposed(); }, 5000));
  }
  std::optional<Attachment> capture(QQuickItem* item, qreal ratio) {
    return test::runTask(captureScreenshot(QPointer<QQuickItem>(item), ratio));
  }
  QStringList lines() {
    const QMutexLocker locked(&linesLock);
    return lines_;
  }

  // Members are destroyed in reverse order, so the window and its QML items go before the engine
  // that created them.
  QQmlEngine engine_;
  std::unique_ptr<QQuickWindow> window_;
  QStringList lines_;
};

// The same item is captured at several ratios. At 1.5 the 200 x 120 item must decode to 300 x 180,
// and at 3 to 400 x 240, since the ratio stops at 2.
TEST_F(ScreenshotCapture, TakesTheWindowRatioUpToTwo) {
  QQuickItem* item = boundary(200, 120);
  ASSERT_TRUE(item);
  showWindow();
  const qreal windowRatio = window_->devicePixelRatio();
  const qreal scale = qEnvironmentVariable("QT_SCALE_FACTOR", QStringLiteral("1")).toDouble();
  // Guards the run itself: if the platform ignored the scale factor, the window's own case would
  // only repeat the case for 1.
  EXPECT_DOUBLE_EQ(windowRatio, scale) << "the window does not show the scale factor it was started with";

  struct Case {
    const char* name;
    qreal ratio;
    qreal taken;
  };
  const Case cases[] = {
      {"the window's", windowRatio, std::min(windowRatio, qreal(2))},
      {"1", 1, 1},
      {"1.5", 1.5, 1.5},
      {"3 is taken at 2", 3, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<Attachment> shot = capture(item, c.ratio);
    ASSERT_TRUE(shot.has_value());
    EXPECT_EQ(shot->kind, AttachmentKind::screenshot);
    EXPECT_EQ(shot->mime, QStringLiteral("image/jpeg"));
    EXPECT_EQ(shot->name, QStringLiteral("screenshot.jpg"));
    const QImage decoded = QImage::fromData(shot->bytes, "JPEG");
    ASSERT_EQ(decoded.size(), QSize(int(std::ceil(200 * c.taken)), int(std::ceil(120 * c.taken))));
    // Compared with a tolerance because JPEG does not keep colours exactly; the four quarters
    // together also show that the picture is neither flipped nor shifted.
    EXPECT_TRUE(test::near(test::quarterOf(decoded, false, false), test::kTopLeft));
    EXPECT_TRUE(test::near(test::quarterOf(decoded, true, false), test::kTopRight));
    EXPECT_TRUE(test::near(test::quarterOf(decoded, false, true), test::kBottomLeft));
    EXPECT_TRUE(test::near(test::quarterOf(decoded, true, true), test::kBottomRight));
  }
  EXPECT_TRUE(lines().isEmpty()) << lines().join(u'\n').toStdString();
}

// The strip is 200 wide but only 3 high, so one short side is enough for none. The square depends
// on the ratio: 5 pixels stay 5 at ratio 1 and are refused.
TEST_F(ScreenshotCapture, UnderEightPixelsASideGivesNoneAndNoLine) {
  QQuickItem* square = boundary(5, 5);
  QQuickItem* strip = boundary(200, 3);
  ASSERT_TRUE(square && strip);
  showWindow();
  const qreal ratio = window_->devicePixelRatio();
  // At scale 3 the five pixels are taken at ratio 2: ten pixels a side are enough.
  const bool squareFits = std::ceil(5 * std::min(ratio, qreal(2))) >= 8;
  const std::optional<Attachment> shot = capture(square, ratio);
  EXPECT_EQ(shot.has_value(), squareFits);
  if (shot) {
    EXPECT_EQ(QImage::fromData(shot->bytes, "JPEG").size(), QSize(10, 10));
  }
  EXPECT_EQ(capture(strip, 1), std::nullopt);
  EXPECT_EQ(capture(square, 1), std::nullopt);
  EXPECT_TRUE(lines().isEmpty()) << lines().join(u'\n').toStdString();
}

TEST_F(ScreenshotCapture, FailuresGiveNoneAndOneDebugLine) {
  QQuickItem* item = boundary(200, 120);
  ASSERT_TRUE(item);
  // The window exists but was never shown: nothing can be rendered.
  EXPECT_EQ(capture(item, 1), std::nullopt);
  ASSERT_EQ(lines().size(), 1);
  EXPECT_EQ(lines().first(),
            QStringLiteral("larkspen_bugreport: screenshot capture failed: the window is not visible"));

  // No item, or an item outside any window: none, silently.
  lines_.clear();
  // A null item fails the first check, and the loose item below fails its second half, as it has a
  // size but no window. Both return before the try.
  EXPECT_EQ(capture(nullptr, 1), std::nullopt);
  QQuickItem loose;
  loose.setSize(QSizeF(100, 100));
  EXPECT_EQ(capture(&loose, 1), std::nullopt);
  EXPECT_TRUE(lines().isEmpty()) << lines().join(u'\n').toStdString();
}

// The capture runs up to its wait for the grab before the item is deleted. The window stays alive,
// so the item's own destroyed signal must be able to end the wait. Only the end is checked, not
// whether a picture came out.
TEST_F(ScreenshotCapture, AnItemDeletedDuringTheGrabEndsTheCapture) {
  QQuickItem* item = boundary(200, 120);
  ASSERT_TRUE(item);
  showWindow();
  test::Started<std::optional<Attachment>> running(captureScreenshot(QPointer<QQuickItem>(item), 1));
  delete item;
  ASSERT_TRUE(test::waitUntil([&] { return running.done(); }, 5000));
  EXPECT_FALSE(running.failed());
}

}  // namespace
}  // namespace lk
