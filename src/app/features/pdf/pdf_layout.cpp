/*
 * Works out the pixel size of a page, the range of pages to keep rendered, the page shown and the
 * zoom step. The functions are pure and share only the limits from the header. Pages are taken as
 * stacked at equal distances of itemExtent.
 */
#include "features/pdf/pdf_layout.h"

#include <algorithm>
#include <cmath>

namespace lk {

PdfPixelSize pdfRenderSize(double aspect, double ratio, double logicalWidth, double zoom) {
  const double scale = std::min(ratio * zoom, kPdfMaxScale);
  double width = logicalWidth * scale;
  double height = width / aspect;
  const double longer = std::max(width, height);
  if (longer > kPdfMaxSide) {
    width *= kPdfMaxSide / longer;
    height *= kPdfMaxSide / longer;
  }
  // std::round takes halves away from zero.
  const auto side = [](double v) { return std::max(1, static_cast<int>(std::round(v))); };
  return {side(width), side(height)};
}

PdfWindow pdfActiveWindow(qint64 bytesPerPage, int pageCount, double itemExtent, double offset, double viewportHeight) {
  const auto clamp = [](double v, int lo, int hi) { return static_cast<int>(std::clamp(v, double(lo), double(hi))); };
  const int first = clamp(std::floor(offset / itemExtent), 0, pageCount - 1);
  // Less one, so a page starting right at the lower edge isn't counted: 1000 high with pages of
  // 500 gives 0 to 1.
  const int last = clamp(std::floor((offset + viewportHeight - 1) / itemExtent), first, pageCount - 1);
  PdfWindow window{first, last};
  // Visible pages use up the budget but are never dropped for it.
  qint64 bytes = qint64(last - first + 1) * bytesPerPage;
  if (window.first >= 1 && bytes + bytesPerPage <= kPdfWindowBudget) {
    --window.first;
    bytes += bytesPerPage;
  }
  if (window.last < pageCount - 1 && bytes + bytesPerPage <= kPdfWindowBudget) ++window.last;
  return window;
}

int pdfShownPage(double viewportHeight, double offset, double itemExtent, int pageCount) {
  const double page = std::floor((viewportHeight / 2 + offset) / itemExtent) + 1;
  return static_cast<int>(std::clamp(page, 1.0, double(std::max(pageCount, 1))));
}

// 1.3 doubles to 2.6, rounds to 3 and gives 1.5.
double pdfZoomStep(double scale) { return std::round(scale * 2) / 2; }

}  // namespace lk
