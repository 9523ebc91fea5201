/*
 * Runs the overlay's open flow as coroutines: a request marks the state as capturing, waits for a
 * frame to end, captures the boundary item and wraps the controller's draft in a handle for the
 * sheet. Closing drops that handle and may show a toast for a while. The capturing and open flags
 * together admit one flow at a time, and the task scope ties waiting work to this object's life.
 */
#include "features/bugreport/bug_report_host_state.h"

#include <algorithm>

#include "core/bugreport/screenshot_capture.h"
#include "core/theme/quick/end_of_frame.h"
#include "core/theme/quick/kit_services.h"
#include "core/utils/timer_source.h"

namespace lk {

BugReportHostState::BugReportHostState(QObject* parent) : QObject(parent) {}

BugReportHostState::~BugReportHostState() {
  // Comes first because failing the wait below can resume runOpen inside this destructor, and its
  // cleanup must not emit from a host being destroyed.
  gone_ = true;
  QObject::disconnect(requests_);
  toastTimer_.reset();
  // An open waiting for a frame that will not come ends here, not never.
  if (frameEnd_) {
    // Moved to a local so that the wait outlives the coroutine's resumption while the member is
    // already empty.
    std::shared_ptr<Pending<void>> waiting = std::move(frameEnd_);
    waiting->fail(std::make_exception_ptr(OwnerGone{}));
    waiting->resumeNow();
  }
  if (draft_) draft_.release()->deleteLater();
}

void BugReportHostState::setController(BugReportController* controller) {
  if (controller == controller_) return;
  QObject::disconnect(requests_);
  controller_ = controller;
  if (controller) {
    // Every change of the count is one request; the value itself is not used.
    requests_ = connect(controller, &BugReportController::openRequestsChanged, this, &BugReportHostState::openSheet);
    scope_.start(loadPosition(controller));
  }
  emit controllerChanged();
}

void BugReportHostState::setBoundary(QQuickItem* boundary) {
  if (boundary == boundary_) return;
  boundary_ = boundary;
  emit boundaryChanged();
}

void BugReportHostState::setDevicePixelRatio(double ratio) {
  if (ratio == devicePixelRatio_) return;
  devicePixelRatio_ = ratio;
  emit devicePixelRatioChanged();
}

void BugReportHostState::setTrackWidth(double width) {
  if (width == trackWidth_) return;
  trackWidth_ = width;
  emit trackWidthChanged();
}

void BugReportHostState::setTimersForTesting(std::shared_ptr<TimerSource> timers) { timers_ = std::move(timers); }

QCoro::Task<void> BugReportHostState::loadPosition(BugReportController* controller) {
  auto stored = co_await scope_(controller->loadTabFraction());
  // A stored 1.7 becomes 1.0; with nothing stored the tab stays where it is, at 0.5 by default.
  if (stored) setTabPosition(std::clamp(*stored, 0.0, 1.0));
}

void BugReportHostState::openSheet() {
  if (open_ || capturing_ || !controller_) return;
  scope_.start(runOpen());
}

QCoro::Task<void> BugReportHostState::runOpen() {
  if (open_ || capturing_ || !controller_) co_return;
  // Set before the first wait, so a second request in the same turn of the loop is dropped.
  setCapturing(true);
  // Idle again however this ends, unless the host went.
  struct ClearCapturing {
    BugReportHostState* host;
    TaskScope::Life life;
    // Runs on return and on exception alike; the life token tells whether the host may still be
    // touched.
    ~ClearCapturing() {
      if (life) host->setCapturing(false);
    }
  } clear{this, scope_.life()};

  // The tab is hidden from the next frame on: capture after it.
  co_await waitForFrameEnd();
  // Read after the wait, since the boundary may have been replaced or destroyed meanwhile.
  const QPointer<QQuickItem> boundary = boundary_;
  const qreal ratio = devicePixelRatio_;
  auto screenshot = co_await scope_(captureScreenshot(boundary, ratio));
  if (!controller_) co_return;
  auto handle = std::make_unique<ReportDraftHandle>(controller_->openDraft(std::move(screenshot)));
  QQmlEngine::setObjectOwnership(handle.get(), QQmlEngine::CppOwnership);
  // The open flag rises before the guard clears the capturing flag, so no request can slip in
  // between.
  setOpen(true, std::move(handle));
}

QCoro::Task<void> BugReportHostState::waitForFrameEnd() {
  QQuickItem* item = boundary_;
  if (!item) co_return;
  auto pending = Pending<void>::create();
  frameEnd_ = pending;
  // The callback holds the shared wait and not this object, so a late frame end cannot reach a
  // destroyed host.
  frames()->schedule(item, [pending] { pending->set(); });
  co_await scope_(*pending);
  if (frameEnd_ == pending) frameEnd_.reset();
}

EndOfFrame* BugReportHostState::frames() {
  if (!frames_) {
    if (KitServices* kit = KitServices::of(this)) return &kit->endOfFrame();
    frames_ = std::make_shared<WindowEndOfFrame>();
  }
  return frames_.get();
}

TimerSource* BugReportHostState::timers() {
  if (!timers_) {
    if (KitServices* kit = KitServices::of(this)) timers_ = kit->timers();
    if (!timers_) timers_ = std::make_shared<QtTimerSource>();
  }
  return timers_.get();
}

void BugReportHostState::close(const QVariant& message) {
  // Without this the earlier toast's timer would clear the new text too soon.
  toastTimer_.reset();
  const QString text = message.isValid() && !message.isNull() ? message.toString() : QString();
  setOpen(false, nullptr);
  setToast(text);
  if (text.isEmpty()) return;
  toastTimer_ = std::make_unique<Timer>(*timers());
  toastTimer_->startSingleShot(kToastMs, [this, life = scope_.life()] {
    if (life) setToast(QString());
  });
}

void BugReportHostState::dragDelta(double dx) {
  if (trackWidth_ <= 0) return;
  // On a track of 756 px a move of 189 px adds 0.25.
  setTabPosition(std::clamp(tabPosition_ + dx / trackWidth_, 0.0, 1.0));
}

void BugReportHostState::dragEnd() {
  if (!controller_) return;
  scope_.start(controller_->saveTabFraction(tabPosition_));
}

void BugReportHostState::setTabPosition(double position) {
  if (position == tabPosition_) return;
  tabPosition_ = position;
  emit tabPositionChanged();
}

void BugReportHostState::setCapturing(bool capturing) {
  if (gone_ || capturing == capturing_) return;
  capturing_ = capturing;
  emit capturingChanged();
}

void BugReportHostState::setOpen(bool open, std::unique_ptr<ReportDraftHandle> draft) {
  // The sheet may still be reading the old draft in this turn of the loop.
  std::unique_ptr<ReportDraftHandle> old = std::exchange(draft_, std::move(draft));
  const bool draftChanged = old != nullptr || draft_ != nullptr;
  const bool openChanged = open != open_;
  open_ = open;
  // Both members are set before either signal, so handlers see a matching pair. The local of the
  // same name hides the signal, hence this->.
  if (openChanged) emit this->openChanged();
  if (draftChanged) emit this->draftChanged();
  if (old) old.release()->deleteLater();
}

void BugReportHostState::setToast(const QString& text) {
  if (text == toast_) return;
  toast_ = text;
  emit toastChanged();
}

}  // namespace lk
