/*
 * Drives the real PdfPagesView QML item over a fake document and checks which named items are
 * visible, when pages are rendered and when replaced images are let go. The fixture's show()
 * builds a model over the shared fake, publishes it to QML and loads the view, so a test sets the
 * fake's failure flags before calling it. Rendering is asynchronous, so tests poll until a slot
 * reports an image or a failure before they look at the screen. Each test runs once per theme
 * parameter.
 */
#include <QDir>
#include <QTest>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>

#include <gtest/gtest.h>

#include "features/pdf/pdf_pages_model.h"
#include "features/pdf/pdf_test_document.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"
#include "ui/kit2_test_support.h"
#include "ui/kit_test_support.h"

void qml_register_types_Larkspen_Pdf();

namespace lk {
namespace {

constexpr char kView[] = R"(
import Larkspen.Pdf
Rectangle {
    color: Theme.tokens.canvas
    PdfPagesView { objectName: "view"; anchors.fill: parent; pages: pagesModel }
}
)";

struct PdfPagesViewTest : ::testing::TestWithParam<int> {
  static void SetUpTestSuite() {
    // Taking the address through a volatile makes the linker keep the module's registration code,
    // which nothing else here refers to; without it the QML import could fail.
    volatile auto registration = &qml_register_types_Larkspen_Pdf;
    Q_UNUSED(registration);
  }
  test::KitHarness h{GetParam()};
  test::VirtualTimerSource timers;
  std::shared_ptr<test::FakePdfDocument> document = std::make_shared<test::FakePdfDocument>();
  // Declared last, so it is destroyed first, before the timers and the document it was built with.
  std::unique_ptr<PdfPagesModel> model;

  // afterFrame none: the view's frames, through the kit's end-of-frame seam.
  QObject* show(int pages, int width, int height, bool viewFrames = false) {
    document->pages = pages;
    PdfPageSlot::AfterFrame now = [](std::function<void()> cb) { cb(); };
    model = std::make_unique<PdfPagesModel>(document, timers, viewFrames ? PdfPageSlot::AfterFrame() : now);
    model->start();
    // The QML binds pages to pagesModel while loading, so the property has to be set before
    // loadKit.
    h.engine().rootContext()->setContextProperty("pagesModel", model.get());
    QObject* root = h.loadKit(kView, width, height);
    test::drainEvents();
    h.frame();
    return root;
  }
  // False for an item that was never created as well as for a hidden one, so EXPECT_FALSE covers
  // both.
  bool shown(const char* name) {
    QQuickItem* item = test::findItem(h.window()->contentItem(), QString::fromLatin1(name));
    return item && item->isVisible();
  }
  void shot(const QString& name) {
    h.frame();
    const QString dir = test::screenshotDir();
    QDir().mkpath(dir);
    // The theme and the window size are part of the name, so runs do not overwrite each other:
    // "pages" with parameter 2 at 1280 by 800 gives pages-dark-1280x800.png.
    h.window()->grabWindow().save(QStringLiteral("%1/%2-%3-%4x%5.png")
                                      .arg(dir, name, GetParam() == 2 ? "dark" : "light")
                                      .arg(h.window()->width())
                                      .arg(h.window()->height()));
  }
};

TEST_P(PdfPagesViewTest, ShowsPagesWithTheIndicator) {
  for (const QSize size : {QSize(1280, 800), QSize(900, 700)}) {
    ASSERT_TRUE(show(12, size.width(), size.height())) << h.lastError().toStdString();
    ASSERT_TRUE(test::waitUntil([&] {
      h.frame();
      return model->slotAt(0) && model->slotAt(0)->hasImage();
    }));
    EXPECT_TRUE(shown("pdfPages"));
    EXPECT_TRUE(shown("pdfPage0"));
    EXPECT_TRUE(shown("pdfPageImage"));
    EXPECT_TRUE(shown("pdfPageCounter"));
    EXPECT_FALSE(shown("pdfNoPages"));
    shot("pages");
  }
}

TEST_P(PdfPagesViewTest, AFailedPageOffersTryAgain) {
  // Set before show(), which starts the model and may lead to the first render.
  document->failRender = true;
  ASSERT_TRUE(show(3, 1280, 800)) << h.lastError().toStdString();
  ASSERT_TRUE(test::waitUntil([&] { return model->slotAt(0) && model->slotAt(0)->failed(); }));
  h.frame();
  EXPECT_TRUE(shown("pdfPageFailed"));
  EXPECT_TRUE(shown("pdfPageRetry"));
  shot("failed-page");
}

TEST_P(PdfPagesViewTest, EmptyStates) {
  ASSERT_TRUE(show(0, 1280, 800)) << h.lastError().toStdString();
  EXPECT_TRUE(shown("pdfNoPages"));
  EXPECT_FALSE(shown("pdfPages"));
  // With zero pages there is nothing to measure, so the document must not be asked for a size.
  EXPECT_EQ(document->sizeCalls, 0);
  shot("no-pages");

  // The same document now claims four pages but cannot measure them, which must read as "not
  // shown" and not as "no pages".
  document->failSize = true;
  ASSERT_TRUE(show(4, 900, 700)) << h.lastError().toStdString();
  EXPECT_TRUE(shown("pdfNotShown"));
  EXPECT_FALSE(shown("pdfNoPages"));
  shot("not-shown");
}

TEST_P(PdfPagesViewTest, AReplacedImageGoesOnlyAfterTheViewsNextFrame) {
  auto frames = std::make_shared<test::ManualEndOfFrame>();
  // Installed before show(), whose last argument leaves the model's AfterFrame empty so that
  // releases go through this manual frame end.
  test::kitOf(h).setEndOfFrame(frames);
  ASSERT_TRUE(show(2, 900, 700, true)) << h.lastError().toStdString();
  ASSERT_TRUE(test::waitUntil([&] { return model->slotAt(0) && model->slotAt(0)->hasImage(); }));
  const int rendered = document->rendersOf[0];
  // The first image replaced nothing, so nothing may be waiting yet.
  EXPECT_EQ(frames->waiting(), 0);
  // A new zoom renders again; the old image waits for the end of the frame.
  model->zoomEnded(1.3);
  ASSERT_TRUE(test::waitUntil([&] { return document->rendersOf[0] > rendered && frames->waiting() > 0; }));
  EXPECT_GE(frames->endFrame(), 1);
  EXPECT_EQ(frames->waiting(), 0);
}

// Two fingers 160 px apart that move to 200 (the pinch starts there), spread to 300
// and come back to endDistance: the gesture ends at a scale of endDistance / 200.
void pinch(QQuickWindow* window, int endDistance) {
  static QPointingDevice* touch = QTest::createTouchDevice();
  auto left = [](int d) { return QPoint(400 - d / 2, 300); };
  // Adding d to the left finger's x keeps the distance exact for odd values too, where d / 2
  // rounds down. For 160 the fingers are at x 320 and 480.
  auto right = [](int d) { return QPoint(400 - d / 2 + d, 300); };
  QTest::touchEvent(window, touch).press(0, left(160)).press(1, right(160));
  test::renderFrame(window);
  // The spread reaches 300 / 200 = 1.5 on the way, so a zoom applied during the gesture would
  // cause a render that the 240 case does not allow.
  for (int d : {200, 250, 300, 250, endDistance}) {
    QTest::touchEvent(window, touch).move(0, left(d)).move(1, right(d));
    test::renderFrame(window);
  }
  QTest::touchEvent(window, touch).release(0, left(endDistance)).release(1, right(endDistance));
  test::renderFrame(window);
}

TEST_P(PdfPagesViewTest, TheZoomChangesOnlyInHalvesWhenTheGestureEnds) {
  struct Case {
    int endDistance;
    double zoom;
    bool rendersAgain;
  };
  // 240 / 200 = 1.2 is nearer to 1.0 than to 1.5, so nothing changes; 260 / 200 = 1.3 is nearer to
  // 1.5 and the page is rendered again.
  for (const Case c : {Case{240, 1.0, false}, Case{260, 1.5, true}}) {
    SCOPED_TRACE(c.endDistance);
    ASSERT_TRUE(show(3, 900, 700)) << h.lastError().toStdString();
    ASSERT_TRUE(test::waitUntil([&] {
      h.frame();
      return model->slotAt(0) && model->slotAt(0)->hasImage();
    }));
    const int before = document->rendersOf[0];
    pinch(h.window(), c.endDistance);
    test::drainEvents();
    EXPECT_DOUBLE_EQ(model->zoom(), c.zoom);
    if (c.rendersAgain) {
      EXPECT_TRUE(test::waitUntil([&] { return document->rendersOf[0] > before; }));
    } else {
      EXPECT_EQ(document->rendersOf[0], before);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Themes, PdfPagesViewTest, ::testing::Values(1, 2));

}  // namespace
}  // namespace lk
