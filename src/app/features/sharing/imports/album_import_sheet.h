#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include <qcoro/qcorotask.h>

#include "core/utils/task_scope.h"
#include "features/drives/storage_drive.h"
#include "features/phone_backup/destination_browse.h"
#include "features/sharing/album_import_models.h"

namespace lk {

class AlbumImportRepository;

// What the sheet that saves a shared album into the user's NAS takes.
struct AlbumImportSheetDeps {
  std::shared_ptr<AlbumImportRepository> repository;
  // The active NAS's name from the account card; none while unknown.
  std::function<std::optional<QString>()> activeNasName;
  // Makes the album imports lists load again.
  std::function<void()> importsChanged;
  // The active NAS's drives.
  std::function<QCoro::Task<QList<StorageDrive>>()> drives;
  // One level of a drive's folders (parent none: the drive's top folder).
  std::function<QCoro::Task<QList<DestinationFolder>>(QString driveId, std::optional<QString> parentId)> folders;
};

// The sheet's logic: the link's preview through the user's NAS, the album's password,
// the destination drive and folder, and the import's creation. One request at a time;
// results after the sheet went are dropped (its scope). `view` is what the sheet shows.
class AlbumImportSheetModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(QVariantMap view READ view NOTIFY changed)

public:
  AlbumImportSheetModel(QString link, AlbumImportSheetDeps deps, QObject* parent = nullptr);
  ~AlbumImportSheetModel() override;

  Q_INVOKABLE void start();
  Q_INVOKABLE void setPassword(const QString& password);
  Q_INVOKABLE void unlock();
  Q_INVOKABLE void save();
  // The destination picker.
  Q_INVOKABLE void chooseDrive(const QString& driveId);
  Q_INVOKABLE void openFolder(const QString& folderId);
  Q_INVOKABLE void back();
  Q_INVOKABLE void useFolder();
  Q_INVOKABLE void change();

  QVariantMap view() const;
  std::optional<QString> destination() const { return destination_; }

signals:
  void changed();
  // A save created the import: the sheet closes with true.
  void saved();

private:
  using FoldersKey = std::pair<QString, std::optional<QString>>;

  QCoro::Task<void> loadPreview();
  QCoro::Task<void> runUnlock(QString password);
  QCoro::Task<void> runSave(QString destination, std::optional<QString> password);
  QCoro::Task<void> loadDrives();
  QCoro::Task<void> loadFolders(FoldersKey key);
  std::optional<QString> parentId() const;
  QString pathText() const;
  bool requiresPassword() const { return preview_ && preview_->requiresPassword; }

  QString link_;
  AlbumImportSheetDeps deps_;
  std::optional<AlbumLinkPreview> preview_;
  std::optional<QString> loadError_;
  std::optional<QString> unlockedName_;
  std::optional<QString> destination_;
  std::optional<QString> error_;
  bool busy_ = false;
  QString password_;

  // The picker.
  bool drivesLoading_ = false;
  bool drivesFailed_ = false;
  QList<StorageDrive> drives_;
  std::optional<StorageDrive> drive_;
  QList<DestinationFolder> path_;
  bool chosen_ = false;
  bool foldersLoading_ = false;
  bool foldersFailed_ = false;
  // Answers kept per level while the sheet lives; failures are not kept.
  std::map<FoldersKey, QList<DestinationFolder>> folderCache_;
  int foldersRun_ = 0;
  TaskScope scope_;
};

}  // namespace lk
