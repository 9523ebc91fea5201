#pragma once

#include <QMetaType>
#include <QObject>
#include <QString>
#include <QVariantList>

#include <memory>
#include <optional>

#include "features/files/upload/upload_source.h"
#include "features/files/uploads/transfer_rate.h"

namespace lk {

// A file chosen for upload: its name on the NAS, its bytes, and its MIME type (none
// when it has no known one).
struct PickedUpload {
  QString name;
  UploadSource source;
  std::optional<QString> mimeType;
};

// Where one row of the upload panel stands (the uploader reports through its own
// UploadStatus: waiting, uploading).
enum class UploadJobStatus { running, waiting, done, failed };

QString uploadJobStatusName(UploadJobStatus status);

// One row of the upload panel; every change makes a new value. The rate is shared by
// the copies of a row and replaced when the job turns running again.
struct UploadJob {
  Q_GADGET
  Q_PROPERTY(QString id MEMBER id CONSTANT)
  Q_PROPERTY(QString name MEMBER name CONSTANT)
  Q_PROPERTY(double fraction MEMBER fraction CONSTANT)
  // "running", "waiting", "done", "failed".
  Q_PROPERTY(QString status READ statusName CONSTANT)
  Q_PROPERTY(QString errorMessage READ errorText CONSTANT)
  Q_PROPERTY(qint64 size MEMBER size CONSTANT)

public:
  QString id;
  QString name;
  double fraction = 0;
  UploadJobStatus status = UploadJobStatus::running;
  std::optional<QString> errorMessage;
  qint64 size = 0;
  std::shared_ptr<TransferRate> rate;

  QString statusName() const { return uploadJobStatusName(status); }
  QString errorText() const { return errorMessage.value_or(QString()); }
  // round(fraction × size).
  qint64 doneBytes() const;
  bool operator==(const UploadJob&) const = default;
};

// The rows as QML reads them (UploadPanel's `jobs`).
QVariantList uploadJobsForQml(const QList<UploadJob>& jobs);

}  // namespace lk

Q_DECLARE_METATYPE(lk::UploadJob)
