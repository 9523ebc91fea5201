#pragma once

#include <QImage>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>

#include "core/channels/phone_pdf_api.h"
#include "core/utils/task_scope.h"
#include "features/pdf/pdf_layout.h"
#include "features/pdf/pdf_render_queue.h"

namespace lk {

// Packed RGBA rows (width × 4 bytes, top row first) as an image over the same bytes,
// without a copy; a null image when the length does not match.
QImage pdfDecodePixels(const QByteArray& pixels, int width, int height);

// What the list gives a page's slot on each rebuild.
struct PdfSlotParams {
  double slotWidth = 0;
  double slotHeight = 0;
  double pixelRatio = 1;
  double zoom = 1;
  // The page lies inside the view's active window.
  bool active = false;
};

// One page of the pages view: renders through the view's queue while it is in the
// active window, drops its image when it leaves. Every render or drop takes a new
// token; work that finds the token changed throws its result away.
class PdfPageSlot : public QObject {
  Q_OBJECT
  Q_PROPERTY(QImage image READ image NOTIFY changed)
  Q_PROPERTY(bool hasImage READ hasImage NOTIFY changed)
  Q_PROPERTY(bool failed READ failed NOTIFY changed)
  Q_PROPERTY(double aspect READ aspect NOTIFY changed)

public:
  // Runs a callback after the next frame has been drawn (the old image may still be on
  // screen until then).
  using AfterFrame = std::function<void(std::function<void()>)>;

  PdfPageSlot(std::shared_ptr<PhonePdfDocument> document, PdfRenderQueue& queue, int index, AfterFrame afterFrame,
              QObject* parent = nullptr);
  ~PdfPageSlot() override;

  void start(const PdfSlotParams& params);
  void update(const PdfSlotParams& params);
  // Clears the failed flag and renders again.
  Q_INVOKABLE void retry();

  int index() const { return index_; }
  const QImage& image() const { return image_; }
  bool hasImage() const { return !image_.isNull(); }
  bool failed() const { return failed_; }
  // This page's aspect when known, else the slot's.
  double aspect() const;
  std::optional<PdfPixelSize> renderedSize() const { return renderedSize_; }
  // Bytes of the decoded image held (0 without one).
  qint64 imageBytes() const { return image_.sizeInBytes(); }

signals:
  void changed();

private:
  struct Outcome;
  static QCoro::Task<void> job(TaskScope::Life life, PdfPageSlot* slot, quint64 token,
                               std::shared_ptr<PhonePdfDocument> document, std::shared_ptr<Outcome> out);
  QCoro::Task<void> render();
  void drop();
  void disposeAfterFrame(QImage old);

  std::shared_ptr<PhonePdfDocument> document_;
  PdfRenderQueue& queue_;
  int index_;
  AfterFrame afterFrame_;
  PdfSlotParams params_;
  QImage image_;
  std::optional<double> pageAspect_;
  std::optional<PdfPixelSize> renderedSize_;
  bool failed_ = false;
  quint64 token_ = 0;
  TaskScope scope_;
};

}  // namespace lk
