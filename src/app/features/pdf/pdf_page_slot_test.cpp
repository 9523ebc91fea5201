/*
 * Drives page slots against a fake document and a real render queue. The fixture stores the
 * end-of-frame callbacks instead of running them, so a test can count the images waiting to be
 * released. Where timing matters, a gate holds a render open while the slot is updated or
 * destroyed, and `settle` then lets the remaining work finish before the checks.
 */
#include "features/pdf/pdf_page_slot.h"

#include <gtest/gtest.h>

#include "features/pdf/pdf_test_document.h"
#include "support/test_support.h"

namespace lk {
namespace {

// The 300 × 400 slot has the aspect 0.75 that the tests expect of the fake's pages, so a page
// fills it at 300 × 400 pixels for ratio 1 and zoom 1.
struct PdfPageSlotTest : ::testing::Test {
  std::shared_ptr<test::FakePdfDocument> document = std::make_shared<test::FakePdfDocument>();
  PdfRenderQueue queue;
  QList<std::function<void()>> frameEnds;
  PdfSlotParams params{300, 400, 1, 1, true};

  std::unique_ptr<PdfPageSlot> slot(int index) {
    return std::make_unique<PdfPageSlot>(document, queue, index,
                                         [this](std::function<void()> cb) { frameEnds.append(std::move(cb)); });
  }
  void settle() { test::drainEvents(); }
};

// Six pixels of four bytes make 24. Byte 16 is the red of pixel 4, which is row 1, column 1 at
// three pixels a row; padded rows would put it elsewhere.
TEST(PdfDecode, WrapsPackedRowsWithoutPadding) {
  QByteArray pixels;
  for (int i = 0; i < 6; ++i) pixels.append(QByteArray::fromHex("11223344"));
  pixels[4 * 4] = char(0x99);  // row 1, column 1 of a 3 × 2 image
  const QImage image = pdfDecodePixels(pixels, 3, 2);
  ASSERT_FALSE(image.isNull());
  EXPECT_EQ(image.format(), QImage::Format_RGBA8888);
  EXPECT_EQ(image.bytesPerLine(), 12);
  EXPECT_EQ(qRed(image.pixel(1, 1)), 0x99);
  EXPECT_EQ(qGreen(image.pixel(0, 0)), 0x22);
  EXPECT_TRUE(pdfDecodePixels(pixels.left(20), 3, 2).isNull());
  EXPECT_TRUE(pdfDecodePixels(pixels, 0, 2).isNull());
}

// 300 wide at ratio 2 gives 600, and 600 ÷ 0.75 gives 800.
TEST_F(PdfPageSlotTest, RendersAtTheFittedPixelSize) {
  auto s = slot(0);
  params.pixelRatio = 2;
  s->start(params);
  settle();
  ASSERT_FALSE(s->image().isNull());
  EXPECT_EQ(s->image().size(), QSize(600, 800));
  EXPECT_EQ(s->renderedSize(), (PdfPixelSize{600, 800}));
  EXPECT_DOUBLE_EQ(s->aspect(), 0.75);
  EXPECT_EQ(s->imageBytes(), 600 * 800 * 4);
}

TEST_F(PdfPageSlotTest, APageLeavingTheWindowMidRenderNeverShowsTheResult) {
  document->renderGate = Pending<void>::create();
  auto s = slot(1);
  s->start(params);
  // Waiting until the render has begun puts the job past both of its own token checks, so only the
  // check in `render` can still reject the pixels.
  ASSERT_TRUE(test::waitUntil([&] { return document->renders == 1; }));
  PdfSlotParams gone = params;
  gone.active = false;
  s->update(gone);
  document->renderGate->set();
  settle();
  EXPECT_TRUE(s->image().isNull());
  EXPECT_EQ(s->imageBytes(), 0);
  EXPECT_FALSE(s->failed());
}

TEST_F(PdfPageSlotTest, DroppingFreesTheImageAfterTheFrameAndZoomRerendersOnlyOnChange) {
  auto s = slot(0);
  s->start(params);
  settle();
  ASSERT_EQ(document->renders, 1);
  s->update(params);  // a rebuild at the same zoom (a gesture ending at 1.2 → 1.0)
  settle();
  EXPECT_EQ(document->renders, 1);
  // 1.3 steps to 1.5, hence the width of 450. The first render queued no release because it
  // replaced nothing.
  params.zoom = pdfZoomStep(1.3);
  s->update(params);
  settle();
  EXPECT_EQ(document->renders, 2);
  EXPECT_EQ(s->image().width(), 450);
  // The replaced image waits for the end of the frame.
  EXPECT_EQ(frameEnds.size(), 1);

  params.active = false;
  s->update(params);
  // No `settle` is needed: `update` drops the image before it returns.
  EXPECT_TRUE(s->image().isNull());
  EXPECT_EQ(frameEnds.size(), 2);
  for (auto& end : frameEnds) end();
}

TEST_F(PdfPageSlotTest, AFailedRenderShowsTheFailureUnlessAnImageIsShown) {
  document->failRender = true;
  auto s = slot(0);
  s->start(params);
  settle();
  EXPECT_TRUE(s->failed());
  document->failRender = false;
  s->retry();
  settle();
  EXPECT_FALSE(s->failed());
  ASSERT_FALSE(s->image().isNull());

  // With an image already shown, the failure at zoom 2 must leave both that image and the cleared
  // flag as they were.
  document->failRender = true;
  params.zoom = 2;
  s->update(params);
  settle();
  EXPECT_FALSE(s->failed());
  EXPECT_FALSE(s->image().isNull());
}

// Page 0 renders (held at its render), page 1 waits in the queue behind it.
struct PdfPageSlotQueueTest : PdfPageSlotTest {
  // Members of the derived fixture are destroyed before those of its base, so both slots go before
  // the queue they refer to.
  std::unique_ptr<PdfPageSlot> a, b;
  void SetUp() override {
    document->renderGate = Pending<void>::create();
    a = slot(0);
    b = slot(1);
    a->start(params);
    b->start(params);
    ASSERT_TRUE(test::waitUntil([&] { return document->renders == 1; }));
    // Gives page 1 time to run ahead, which a queue that is not serial would let it do.
    settle();
  }
};

TEST_F(PdfPageSlotQueueTest, SlotsShareOneSerialQueue) {
  // b's page size is asked only after a's render has finished.
  EXPECT_EQ(document->order, QList<int>{0});
  document->renderGate->set();
  ASSERT_TRUE(test::waitUntil([&] { return !b->image().isNull(); }));
  EXPECT_EQ(document->order, (QList<int>{0, 1}));
}

// Page 1 is destroyed while its job waits. The job must not reach the document, and page 0 must
// still finish.
TEST_F(PdfPageSlotQueueTest, AGoneSlotIgnoresItsQueuedJob) {
  b.reset();
  document->renderGate->set();
  ASSERT_TRUE(test::waitUntil([&] { return !a->image().isNull(); }));
  settle();
  EXPECT_EQ(document->order, QList<int>{0});
}

}  // namespace
}  // namespace lk
