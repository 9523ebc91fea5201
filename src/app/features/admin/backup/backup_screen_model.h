#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/utils/shell/error_notice_once.h"
#include "core/utils/task_scope.h"

namespace lk {

class BackupAdminController;
class NoticeQueue;
class SettingsController;
struct BackupAdminState;
struct SettingsState;

struct BackupAdminScreenDeps {
  BackupAdminController* controller = nullptr;  // outlives the model
  NoticeQueue* notices = nullptr;               // outlives the model
  // The settings controller of the moment (sign-in may replace it), and its watch:
  // `changed` runs (in `context`) on every change of its state and on a replacement.
  std::function<SettingsController*()> settings;
  std::function<void(QObject* context, std::function<void()> changed)> watchSettings;
  std::function<QDateTime()> now;
};

// One folder section of the backup card: a drive of the settings state that is a key
// of either folder map.
struct BackupDriveSection {
  QString driveId;
  QString name;
  bool onDefaults = false;
  QStringList effective;  // empty: the whole drive
  bool operator==(const BackupDriveSection&) const = default;
};

// The drives listed, in the settings state's order.
QList<BackupDriveSection> backupDriveSections(const SettingsState& settings, const BackupAdminState& backup);
// The passphrase form's refusal (none: it may be sent): the text as typed, at least
// 12 UTF-16 units, equal to the confirmation.
std::optional<QString> passphraseProblem(const QString& passphrase, const QString& confirmation);

// The backup screen's side of the controllers while the page lives: the snack bars of
// both states' errors, the cards' busy flags and the flows that await the
// controllers. Owned by (and gone with) the page.
class BackupAdminScreenModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool passphraseBusy READ passphraseBusy NOTIFY busyChanged)
  Q_PROPERTY(bool localSaving READ localSaving NOTIFY busyChanged)
  Q_PROPERTY(bool s3Saving READ s3Saving NOTIFY busyChanged)
  Q_PROPERTY(bool cancelling READ cancelling NOTIFY busyChanged)
  Q_PROPERTY(QString savingDrive READ savingDrive NOTIFY busyChanged)
  // {driveId: text}: the last refusal of each drive's folders.
  Q_PROPERTY(QVariantMap driveErrors READ driveErrors NOTIFY driveErrorsChanged)
  // [{driveId, name, onDefaults, effective}]
  Q_PROPERTY(QVariantList driveSections READ driveSectionsForQml NOTIFY sectionsChanged)
  // The first "usb_backup" task ({id, name, lastRunAt, config, running}), or null.
  Q_PROPERTY(QVariant usbTask READ usbTask NOTIFY sectionsChanged)
  Q_PROPERTY(bool mayEdit READ mayEdit NOTIFY sectionsChanged)

public:
  explicit BackupAdminScreenModel(BackupAdminScreenDeps deps, QObject* parent = nullptr);
  ~BackupAdminScreenModel() override;

  bool passphraseBusy() const { return passphraseBusy_; }
  bool localSaving() const { return localSaving_; }
  bool s3Saving() const { return s3Saving_; }
  bool cancelling() const { return cancelling_; }
  QString savingDrive() const { return savingDrive_.value_or(QString()); }
  QVariantMap driveErrors() const { return driveErrors_; }
  QVariantList driveSectionsForQml() const;
  QVariant usbTask() const;
  bool mayEdit() const;

  // The form's refusal ("" when it may go); a valid form is sent (passphraseSaved).
  Q_INVOKABLE QString submitPassphrase(const QString& passphrase, const QString& confirmation);
  Q_INVOKABLE void saveLocalTarget(const QString& path);
  // The drive's new folder list (pathsSaved).
  Q_INVOKABLE void saveDrivePaths(const QString& driveId, const QStringList& paths);
  Q_INVOKABLE void saveS3(const QString& accessKey, const QString& bucket, const QString& endpoint,
                          const QString& region, const QString& secretKey, bool useSsl);
  Q_INVOKABLE void clearS3();
  Q_INVOKABLE void runNow();
  Q_INVOKABLE void cancelStagedRestore();
  // "Last run 5h ago." and the other texts of the run-now card.
  Q_INVOKABLE QString runNowText() const;

signals:
  void busyChanged();
  void driveErrorsChanged();
  void sectionsChanged();
  void passphraseSaved(bool saved);
  void pathsSaved(const QString& driveId, bool saved);
  void s3Saved(bool saved);

private:
  const SettingsState* settingsState() const;
  QCoro::Task<void> runPassphrase(QString passphrase);
  QCoro::Task<void> runLocalTarget(QString taskId, QJsonObject config);
  QCoro::Task<void> runPaths(QString driveId, QStringList paths);
  QCoro::Task<void> runS3(QString accessKey, QString bucket, QString endpoint, QString region, QString secretKey,
                          bool useSsl);
  QCoro::Task<void> runClear();
  QCoro::Task<void> runTask(QString taskId);
  QCoro::Task<void> runCancel();
  void setBusy(bool& flag, bool value);

  BackupAdminScreenDeps deps_;
  ErrorNoticeOnce backupErrors_;
  ErrorNoticeOnce settingsErrors_;
  bool passphraseBusy_ = false;
  bool localSaving_ = false;
  bool s3Saving_ = false;
  bool cancelling_ = false;
  std::optional<QString> savingDrive_;
  QVariantMap driveErrors_;
  TaskScope scope_;  // last
};

}  // namespace lk
