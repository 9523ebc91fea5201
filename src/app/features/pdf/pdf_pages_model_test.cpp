/*
 * Checks the page list against a fake document and a virtual clock, so quiet times pass without
 * real waiting. `make` builds a model, starts it, gives it a viewport 800 high and drains events,
 * leaving the first pages rendered when sizes and renders succeed. The tests then scroll or zoom
 * and compare the layout, the indicator, the render counts and the decoded bytes.
 */
#include "features/pdf/pdf_pages_model.h"

#include <gtest/gtest.h>

#include "features/pdf/pdf_test_document.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"

namespace lk {
namespace {

// `timers` is declared before `model` and so outlives it; the model's destructor still cancels its
// indicator timer there.
struct PdfPagesModelTest : ::testing::Test {
  test::VirtualTimerSource timers;
  std::shared_ptr<test::FakePdfDocument> document = std::make_shared<test::FakePdfDocument>();
  std::unique_ptr<PdfPagesModel> model;

  void make(int pages, double width = 1280) {
    document->pages = pages;
    // Frames end at once here: old images go on the next turn.
    model = std::make_unique<PdfPagesModel>(document, timers, [](std::function<void()> cb) { cb(); });
    model->start();
    model->setViewport(width, 800, 1);
    test::drainEvents();
  }
};

// A document without pages is neither loading nor failed, so the view must tell this case by the
// page count.
TEST_F(PdfPagesModelTest, NoPagesNeverAsksASize) {
  make(0);
  EXPECT_EQ(document->sizeCalls, 0);
  EXPECT_FALSE(model->loading());
  EXPECT_FALSE(model->firstSizeFailed());
  EXPECT_EQ(model->slotCount(), 0);
}

TEST_F(PdfPagesModelTest, AFailingFirstSizeFailsTheView) {
  document->failSize = true;
  make(4);
  EXPECT_TRUE(model->firstSizeFailed());
  EXPECT_FALSE(model->loading());
  EXPECT_EQ(document->renders, 0);
}

// 1280 less 16 on each side is 1248; divided by 0.75 that is 1664, and the gap of 16 makes 1680.
TEST_F(PdfPagesModelTest, LaysPagesOutAtTheFirstPagesShape) {
  make(4);
  EXPECT_FALSE(model->loading());
  EXPECT_DOUBLE_EQ(model->slotWidth(), 1248);
  EXPECT_DOUBLE_EQ(model->slotHeight(), 1664);
  EXPECT_DOUBLE_EQ(model->itemExtent(), 1680);
  ASSERT_TRUE(model->slotAt(0));
  EXPECT_FALSE(model->slotAt(0)->image().isNull());
}

TEST_F(PdfPagesModelTest, TheIndicatorFadesAfterQuietTime) {
  make(20);
  EXPECT_TRUE(model->indicatorVisible());
  timers.advance(1000);
  // Restarts the 1500 ms, so the indicator is still up at 2000 ms, only 1000 after this scroll.
  model->scrolled(500);
  timers.advance(1000);
  EXPECT_TRUE(model->indicatorVisible());
  model->scrolled(900);
  timers.advance(1499);
  EXPECT_TRUE(model->indicatorVisible());
  timers.advance(1);
  EXPECT_FALSE(model->indicatorVisible());
  model->scrolled(1000);
  EXPECT_TRUE(model->indicatorVisible());
  EXPECT_EQ(model->shownPage(), 1);
  model->scrolled(3000);
  EXPECT_EQ(model->shownPage(), 3);  // (400 + 3000) ÷ 1680, from 1
}

// 1.2 steps back to the current 1.0 and changes nothing, while 1.3 steps to 1.5 and renders again.
TEST_F(PdfPagesModelTest, ZoomRendersAgainOnlyOnAHalfStepChange) {
  make(3);
  const int before = document->renders;
  model->zoomEnded(1.2);
  test::drainEvents();
  EXPECT_EQ(document->renders, before);
  model->zoomEnded(1.3);
  test::drainEvents();
  EXPECT_DOUBLE_EQ(model->zoom(), 1.5);
  EXPECT_GT(document->renders, before);
}

TEST_F(PdfPagesModelTest, ALongDocumentStaysWithinTheWindowAndRendersEachPageOncePerVisit) {
  // Narrow pages: several visible at once, and the list builds more than the window.
  make(500, 232);
  // A width of 232 leaves slots 200 wide. At scale 3 the largest image is 600 × 800, or 1,920,000
  // bytes.
  const PdfPixelSize largest = pdfRenderSize(0.75, kPdfMaxScale, model->slotWidth(), 1);
  ASSERT_LT(model->window().last, 10);
  const qint64 perPage = qint64(largest.width) * largest.height * 4;
  const double end = model->itemExtent() * 500 - 800;
  // Items are about 283 high, so steps of 200 pass over no page.
  for (double offset = 0; offset <= end; offset += 200) {
    model->scrolled(offset);
    test::drainEvents();
    const PdfWindow w = model->window();
    ASSERT_LE(model->decodedBytes(), qint64(w.last - w.first + 1) * perPage) << offset;
    // Three pages either side reach the slots that are built but inactive, which must hold no
    // image; `slotAt` gives null for indexes that are not built, negative ones included.
    for (int i = w.first - 3; i <= w.last + 3; ++i) {
      const PdfPageSlot* slot = model->slotAt(i);
      if (slot && (i < w.first || i > w.last)) {
        ASSERT_TRUE(slot->image().isNull()) << i << " at " << offset;
      }
    }
  }
  // Exactly one render each: a page that stays in the window while the list scrolls must not
  // render again, and none may be missed.
  for (int i = 0; i < 500; ++i) ASSERT_EQ(document->rendersOf[i], 1) << i;
}

}  // namespace
}  // namespace lk
