/*
 * Keeps the panel's view up to date for QML: new jobs and a one-second ticker both lead to a
 * redraw, which rebuilds the view, raises the revision and signals. Jobs set before the component
 * is complete are only stored, because the clock and the hold do not exist until then.
 */
#include "features/files/uploads/upload_panel_model.h"

#include <algorithm>

#include "core/theme/quick/kit_services.h"
#include "core/utils/timer_source.h"

namespace lk {

UploadPanelModel::UploadPanelModel(QObject* parent) : QObject(parent) {}

// The ticker goes before the timers it runs on.
UploadPanelModel::~UploadPanelModel() { ticker_.reset(); }

void UploadPanelModel::componentComplete() {
  KitServices* kit = KitServices::of(this);
  if (!kit) return;
  timers_ = kit->timers();
  hold_ = std::make_unique<TimeLeftHold>(*timers_);
  redraw();
}

void UploadPanelModel::setJobs(const QVariantList& jobs) {
  jobsVariant_ = jobs;
  jobs_.clear();
  for (const QVariant& value : jobs)
    if (value.canConvert<UploadJob>()) jobs_.append(value.value<UploadJob>());
  emit jobsChanged();
  if (timers_) redraw();
}

bool UploadPanelModel::tickerActive() const { return ticker_ && ticker_->isActive(); }

// The revision is unused here; passing it makes a QML binding ask again after each redraw.
QString UploadPanelModel::statsFor(const QString& jobId, int) const { return view_.jobLines.value(jobId); }

void UploadPanelModel::redraw() {
  const bool running = std::any_of(jobs_.cbegin(), jobs_.cend(),
                                   [](const UploadJob& job) { return job.status == UploadJobStatus::running; });
  // A ticker already running is kept, so new jobs do not restart its second.
  if (running && !ticker_) {
    ticker_ = std::make_unique<Timer>(*timers_);
    ticker_->startPeriodic(1000, [this] { redraw(); });
  } else if (!running) {
    ticker_.reset();
  }
  view_ = buildUploadPanel(jobs_, *hold_);
  ++revision_;
  emit redrawn();
}

}  // namespace lk
