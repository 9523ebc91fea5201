/*
 * Lists and creates the folders a backup can go to, over the files repository. Both calls first
 * settle the parent folder's id, asking for the drive's root when no parent is given, and then
 * work on that id alone.
 */
#include "features/phone_backup/destination_browse.h"

#include "core/files/file_entry.h"
#include "features/files/files_repository.h"

namespace lk {

namespace {

DestinationFolder destinationOf(const FileEntry& entry) {
  return DestinationFolder{entry.id, entry.name, entry.capabilities.canWrite};
}

}  // namespace

RealDestinationBrowse::RealDestinationBrowse(std::shared_ptr<FilesRepository> files) : files_(std::move(files)) {}

QCoro::Task<QString> RealDestinationBrowse::folderOrRoot(QString driveId, std::optional<QString> parentId) {
  // With a parent given, the drive id is not used and no request is made for the root.
  if (parentId) co_return QString(*parentId);
  std::optional<QString> drive = std::move(driveId);
  FileEntry root = co_await scope_(files_->root(std::move(drive)));
  co_return QString(root.id);
}

QCoro::Task<QList<DestinationFolder>> RealDestinationBrowse::list(QString driveId, std::optional<QString> parentId) {
  const QString parent = co_await scope_(folderOrRoot(std::move(driveId), std::move(parentId)));
  QList<DestinationFolder> folders;
  // Pages count from 0. The loop ends at the first page that reports no more, or at the cap, and
  // what was gathered by then is returned.
  for (int page = 0; page < kMaxPages; ++page) {
    FileListPage read = co_await scope_(files_->list(parent, page));
    for (const FileEntry& entry : read.files)
      if (entry.isFolder()) folders.append(destinationOf(entry));
    if (!read.hasMore) break;
  }
  co_return folders;
}

QCoro::Task<DestinationFolder> RealDestinationBrowse::mkdir(QString driveId, std::optional<QString> parentId,
                                                            QString name) {
  const QString parent = co_await scope_(folderOrRoot(std::move(driveId), std::move(parentId)));
  FileEntry made = co_await scope_(files_->mkdir(parent, std::move(name)));
  co_return destinationOf(made);
}

}  // namespace lk
