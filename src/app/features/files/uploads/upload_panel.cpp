/*
 * Turns a list of upload jobs into the texts and figures of one panel redraw. A single pass over
 * the jobs makes the line of each running job and gathers sizes, fractions and speeds; the summary
 * line is made from those sums afterwards. Reading a job's rate trims its samples and moves its
 * smoothing on, so building a view changes the jobs' shared rates.
 */
#include "features/files/uploads/upload_panel.h"

#include <algorithm>

namespace lk {

namespace {

int countOf(const QList<UploadJob>& jobs, UploadJobStatus status) {
  return static_cast<int>(
      std::count_if(jobs.cbegin(), jobs.cend(), [&](const UploadJob& job) { return job.status == status; }));
}

}  // namespace

QString uploadPanelHeadline(const QList<UploadJob>& jobs) {
  const int running = countOf(jobs, UploadJobStatus::running);
  if (running >= 1)
    return QStringLiteral("Uploading %1 file%2…").arg(running).arg(running != 1 ? QStringLiteral("s") : QString());
  if (countOf(jobs, UploadJobStatus::waiting) > 0) return QStringLiteral("Waiting for connection…");
  const int failed = countOf(jobs, UploadJobStatus::failed);
  if (failed >= 1)
    return QStringLiteral("%1 upload%2 failed").arg(failed).arg(failed != 1 ? QStringLiteral("s") : QString());
  return QStringLiteral("Uploads complete");
}

UploadPanelView buildUploadPanel(const QList<UploadJob>& jobs, TimeLeftHold& summaryHold) {
  UploadPanelView view;
  UploadPanelSummary& summary = view.summary;
  summary.headline = uploadPanelHeadline(jobs);
  // Starts at 0, not none, so that the first speed can be added. One running job without a speed
  // makes the sum none for good, since a partial sum would overstate the time left.
  std::optional<double> speedSum = 0.0;
  std::optional<double> smoothedSum = 0.0;
  qint64 total = 0;
  qint64 done = 0;
  double fractions = 0;
  for (const UploadJob& job : jobs) {
    fractions += job.fraction;
    if (job.status == UploadJobStatus::failed) {
      summary.anyFailed = true;
      if (!summary.firstError && job.errorMessage) summary.firstError = job.errorMessage;
      // A failed job still counts in the mean fraction, but its unsent bytes must not lengthen the
      // time left.
      continue;
    }
    total += job.size;
    done += job.status == UploadJobStatus::done ? job.size : job.doneBytes();
    if (job.status != UploadJobStatus::running) continue;
    summary.anyRunning = true;
    std::optional<double> speed;
    std::optional<double> smoothed;
    if (job.rate) {
      speed = job.rate->bytesPerSecond();
      smoothed = job.rate->smoothedBytesPerSecond();
      const std::optional<QString> line = transferLine(speed, job.rate->hold(), smoothed, job.size, job.doneBytes());
      if (line) view.jobLines.insert(job.id, *line);
    }
    speedSum = speed && speedSum ? std::optional<double>(*speedSum + *speed) : std::nullopt;
    smoothedSum = smoothed && smoothedSum ? std::optional<double>(*smoothedSum + *smoothed) : std::nullopt;
  }
  // An empty list keeps the mean at 0 instead of dividing by zero.
  if (!jobs.isEmpty()) summary.meanFraction = fractions / static_cast<double>(jobs.size());
  if (summary.anyRunning) summary.line = transferLine(speedSum, summaryHold, smoothedSum, total, done);
  return view;
}

}  // namespace lk
