/*
 * Keeps the page list in step with scrolling, resizing and zooming. `start` asks for the first
 * page's size, and until that is known no slot exists; afterwards each input updates its field and
 * calls `rebuild`, which destroys slots out of reach, creates new ones and tells each whether it
 * lies in the active window. The slots share one queue, and so render in turn. `announce` closes
 * each rebuild, and a timer hides the page indicator after a quiet time.
 */
#include "features/pdf/pdf_pages_model.h"

#include <QQuickItem>

#include <cmath>

#ifdef LARKSPEN_PDF_KIT
#include "core/theme/quick/kit_services.h"
#endif

namespace lk {

PdfPagesModel::PdfPagesModel(std::shared_ptr<PhonePdfDocument> document, TimerSource& timers,
                             PdfPageSlot::AfterFrame afterFrame, QObject* parent)
    : QObject(parent), document_(std::move(document)), timers_(timers), afterFrame_(std::move(afterFrame)) {}

PdfPagesModel::~PdfPagesModel() {
  timers_.cancel(indicator_);
  // Slots go before the queue their jobs wait in.
  slots_.clear();
}

void PdfPagesModel::start() {
  restartIndicator();
  if (pageCount() > 0) scope_.start(loadFirstSize());
}

QCoro::Task<void> PdfPagesModel::loadFirstSize() {
  try {
    // Outside the render queue: nothing renders before the first page's shape is known.
    auto asking = document_->pageSize(0);
    const QSizeF size = co_await scope_(std::move(asking));
    // An empty side counts as a failure, since the aspect divides the slot width later and must be
    // neither zero nor infinite.
    if (size.width() <= 0 || size.height() <= 0) {
      firstSizeFailed_ = true;
    } else {
      firstAspect_ = size.width() / size.height();
    }
  } catch (const PhonePdfError&) {
    firstSizeFailed_ = true;
  }
  // Needed after a failure too: no slots are built then, but the view learns that loading is over.
  rebuild();
}

// Cancelling first makes the quiet time count from the latest scroll, not from an earlier one.
void PdfPagesModel::restartIndicator() {
  timers_.cancel(indicator_);
  indicator_ = timers_.schedule(kIndicatorMs, [this, life = scope_.life()] {
    if (!life) return;
    indicator_ = 0;
    indicatorVisible_ = false;
    announce();
  });
}

PdfWindow PdfPagesModel::windowAt(double offset) const {
  // First 0 and last -1 form an empty window: no index satisfies both bounds.
  if (pageCount() < 1 || !firstAspect_) return {0, -1};
  // The largest image a page of the first page's shape can get.
  const PdfPixelSize largest = pdfRenderSize(*firstAspect_, kPdfMaxScale, slotWidth(), 1);
  // Reckoned at the largest scale, so zooming does not move the window. At a slot width of 1248
  // and aspect 0.75 the size is capped at 1536 × 2048, or 12,582,912 bytes a page.
  const qint64 bytesPerPage = qint64(largest.width) * largest.height * 4;
  return pdfActiveWindow(bytesPerPage, pageCount(), itemExtent(), offset, height_);
}

void PdfPagesModel::setViewport(double width, double height, double pixelRatio) {
  if (width == width_ && height == height_ && pixelRatio == pixelRatio_) return;
  width_ = width;
  height_ = height;
  pixelRatio_ = pixelRatio;
  rebuild();
}

// Ignored until the first page's shape is known, because offsets mean nothing without the true
// item height.
void PdfPagesModel::scrolled(double offset) {
  if (!firstAspect_ || pageCount() < 1) return;
  const int page = pdfShownPage(height_, offset, itemExtent(), pageCount());
  restartIndicator();
  const PdfWindow before = windowAt(offset_);
  offset_ = offset;
  if (before == windowAt(offset_) && page == shownPage_ && indicatorVisible_) {
    // The list still moves its built range.
    rebuild();
    return;
  }
  shownPage_ = page;
  indicatorVisible_ = true;
  rebuild();
}

void PdfPagesModel::zoomEnded(double scale) {
  const double zoom = pdfZoomStep(scale);
  if (zoom == zoom_) return;
  zoom_ = zoom;
  rebuild();
}

// Held through a QPointer, which turns null when the view is destroyed, so `afterFrame` never
// meets a dangling view.
void PdfPagesModel::attachView(QQuickItem* view) { view_ = view; }

// The callback given at construction wins over the attached view.
void PdfPagesModel::afterFrame(std::function<void()> callback) {
  if (afterFrame_) {
    afterFrame_(std::move(callback));
    return;
  }
#ifdef LARKSPEN_PDF_KIT
  if (KitServices* kit = view_ ? KitServices::of(view_.data()) : nullptr) {
    kit->endOfFrame().schedule(view_.data(), std::move(callback));
    return;
  }
#endif
  // No view in a window of the kit (or a build without the UI): at once.
  callback();
}

PdfPageSlot* PdfPagesModel::slotAt(int index) const {
  const auto found = slots_.find(index);
  return found == slots_.end() ? nullptr : found->second.get();
}

qint64 PdfPagesModel::decodedBytes() const {
  qint64 total = 0;
  for (const auto& [index, slot] : slots_) total += slot->imageBytes();
  return total;
}

void PdfPagesModel::rebuild() {
  if (firstAspect_ && width_ > 0 && height_ > 0) {
    const PdfWindow w = window();
    const double extent = itemExtent();
    // Items are built for the visible area and one viewport height either side.
    const int firstBuilt = std::max(0, int(std::floor((offset_ - height_) / extent)));
    // With height 800, extent 1680 and offset 3000, the built range runs from floor(2200 ÷ 1680) =
    // 1 to floor(4600 ÷ 1680) = 2.
    const int lastBuilt = std::min(pageCount() - 1, int(std::floor((offset_ + 2 * height_) / extent)));
    // Destroying a slot frees its image and ends its `life`, so a job still waiting in the queue
    // leaves without asking the document.
    for (auto it = slots_.begin(); it != slots_.end();) {
      if (it->first < firstBuilt || it->first > lastBuilt) {
        it = slots_.erase(it);
      } else {
        ++it;
      }
    }
    for (int i = firstBuilt; i <= lastBuilt; ++i) {
      // A slot can be built and yet inactive: the built range follows the viewport, the window
      // follows the memory budget.
      const PdfSlotParams params{slotWidth(), slotHeight(), pixelRatio_, zoom_, w.first <= i && i <= w.last};
      // Indexing inserts a null pointer for a page without a slot, which is how a new page is told
      // from a known one.
      auto& slot = slots_[i];
      if (!slot) {
        // Slots go through the model's `afterFrame` and not a copy of its callback, so a view
        // attached later serves older slots as well.
        slot = std::make_unique<PdfPageSlot>(
            document_, queue_, i, [this](std::function<void()> callback) { afterFrame(std::move(callback)); });
        slot->start(params);
      } else {
        slot->update(params);
      }
    }
  }
  announce();
}

void PdfPagesModel::announce() {
  ++revision_;
  emit changed();
}

}  // namespace lk
