#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <variant>

#include <qcoro/qcorotask.h>

#include "core/utils/task_scope.h"
#include "features/drives/storage_drive.h"
#include "features/phone_backup/album_measures.h"
#include "features/phone_backup/backup_draft_extra.h"
#include "features/phone_backup/backup_models.h"
#include "features/phone_backup/backup_records.h"
#include "features/phone_backup/destination_browse.h"
#include "features/phone_backup/provider_value.h"

namespace lk {

class NoticeQueue;
class PhoneBackupModule;
template <typename Key, typename Controller>
class Followed;

// The pattern ("/backups/:id/review") with its first ":id" replaced by the backup id,
// percent-encoded as one path segment (an id of the NAS cannot add segments or a query).
QString phoneBackupRoute(const QString& pattern, const QString& id);

// What is known of one album's measure: its value, or that it failed (neither: it runs).
struct MeasureLook {
  std::optional<AlbumMeasure> measure;
  bool failed = false;
};

// What a draft needs on its drive: none while some size is not known.
struct DestinationPlan {
  std::optional<qint64> needed;
  QList<BackupSource> failedSources;  // albums whose measure failed, in draft order
  qint64 unknownSizeCount = 0;
  bool operator==(const DestinationPlan&) const = default;
};

DestinationPlan destinationPlan(const QList<BackupSource>& sources, const PhoneBackupSettings& settings,
                                const std::function<MeasureLook(const QString& albumId)>& measureOf);

// What the backup screens reach: the photo backup, the window's notices and the router.
struct BackupScreenDeps {
  PhoneBackupModule* module = nullptr;
  NoticeQueue* notices = nullptr;
  std::function<void(const QString& location, const QVariant& extra)> push;
  std::function<void(const QString& location)> go;
  // Closes the screen on top (back to where it was opened from).
  std::function<void()> pop;
  // Follows the changes of the signed-in member's id (phoneBackupMemberId); empty: none.
  std::function<void(QObject* context, std::function<void()>)> watchMemberId;
};

// The backups list: every record of the active NAS, of every device.
class BackupsListModel : public QObject {
  Q_OBJECT
  // loading, failed, rows (id, title, subtitle, rowState, lastRunAt, needsAnswer, route)
  Q_PROPERTY(QVariantMap view READ view NOTIFY viewChanged)
public:
  explicit BackupsListModel(BackupScreenDeps deps, QObject* parent = nullptr);
  ~BackupsListModel() override;
  QVariantMap view() const { return view_; }

signals:
  void viewChanged();

private:
  void rebuild();

  BackupScreenDeps deps_;
  std::unique_ptr<Followed<std::monostate, ProviderValue<QList<PhoneBackup>>>> backups_;
  QVariantMap view_;
};

// The album picker: the selection, a measure for every selected album, and the draft
// "Next" hands on.
class AlbumPickerModel : public QObject {
  Q_OBJECT
  // loading, failed, albums (id, name, selected, measuring, failed, hasMeasure,
  // itemCount, totalBytes, unknownSizeCount), canNext
  Q_PROPERTY(QVariantMap view READ view NOTIFY viewChanged)
public:
  explicit AlbumPickerModel(BackupScreenDeps deps, QObject* parent = nullptr);
  ~AlbumPickerModel() override;
  QVariantMap view() const { return view_; }

  Q_INVOKABLE void setSelected(const QString& albumId, bool selected);
  Q_INVOKABLE void retry(const QString& albumId);
  // The draft of the selected albums in album-list order; none while "Next" is off.
  std::optional<BackupDraft> draft() const;
  Q_INVOKABLE void next();

signals:
  void viewChanged();

private:
  void rebuild();
  MeasureLook lookOf(const QString& albumId) const;

  BackupScreenDeps deps_;
  std::unique_ptr<Followed<std::monostate, PhoneAlbumsController>> albums_;
  std::set<QString> selected_;
  std::map<QString, std::unique_ptr<Followed<QString, AlbumMeasureController>>> measures_;
  QVariantMap view_;
};

// The new-backup destination: drive, then folder, then the check and Start. Every
// await goes through the model's scope, so nothing changes once the page is gone.
class DestinationScreenModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(QVariantMap view READ view NOTIFY viewChanged)
public:
  DestinationScreenModel(BackupScreenDeps deps, BackupDraft draft, QObject* parent = nullptr);
  ~DestinationScreenModel() override;
  QVariantMap view() const { return view_; }
  const PhoneBackupSettings& settings() const { return settings_; }

  Q_INVOKABLE void chooseDrive(const QString& driveId);
  Q_INVOKABLE void openFolder(const QString& folderId);
  Q_INVOKABLE void useFolder();
  Q_INVOKABLE void usePrivateArea();
  Q_INVOKABLE void createFolder(const QString& name);
  // One step back; false in the drive stage (the screen closes).
  Q_INVOKABLE bool back();
  Q_INVOKABLE void setAcknowledged(bool acknowledged);
  Q_INVOKABLE void setWifiOnly(bool on);
  Q_INVOKABLE void setIncludeVideos(bool on);
  Q_INVOKABLE void setIncludeRaw(bool on);
  Q_INVOKABLE void retryMeasure(const QString& albumId);
  Q_INVOKABLE void start();

signals:
  void viewChanged();

private:
  using FoldersKey = std::pair<QString, std::optional<QString>>;

  QCoro::Task<void> runPrivateArea(QString driveId);
  QCoro::Task<void> runCreateFolder(QString driveId, std::optional<QString> parent, QString name);
  QCoro::Task<void> runStart(BackupDraft draft);
  void fail(const QString& text);
  std::optional<QString> parent() const;
  void follow();
  void rebuild();
  MeasureLook lookOf(const QString& albumId) const;
  std::optional<DestinationInfo> info() const;
  bool canStart(const DestinationPlan& plan) const;

  BackupScreenDeps deps_;
  BackupDraft draft_;
  PhoneBackupSettings settings_;
  std::optional<StorageDrive> drive_;
  QList<DestinationFolder> path_;
  std::optional<QString> folderId_;
  bool acknowledged_ = false;
  bool starting_ = false;
  std::unique_ptr<Followed<std::monostate, ProviderValue<QList<StorageDrive>>>> drives_;
  std::unique_ptr<Followed<FoldersKey, ProviderValue<QList<DestinationFolder>>>> folders_;
  std::unique_ptr<Followed<QString, ProviderValue<DestinationInfo>>> info_;
  std::map<QString, std::unique_ptr<Followed<QString, AlbumMeasureController>>> measures_;
  QVariantMap view_;
  TaskScope scope_;
};

}  // namespace lk
