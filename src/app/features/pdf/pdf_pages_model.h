#pragma once

#include <QObject>
#include <QPointer>

#include <map>
#include <memory>

#include "core/channels/phone_pdf_api.h"
#include "core/utils/task_scope.h"
#include "core/utils/timer_source.h"
#include "features/pdf/pdf_layout.h"
#include "features/pdf/pdf_page_slot.h"
#include "features/pdf/pdf_render_queue.h"

class QQuickItem;

namespace lk {

// The state of a document's vertical list of pages: the first page's shape, the
// active window of pages kept decoded, the page indicator, the zoom, and one slot per
// page the list keeps built (the visible ones and one viewport height around them).
class PdfPagesModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(int pageCount READ pageCount CONSTANT)
  Q_PROPERTY(bool firstSizeFailed READ firstSizeFailed NOTIFY changed)
  Q_PROPERTY(bool loading READ loading NOTIFY changed)
  Q_PROPERTY(int shownPage READ shownPage NOTIFY changed)
  Q_PROPERTY(bool indicatorVisible READ indicatorVisible NOTIFY changed)
  Q_PROPERTY(double itemExtent READ itemExtent NOTIFY changed)
  Q_PROPERTY(double slotWidth READ slotWidth NOTIFY changed)
  Q_PROPERTY(double slotHeight READ slotHeight NOTIFY changed)
  Q_PROPERTY(double zoom READ zoom NOTIFY changed)
  // Moves on with every change, so that bindings over slotAt read again.
  Q_PROPERTY(int revision READ revision NOTIFY changed)

public:
  static constexpr qint64 kIndicatorMs = 1500;
  static constexpr double kGap = 16;
  static constexpr double kSidePadding = 16;

  // afterFrame: none waits for the frames of the attached view (attachView).
  PdfPagesModel(std::shared_ptr<PhonePdfDocument> document, TimerSource& timers, PdfPageSlot::AfterFrame afterFrame,
                QObject* parent = nullptr);
  ~PdfPagesModel() override;

  // Starts the indicator's quiet time and asks the first page's size.
  void start();

  int pageCount() const { return document_->pageCount(); }
  bool firstSizeFailed() const { return firstSizeFailed_; }
  bool loading() const { return pageCount() > 0 && !firstSizeFailed_ && !firstAspect_; }
  int shownPage() const { return shownPage_; }
  bool indicatorVisible() const { return indicatorVisible_; }
  double zoom() const { return zoom_; }
  int revision() const { return revision_; }
  double itemExtent() const { return slotHeight() + kGap; }
  double slotWidth() const { return std::max(1.0, width_ - 2 * kSidePadding); }
  double slotHeight() const { return firstAspect_ ? slotWidth() / *firstAspect_ : slotWidth(); }
  PdfWindow window() const { return windowAt(offset_); }

  // The available size and the screen's pixel ratio (a new ratio renders again).
  Q_INVOKABLE void setViewport(double width, double height, double pixelRatio);
  // A scroll notification of the list itself.
  Q_INVOKABLE void scrolled(double offset);
  // A zoom gesture ended at this scale.
  Q_INVOKABLE void zoomEnded(double scale);
  Q_INVOKABLE PdfPageSlot* slotAt(int index) const;
  // The view that draws the pages: replaced images go after its next frame (through
  // the kit's end-of-frame seam); without one they go at once.
  Q_INVOKABLE void attachView(QQuickItem* view);

  // The decoded bytes the slots hold.
  qint64 decodedBytes() const;
  int slotCount() const { return static_cast<int>(slots_.size()); }

signals:
  void changed();

private:
  QCoro::Task<void> loadFirstSize();
  void restartIndicator();
  PdfWindow windowAt(double offset) const;
  void rebuild();
  void announce();
  void afterFrame(std::function<void()> callback);

  std::shared_ptr<PhonePdfDocument> document_;
  TimerSource& timers_;
  PdfPageSlot::AfterFrame afterFrame_;
  QPointer<QQuickItem> view_;
  PdfRenderQueue queue_;
  double zoom_ = 1;
  std::optional<double> firstAspect_;
  bool firstSizeFailed_ = false;
  int shownPage_ = 1;
  double offset_ = 0;
  bool indicatorVisible_ = true;
  TimerSource::TimerId indicator_ = 0;
  double width_ = 0;
  double height_ = 0;
  double pixelRatio_ = 1;
  int revision_ = 0;
  std::map<int, std::unique_ptr<PdfPageSlot>> slots_;
  TaskScope scope_;
};

}  // namespace lk
