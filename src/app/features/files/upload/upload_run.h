#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

#include "core/http/cancel_token.h"
#include "core/utils/pending.h"
#include "features/files/upload/upload_source.h"

namespace lk {

// The uploader's status while one upload runs (the upload panel's job rows have their
// own enumeration of the same name).
enum class UploadStatus { waiting, uploading };

// One running upload: reads ranges from its source, turns byte counts into progress
// and carries the cancel token that stops it. Its key names it to the connection
// manager's transfer hooks: one per run, even when two runs share an idempotency key.
class UploadRun {
public:
  using ProgressCallback = std::function<void(double fraction)>;
  using StatusCallback = std::function<void(UploadStatus)>;

  UploadRun(UploadSource source, ProgressCallback progress = {}, StatusCallback status = {});

  const UploadSource& source() const { return source_; }
  const QString& key() const { return key_; }
  CancelToken& cancelToken() { return cancel_; }
  // Settled when the upload has ended, whatever the outcome.
  const std::shared_ptr<Pending<>>& ended() const { return ended_; }
  void setStatus(UploadStatus status) const;

  // Progress of byte count / size, only when it grows: never 0, never backwards.
  void report(qint64 bytes);
  double lastFraction() const { return lastFraction_; }
  // The bytes [start, end) in one buffer, `reuse` when it is of that size and no one
  // else holds it (a source with a block reader is read into it on a worker thread).
  // Fails with the cancellation once the run is cancelled, and with
  // VALIDATION_UPLOAD_SOURCE_CHANGED when the source delivers fewer or more bytes;
  // errors of the source pass through.
  QCoro::Task<QByteArray> read(qint64 start, qint64 end, QByteArray reuse = {});

private:
  UploadSource source_;
  ProgressCallback progress_;
  StatusCallback status_;
  CancelToken cancel_;
  std::shared_ptr<Pending<>> ended_ = Pending<>::create();
  double lastFraction_ = 0;
  QString key_;
};

}  // namespace lk
