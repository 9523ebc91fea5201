#pragma once

#include <QList>
#include <QString>

#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/utils/task_scope.h"

namespace lk {

class FilesRepository;

// A folder offered as a backup's destination.
struct DestinationFolder {
  QString id;
  QString name;
  bool canWrite = false;  // the entry's write capability
  bool operator==(const DestinationFolder&) const = default;
};

// The folders a destination may be chosen from, and new ones made there. A parent of
// none is the drive's top folder.
class DestinationBrowse {
public:
  virtual ~DestinationBrowse() = default;
  virtual QCoro::Task<QList<DestinationFolder>> list(QString driveId, std::optional<QString> parentId) = 0;
  virtual QCoro::Task<DestinationFolder> mkdir(QString driveId, std::optional<QString> parentId, QString name) = 0;
};

// Over the NAS's file API: every page of the folder (50 entries a page, by name) read
// in turn, its folders kept in that order. Failures of the file API pass unchanged.
class RealDestinationBrowse final : public DestinationBrowse {
public:
  // A folder listed past this many pages is cut there (a NAS that never ends a listing).
  static constexpr int kMaxPages = 2000;

  explicit RealDestinationBrowse(std::shared_ptr<FilesRepository> files);

  const std::shared_ptr<FilesRepository>& files() const { return files_; }

  QCoro::Task<QList<DestinationFolder>> list(QString driveId, std::optional<QString> parentId) override;
  QCoro::Task<DestinationFolder> mkdir(QString driveId, std::optional<QString> parentId, QString name) override;

private:
  QCoro::Task<QString> folderOrRoot(QString driveId, std::optional<QString> parentId);

  std::shared_ptr<FilesRepository> files_;
  TaskScope scope_;
};

}  // namespace lk
