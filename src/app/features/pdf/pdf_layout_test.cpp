#include "features/pdf/pdf_layout.h"

#include <gtest/gtest.h>

namespace lk {
namespace {

TEST(PdfLayout, ActiveWindowGrowsOnlyWithinTheBudget) {
  const struct {
    qint64 bytes;
    int pages;
    double extent, offset, viewport;
    PdfWindow expected;
  } cases[] = {
      // Visible 2–3 (8 MB): one page each side fits.
      {4'000'000, 10, 1000, 2500, 1500, {1, 4}},
      // Visible 2 alone; page 1 would reach 40 MB.
      {20'000'000, 10, 1000, 2500, 500, {2, 2}},
      // Page 0 before fits, page 2 after would pass the budget: the one before first.
      {12'000'000, 3, 1000, 1000, 800, {0, 1}},
      // The visible pages stay even when they alone pass the budget.
      {40'000'000, 10, 1000, 2500, 1500, {2, 3}},
      // Offsets past either end clamp to the pages there are.
      {1'000, 5, 1000, -300, 500, {0, 1}},
      {1'000, 5, 1000, 9000, 500, {3, 4}},
      {1'000, 1, 1000, 0, 5000, {0, 0}},
      // Exactly at the budget still joins.
      {kPdfWindowBudget / 3, 10, 1000, 1000, 1000, {0, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bytes << " " << c.offset << " " << c.viewport);
    const PdfWindow w = pdfActiveWindow(c.bytes, c.pages, c.extent, c.offset, c.viewport);
    EXPECT_EQ(w.first, c.expected.first);
    EXPECT_EQ(w.last, c.expected.last);
  }
}

TEST(PdfLayout, RenderSizeCapsScaleAndLongerSide) {
  const struct {
    double aspect, ratio, width, zoom;
    PdfPixelSize expected;
  } cases[] = {
      {0.75, 2, 600, 2.5, {1536, 2048}},  // scale capped at 3, then the longer side at 2048
      {1.0, 1.0, 0.2, 1.0, {1, 1}},       // never 0
      {0.5, 1, 100, 1, {100, 200}},      {2.0, 1, 3000, 1, {2048, 1024}},  // wide page: the width is the longer side
      {1.0, 1, 100.5, 1, {101, 101}},                                      // halves away from zero
      {0.75, 1.5, 600, 1, {900, 1200}},  {1.0, 1, 10, 100, {30, 30}},      // zoom alone cannot pass scale 3
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.aspect << " " << c.ratio << " " << c.width << " " << c.zoom);
    const PdfPixelSize s = pdfRenderSize(c.aspect, c.ratio, c.width, c.zoom);
    EXPECT_EQ(s.width, c.expected.width);
    EXPECT_EQ(s.height, c.expected.height);
  }
}

TEST(PdfLayout, ShownPageAndZoomSteps) {
  EXPECT_EQ(pdfShownPage(800, 0, 1000, 12), 1);
  EXPECT_EQ(pdfShownPage(800, 600, 1000, 12), 2);
  EXPECT_EQ(pdfShownPage(800, 99999, 1000, 12), 12);
  EXPECT_EQ(pdfShownPage(800, -5000, 1000, 12), 1);
  const std::pair<double, double> zooms[] = {{1.2, 1.0}, {1.3, 1.5}, {1.25, 1.5}, {0.7, 0.5}, {2.74, 2.5}};
  for (const auto& [scale, zoom] : zooms) EXPECT_DOUBLE_EQ(pdfZoomStep(scale), zoom) << scale;
}

}  // namespace
}  // namespace lk
