/*
 * Renders one page into an image and lets go of it again as the page enters and leaves the active
 * window. `start`, `update` and `retry` launch `render`, which takes a new token and queues a
 * `job`; the job asks the page's size, then its pixels, and leaves them in a shared `Outcome`.
 * Back in `render` the token is compared once more before the pixels are decoded and swapped in.
 * Replaced or dropped images pass through `disposeAfterFrame`.
 */
#include "features/pdf/pdf_page_slot.h"

#include <algorithm>

namespace lk {

QImage pdfDecodePixels(const QByteArray& pixels, int width, int height) {
  // Widened before multiplying, so large sizes do not overflow an int. A 3 × 2 page needs exactly
  // 24 bytes; 20 give a null image.
  if (width <= 0 || height <= 0 || pixels.size() != qsizetype(width) * height * 4) return {};
  // The image keeps its own reference to the bytes while it lives.
  auto* held = new QByteArray(pixels);
  return QImage(
      reinterpret_cast<const uchar*>(held->constData()), width, height, width * 4, QImage::Format_RGBA8888,
      [](void* bytes) { delete static_cast<QByteArray*>(bytes); }, held);
}

// What a job leaves for `render`. No pixels and no failure means there is nothing to swap in: the
// job was outdated, or the image shown already has the right size.
struct PdfPageSlot::Outcome {
  bool failed = false;
  std::optional<QByteArray> pixels;
  double aspect = 1;
  PdfPixelSize size;
};

PdfPageSlot::PdfPageSlot(std::shared_ptr<PhonePdfDocument> document, PdfRenderQueue& queue, int index,
                         AfterFrame afterFrame, QObject* parent)
    : QObject(parent),
      document_(std::move(document)),
      queue_(queue),
      index_(index),
      afterFrame_(std::move(afterFrame)) {}

// A disposed slot frees its image at once.
PdfPageSlot::~PdfPageSlot() = default;

double PdfPageSlot::aspect() const {
  if (pageAspect_) return *pageAspect_;
  return params_.slotHeight > 0 ? params_.slotWidth / params_.slotHeight : 1.0;
}

void PdfPageSlot::start(const PdfSlotParams& params) {
  params_ = params;
  if (params_.active) scope_.start(render());
}

// Scrolling calls this often with equal values, which must not restart a render. Only a slot that
// was active before is dropped, so repeated inactive updates emit nothing.
void PdfPageSlot::update(const PdfSlotParams& params) {
  const PdfSlotParams before = params_;
  params_ = params;
  if (params.active) {
    const bool same = before.active && before.zoom == params.zoom && before.slotWidth == params.slotWidth &&
                      before.pixelRatio == params.pixelRatio;
    if (!same) scope_.start(render());
  } else if (before.active) {
    drop();
  }
}

void PdfPageSlot::retry() {
  failed_ = false;
  emit changed();
  scope_.start(render());
}

// May run after the slot is gone, so `life` is tested before `slot` is dereferenced, and again
// after the size arrives. Past the last wait only `out` is touched, which the job co-owns.
QCoro::Task<void> PdfPageSlot::job(TaskScope::Life life, PdfPageSlot* slot, quint64 token,
                                   std::shared_ptr<PhonePdfDocument> document, std::shared_ptr<Outcome> out) {
  if (!life || slot->token_ != token) co_return;
  const int index = slot->index_;
  try {
    auto asking = document->pageSize(index);
    const QSizeF size = co_await std::move(asking);
    if (!life || slot->token_ != token) co_return;
    out->aspect = size.height() > 0 ? size.width() / size.height() : 1.0;
    const PdfSlotParams p = slot->params_;
    // Fits the page inside the slot: in a 300 × 400 slot an aspect of 0.5 gives a width of 200,
    // while 1.5 is held to 300.
    const double boxWidth = std::min(p.slotWidth, p.slotHeight * out->aspect);
    out->size = pdfRenderSize(out->aspect, p.pixelRatio, boxWidth, p.zoom);
    if (slot->renderedSize_ == out->size && !slot->image_.isNull()) co_return;
    auto rendering = document->render(index, out->size.width, out->size.height);
    QByteArray pixels = co_await std::move(rendering);
    out->pixels = std::move(pixels);
  } catch (const PhonePdfError&) {
    out->failed = true;
  }
}

QCoro::Task<void> PdfPageSlot::render() {
  const quint64 token = ++token_;
  auto out = std::make_shared<Outcome>();
  const TaskScope::Life life = scope_.life();
  const std::shared_ptr<PhonePdfDocument> document = document_;
  auto queued = queue_.run([life, this, token, document, out] { return job(life, this, token, document, out); });
  co_await scope_(std::move(queued));
  // A newer render or a drop has taken over. Leaving before the failure check keeps an outdated
  // error from marking the slot as failed.
  if (token != token_) co_return;
  if (out->failed) {
    // A failed rerender, say after a zoom, leaves the older image on screen instead of replacing
    // it with an error.
    if (image_.isNull()) {
      failed_ = true;
      emit changed();
    }
    co_return;
  }
  if (!out->pixels) co_return;
  // Decoded outside the queue: the next page's exchange may already run.
  QImage decoded = pdfDecodePixels(*out->pixels, out->size.width, out->size.height);
  out->pixels.reset();
  if (decoded.isNull()) {
    if (image_.isNull()) {
      failed_ = true;
      emit changed();
    }
    co_return;
  }
  QImage old = std::exchange(image_, std::move(decoded));
  failed_ = false;
  pageAspect_ = out->aspect;
  renderedSize_ = out->size;
  emit changed();
  disposeAfterFrame(std::move(old));
}

// The new token comes first, so a render still under way cannot bring the image back.
// `pageAspect_` is kept, and the page holds its own shape while empty.
void PdfPageSlot::drop() {
  ++token_;
  QImage old = std::exchange(image_, QImage());
  renderedSize_.reset();
  failed_ = false;
  emit changed();
  disposeAfterFrame(std::move(old));
}

void PdfPageSlot::disposeAfterFrame(QImage old) {
  if (old.isNull()) return;
  if (!afterFrame_) return;  // released here, at once
  // The callback owns the last reference; it goes when the callback has run.
  auto held = std::make_shared<QImage>(std::move(old));
  afterFrame_([held] { *held = QImage(); });
}

}  // namespace lk
