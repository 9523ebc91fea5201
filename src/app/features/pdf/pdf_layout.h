#pragma once

#include <QtGlobal>

namespace lk {

// The pages kept decoded at once: at most this many bytes beyond the visible pages.
inline constexpr qint64 kPdfWindowBudget = 31457280;
// No page image is larger than this on its longer side.
inline constexpr int kPdfMaxSide = 2048;
// The pixel scale never passes this, however far the user zooms.
inline constexpr double kPdfMaxScale = 3.0;

struct PdfPixelSize {
  int width = 0;
  int height = 0;
  bool operator==(const PdfPixelSize&) const = default;
};

// The pixel size a page of `aspect` (width ÷ height) gets when it is `logicalWidth`
// wide on a screen of `ratio` at `zoom`: at least 1 × 1.
PdfPixelSize pdfRenderSize(double aspect, double ratio, double logicalWidth, double zoom);

// Page indexes from 0, both inclusive.
struct PdfWindow {
  int first = 0;
  int last = 0;
  bool operator==(const PdfWindow&) const = default;
};

// The pages kept rendered: the visible ones always, then one before and one after
// while the budget allows (the one before first). pageCount at least 1.
PdfWindow pdfActiveWindow(qint64 bytesPerPage, int pageCount, double itemExtent, double offset, double viewportHeight);

// The page (from 1) under the middle of the viewport.
int pdfShownPage(double viewportHeight, double offset, double itemExtent, int pageCount);

// A gesture's final scale as the zoom the pages render at: the nearest half.
double pdfZoomStep(double scale);

}  // namespace lk
