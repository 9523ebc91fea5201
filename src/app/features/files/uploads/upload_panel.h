#pragma once

#include <QHash>
#include <QList>
#include <QString>

#include <optional>

#include "features/files/uploads/transfer_rate.h"
#include "features/files/uploads/upload_job.h"

namespace lk {

// The narrow layout's one card over all jobs.
struct UploadPanelSummary {
  QString headline;
  double meanFraction = 0;
  bool anyFailed = false;
  bool anyRunning = false;
  // The transfer line over the jobs that have not failed, shown while any runs.
  std::optional<QString> line;
  std::optional<QString> firstError;
};

// What one redraw of the upload panel shows. Each redraw reads every running job's
// rate once (which advances its smoothing).
struct UploadPanelView {
  QHash<QString, QString> jobLines;  // running jobs that have a transfer line
  UploadPanelSummary summary;
};

// "Uploading 2 files…", "Waiting for connection…", "1 upload failed", "Uploads complete".
QString uploadPanelHeadline(const QList<UploadJob>& jobs);
UploadPanelView buildUploadPanel(const QList<UploadJob>& jobs, TimeLeftHold& summaryHold);

}  // namespace lk
