#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <exception>
#include <memory>

#include <qcoro/qcorotask.h>

#include "core/utils/task_scope.h"
#include "features/sharing/album_import_models.h"

namespace lk {

class AlbumImportRepository;

// One asynchronous list of the album import jobs (one per key of the family); it
// loads when made and on reload, and keeps the last jobs while a reload runs.
class AlbumImportsList : public QObject {
  Q_OBJECT
public:
  enum class Status { loading, ready, failed };

  explicit AlbumImportsList(std::shared_ptr<AlbumImportRepository> repository);

  Status status() const { return status_; }
  const QList<AlbumImport>& jobs() const { return jobs_; }
  // The failure of the last load (status failed), for albumImportErrorCopy.
  std::exception_ptr error() const { return error_; }
  QString errorText() const;
  void reload();

signals:
  void changed();

private:
  QCoro::Task<void> load();

  std::shared_ptr<AlbumImportRepository> repository_;
  Status status_ = Status::loading;
  QList<AlbumImport> jobs_;
  std::exception_ptr error_;
  int run_ = 0;
  TaskScope scope_;  // last: its end stops the load before the members go
};

}  // namespace lk
