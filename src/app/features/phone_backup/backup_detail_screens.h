#pragma once

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <memory>
#include <optional>
#include <utility>
#include <variant>

#include <qcoro/qcorotask.h>

#include "core/utils/task_scope.h"
#include "features/phone_backup/backup_records.h"
#include "features/phone_backup/backup_screens.h"
#include "features/phone_backup/followed_value.h"
#include "features/phone_backup/phone_backup_actions.h"
#include "features/phone_backup/phone_backup_stores.h"
#include "features/phone_backup/phone_folder_source.h"
#include "features/phone_backup/provider_value.h"

namespace lk {

class PhotoLibrary;

// The year, month and day of an outside time as it was carried ("2025-03-01" for
// "2025-03-01T23:30:00-05:00" in any local zone); empty for an invalid time.
QString backupDayText(const QDateTime& time);

// Shows one fixed text as the only notice.
void showBackupNotice(NoticeQueue* notices, const QString& text);

// The folder hand-off: one folder picked through the folder source, handed on as a
// draft of that single source.
class FolderHandoffModel : public QObject {
  Q_OBJECT
  // picked, name, line, notAllowed, failed
  Q_PROPERTY(QVariantMap view READ view NOTIFY viewChanged)
public:
  explicit FolderHandoffModel(BackupScreenDeps deps, QObject* parent = nullptr);
  QVariantMap view() const { return view_; }

  Q_INVOKABLE void choose();
  // The draft "Next" hands on; none without a pick.
  std::optional<BackupDraft> draft() const;
  Q_INVOKABLE void next();

signals:
  void viewChanged();

private:
  QCoro::Task<void> runChoose();
  void rebuild();

  BackupScreenDeps deps_;
  std::optional<PhoneFolderPick> picked_;
  bool notAllowed_ = false;
  bool failed_ = false;
  QVariantMap view_;
  TaskScope scope_;
};

// One backup record: its state, facts and options, and the actions on it. The
// overrides set here win over every reloaded record while the screen lives.
class BackupDetailModel : public QObject {
  Q_OBJECT
  // loading, failed, headline, destinationMissing, isLocal, runsOn, from, to, phone,
  // lastBackup, isAlbum, wifiOnly, includeVideos, includeRaw, primary ("run",
  // "adopt" or ""), paused, busy, leftOutLabel
  Q_PROPERTY(QVariantMap view READ view NOTIFY viewChanged)
public:
  BackupDetailModel(BackupScreenDeps deps, QString id, QObject* parent = nullptr);
  ~BackupDetailModel() override;
  QVariantMap view() const { return view_; }

  // option: "wifiOnly", "includeVideos" or "includeRaw".
  Q_INVOKABLE void setOption(const QString& option, bool on);
  Q_INVOKABLE void runNow();
  Q_INVOKABLE void adopt();
  Q_INVOKABLE void togglePaused();
  // After the removal question was answered yes.
  Q_INVOKABLE void remove();
  Q_INVOKABLE void openLeftOut();

signals:
  void viewChanged();

private:
  enum class Action { runNow, adopt, pause, resume };
  QCoro::Task<void> runOption(PhoneBackupSettings previous, PhoneBackupSettings next);
  // The action's call, started (not a coroutine itself).
  static QCoro::Task<void> actionTask(PhoneBackupActions& actions, Action action, const QString& id);
  QCoro::Task<void> runGuarded(Action action);
  QCoro::Task<void> runRemove();
  PhoneBackupSettings effectiveSettings() const;
  bool effectivePaused() const;
  void refresh();
  void rebuild();

  BackupScreenDeps deps_;
  QString id_;
  std::optional<PhoneBackupSettings> settingsOverride_;
  std::optional<bool> pausedOverride_;
  bool busy_ = false;
  // The record as last loaded: a reload keeps it on screen.
  LastLoaded<PhoneBackup> record_;
  // None while unread or unreadable (then the backup counts as not this device's).
  std::optional<QStringList> lastIds_;
  bool idsKnown_ = false;
  std::unique_ptr<Followed<QString, ProviderValue<PhoneBackup>>> backup_;
  std::unique_ptr<Followed<std::monostate, ProviderValue<QStringList>>> localIds_;
  QVariantMap view_;
  TaskScope scope_;
};

// A small picture of one photo-library asset: asked again at every load, never kept
// between builds. `source` is the last picture's data URL (empty: the plain box).
class AssetThumbnailLoader : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString source READ source NOTIFY sourceChanged)
  Q_PROPERTY(bool loading READ loading NOTIFY sourceChanged)
public:
  explicit AssetThumbnailLoader(std::shared_ptr<PhotoLibrary> library, QObject* parent = nullptr);
  QString source() const { return source_; }
  bool loading() const { return loading_; }
  // The previous picture stays until this load has ended.
  Q_INVOKABLE void load(const QString& assetId);

signals:
  void sourceChanged();

private:
  QCoro::Task<void> run(QString assetId, int generation);

  std::shared_ptr<PhotoLibrary> library_;
  QString source_;
  bool loading_ = false;
  int generation_ = 0;
  TaskScope scope_;
};

// The review of a backup's items deleted on the NAS: a decision per item, sent at once.
class ReviewScreenModel : public QObject {
  Q_OBJECT
  // loading, failed, count, busy, canDone
  Q_PROPERTY(QVariantMap view READ view NOTIFY viewChanged)
  // One entry per listed item (key, name, sizeBytes, decision, thumbnailAssetId).
  Q_PROPERTY(QVariantList rows READ rows NOTIFY viewChanged)
public:
  ReviewScreenModel(BackupScreenDeps deps, QString id, QObject* parent = nullptr);
  ~ReviewScreenModel() override;
  QVariantMap view() const { return view_; }
  QVariantList rows() const { return rows_; }

  // decision: "backUpAgain" or "leaveOut".
  Q_INVOKABLE void decide(const QString& itemKey, const QString& decision);
  Q_INVOKABLE void decideAll(const QString& decision);
  Q_INVOKABLE void done();

  const ReviewDecisions& decisions() const { return decisions_; }

signals:
  void viewChanged();

private:
  QCoro::Task<void> runDone(ReviewDecisions decisions);
  void setDecision(const QString& itemKey, ReviewDecision decision);
  ReviewDecision decisionOf(const QString& itemKey) const;
  void rebuild();

  BackupScreenDeps deps_;
  QString id_;
  ReviewDecisions decisions_;
  bool busy_ = false;
  LastLoaded<QList<ReviewItem>> list_;
  std::unique_ptr<Followed<QString, ProviderValue<QList<ReviewItem>>>> items_;
  QVariantMap view_;
  QVariantList rows_;
  TaskScope scope_;
};

// The items a backup leaves out, each with "Put back".
class LeftOutScreenModel : public QObject {
  Q_OBJECT
  // loading, failed, count
  Q_PROPERTY(QVariantMap view READ view NOTIFY viewChanged)
  // One entry per shown item (key, name, line, inFlight).
  Q_PROPERTY(QVariantList rows READ rows NOTIFY viewChanged)
public:
  LeftOutScreenModel(BackupScreenDeps deps, QString id, QObject* parent = nullptr);
  ~LeftOutScreenModel() override;
  QVariantMap view() const { return view_; }
  QVariantList rows() const { return rows_; }

  Q_INVOKABLE void putBack(const QString& itemKey);

signals:
  void viewChanged();

private:
  QCoro::Task<void> runPutBack(QString itemKey);
  void rebuild();

  BackupScreenDeps deps_;
  QString id_;
  QSet<QString> putBackKeys_;
  QSet<QString> inFlight_;
  LastLoaded<QList<LeftOutItem>> list_;
  std::unique_ptr<Followed<QString, ProviderValue<QList<LeftOutItem>>>> items_;
  QVariantMap view_;
  QVariantList rows_;
  TaskScope scope_;
};

}  // namespace lk
