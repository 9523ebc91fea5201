/*
 * Carries the backup page's commands to the backup and settings controllers and reports back
 * through busy flags, drive errors and signals. A command starts a coroutine in scope_, which
 * awaits the controller and, for the saves with a flag, lowers that flag afterwards. The drive
 * sections, the USB task and the edit right are computed on each read, and sectionsChanged tells
 * QML to read them again. The settings controller is looked up at each use, because it may be
 * absent or replaced.
 */
#include "features/admin/backup/backup_screen_model.h"

#include <utility>

#include "core/bugreport/programming_error.h"
#include "core/theme/components/relative_time.h"
#include "features/admin/backup/backup_admin_controller.h"
#include "features/settings/settings_controller.h"
#include "features/settings/settings_state.h"

namespace lk {

namespace {

const QString kComponent = QStringLiteral("backup-screen");
const QString kUsbBackup = QStringLiteral("usb_backup");
const QString kTargetKey = QStringLiteral("backup_target_path");
// The refusal text in passphraseProblem spells this number out, so the two must change together.
constexpr qsizetype kMinPassphrase = 12;

// The first match wins. The pointer leads into the state's own list, so callers copy the id or
// config out before they start a flow and do not hold the pointer across an await.
const ScheduledTask* usbBackupTask(const SettingsState& state) {
  for (const ScheduledTask& task : state.scheduledTasks)
    if (task.name == kUsbBackup) return &task;
  return nullptr;
}

// A flow's failure that is not the NAS's (those reach the state): logged, and the
// card leaves its busy state.
void absorb() { rethrowIfProgrammingError(kComponent); }

}  // namespace

// A configured ["/x"] is effective as it stands. A configured [] with defaults ["/b"] gives
// onDefaults and ["/b"]. A configured [] without a defaults entry gives onDefaults and an empty
// list, which means the whole drive.
QList<BackupDriveSection> backupDriveSections(const SettingsState& settings, const BackupAdminState& backup) {
  QList<BackupDriveSection> out;
  for (const StorageDrive& drive : settings.drives) {
    const QStringList* configured = backupPathsOf(backup.config.paths, drive.id);
    const QStringList* defaults = backupPathsOf(backup.config.defaultPaths, drive.id);
    // A null pointer means the drive is no key of that map; a key with an empty list still earns
    // the drive a section.
    if (!configured && !defaults) continue;
    BackupDriveSection section;
    section.driveId = drive.id;
    section.name = drive.name;
    section.onDefaults = !configured || configured->isEmpty();
    if (!section.onDefaults)
      section.effective = *configured;
    else if (defaults)
      section.effective = *defaults;
    out.append(section);
  }
  return out;
}

// Length is checked first, so a short passphrase that also differs from its confirmation gets the
// length message. Nothing is trimmed: spaces count.
std::optional<QString> passphraseProblem(const QString& passphrase, const QString& confirmation) {
  if (passphrase.size() < kMinPassphrase) return QStringLiteral("Passphrase must be at least 12 characters.");
  if (passphrase != confirmation) return QStringLiteral("The two passphrases do not match");
  return std::nullopt;
}

// The controller and the notice queue are dereferenced at once and must not be null, while the
// three functions in deps may be empty. deps_ is declared before the two notice members, so it is
// already filled when their initializers read it.
BackupAdminScreenModel::BackupAdminScreenModel(BackupAdminScreenDeps deps, QObject* parent)
    : QObject(parent),
      deps_(std::move(deps)),
      backupErrors_(*deps_.notices, deps_.controller->state().errorForQml()),
      settingsErrors_(*deps_.notices, settingsState() ? settingsState()->errorForQml() : QString()) {
  connect(deps_.controller, &BackupAdminController::stateChanged, this, [this] {
    backupErrors_.update(deps_.controller->state().errorForQml());
    emit sectionsChanged();
  });
  if (deps_.watchSettings) {
    // The life token is tested before any member is touched, so a late callback does nothing once
    // scope_ has ended.
    deps_.watchSettings(this, [this, life = scope_.life()] {
      if (!life) return;
      const SettingsState* state = settingsState();
      settingsErrors_.update(state ? state->errorForQml() : QString());
      emit sectionsChanged();
    });
  }
}

BackupAdminScreenModel::~BackupAdminScreenModel() = default;

// Null when there is no provider or no controller at the moment; each caller has to handle that.
const SettingsState* BackupAdminScreenModel::settingsState() const {
  SettingsController* settings = deps_.settings ? deps_.settings() : nullptr;
  return settings ? &settings->state() : nullptr;
}

QVariantList BackupAdminScreenModel::driveSectionsForQml() const {
  QVariantList out;
  const SettingsState* settings = settingsState();
  if (!settings) return out;
  for (const BackupDriveSection& s : backupDriveSections(*settings, deps_.controller->state()))
    out.append(QVariantMap{{QStringLiteral("driveId"), s.driveId},
                           {QStringLiteral("name"), s.name},
                           {QStringLiteral("onDefaults"), s.onDefaults},
                           {QStringLiteral("effective"), s.effective}});
  return out;
}

QVariant BackupAdminScreenModel::usbTask() const {
  const SettingsState* settings = settingsState();
  const ScheduledTask* task = settings ? usbBackupTask(*settings) : nullptr;
  // A QVariant holding nullptr reaches QML as null, whereas a default QVariant would arrive as
  // undefined.
  if (!task) return QVariant::fromValue(nullptr);
  return QVariantMap{{QStringLiteral("id"), task->id},
                     {QStringLiteral("targetPath"), task->config.value(kTargetKey).toString()},
                     {QStringLiteral("running"), settings->runningTaskIds.contains(task->id)}};
}

bool BackupAdminScreenModel::mayEdit() const {
  const SettingsState* settings = settingsState();
  // A role that is not known yet counts as not admin, so editing stays off until it is known.
  return settings && settings->isAdminRole().value_or(false);
}

QString BackupAdminScreenModel::runNowText() const {
  const SettingsState* settings = settingsState();
  const ScheduledTask* task = settings ? usbBackupTask(*settings) : nullptr;
  if (!task)
    return QStringLiteral("Create a \"USB backup\" scheduled task in Admin Panel > Tasks to enable manual runs.");
  if (!task->lastRunAt) return QStringLiteral("This backup has not run yet.");
  const QDateTime now = deps_.now ? deps_.now() : QDateTime::currentDateTimeUtc();
  return QStringLiteral("Last run ") + relativeTime(*task->lastRunAt, now) + QStringLiteral(".");
}

// Takes the member flag by reference. The one signal serves all the flags, so it is sent only when
// a value really changes.
void BackupAdminScreenModel::setBusy(bool& flag, bool value) {
  if (flag == value) return;
  flag = value;
  emit busyChanged();
}

QString BackupAdminScreenModel::submitPassphrase(const QString& passphrase, const QString& confirmation) {
  // An empty return means there is no refusal to show. That includes a call made while a
  // passphrase is still under way, which sends nothing.
  if (passphraseBusy_) return QString();
  const std::optional<QString> problem = passphraseProblem(passphrase, confirmation);
  if (problem) return *problem;
  // QCoro tasks run at once up to their first suspension, so the busy flag is already raised when
  // a waiting flow returns control here. The guard above relies on that.
  scope_.start(runPassphrase(passphrase));
  return QString();
}

// The flows take their arguments by value, because they go on after the caller's references have
// ended.
QCoro::Task<void> BackupAdminScreenModel::runPassphrase(QString passphrase) {
  setBusy(passphraseBusy_, true);
  bool saved = false;
  try {
    auto result = co_await scope_(deps_.controller->setDumpPassphrase(std::move(passphrase)));
    saved = result;
  } catch (const OwnerGone&) {
    // OwnerGone has to pass through ahead of the catch-all: the lines below touch members of a
    // model that no longer exists.
    throw;
  } catch (...) {
    absorb();
  }
  // The flag falls before the signal goes out, so a handler finds the form idle and may submit
  // again. After an absorbed failure the signal carries false.
  setBusy(passphraseBusy_, false);
  emit passphraseSaved(saved);
}

void BackupAdminScreenModel::saveLocalTarget(const QString& path) {
  const SettingsState* settings = settingsState();
  const ScheduledTask* task = settings ? usbBackupTask(*settings) : nullptr;
  if (!task || localSaving_) return;
  // Edits a copy of the whole config, so the task's other keys are sent back unchanged.
  QJsonObject config = task->config;
  config.insert(kTargetKey, path.trimmed());
  scope_.start(runLocalTarget(task->id, std::move(config)));
}

QCoro::Task<void> BackupAdminScreenModel::runLocalTarget(QString taskId, QJsonObject config) {
  setBusy(localSaving_, true);
  try {
    SettingsController* settings = deps_.settings ? deps_.settings() : nullptr;
    // Without a settings controller nothing is sent, and the flow still lowers its flag.
    if (settings) co_await scope_(settings->updateScheduledTaskConfig(std::move(taskId), std::move(config)));
  } catch (const OwnerGone&) {
    throw;
  } catch (...) {
    absorb();  // an unknown task (gone meanwhile) and the like: the state says the rest
  }
  setBusy(localSaving_, false);
}

void BackupAdminScreenModel::saveDrivePaths(const QString& driveId, const QStringList& paths) {
  // One save at a time for all drives: while one drive is being saved, a call for another is
  // dropped too.
  if (savingDrive_) return;
  scope_.start(runPaths(driveId, paths));
}

QCoro::Task<void> BackupAdminScreenModel::runPaths(QString driveId, QStringList paths) {
  savingDrive_ = driveId;
  emit busyChanged();
  // The drive's old refusal goes before the new attempt, and the signal is sent only if there was
  // one.
  if (driveErrors_.remove(driveId) > 0) emit driveErrorsChanged();
  std::optional<QString> refusal;
  try {
    // The controller answers with a refusal text, or none on success. An absorbed exception gets a
    // fixed text instead, so either kind of failure ends up in driveErrors_.
    auto result = co_await scope_(deps_.controller->setBackupPaths(driveId, std::move(paths)));
    refusal = std::move(result);
  } catch (const OwnerGone&) {
    throw;
  } catch (...) {
    absorb();
    refusal = QStringLiteral("Could not save the folders.");
  }
  savingDrive_.reset();
  emit busyChanged();
  if (refusal) {
    driveErrors_.insert(driveId, *refusal);
    emit driveErrorsChanged();
  }
  emit pathsSaved(driveId, !refusal);
}

void BackupAdminScreenModel::saveS3(const QString& accessKey, const QString& bucket, const QString& endpoint,
                                    const QString& region, const QString& secretKey, bool useSsl) {
  // All the texts are trimmed, the keys included, so a key of spaces alone is sent as a blank one.
  // Five neighbouring parameters share one type, so a swapped pair would still compile.
  if (s3Saving_) return;
  scope_.start(
      runS3(accessKey.trimmed(), bucket.trimmed(), endpoint.trimmed(), region.trimmed(), secretKey.trimmed(), useSsl));
}

QCoro::Task<void> BackupAdminScreenModel::runS3(QString accessKey, QString bucket, QString endpoint, QString region,
                                                QString secretKey, bool useSsl) {
  setBusy(s3Saving_, true);
  bool saved = false;
  try {
    auto task = deps_.controller->saveS3Config(std::move(accessKey), std::move(bucket), std::move(endpoint),
                                               std::move(region), std::move(secretKey), useSsl);
    auto result = co_await scope_(std::move(task));
    saved = result;
  } catch (const OwnerGone&) {
    throw;
  } catch (...) {
    absorb();
  }
  setBusy(s3Saving_, false);
  emit s3Saved(saved);
}

void BackupAdminScreenModel::clearS3() { scope_.start(runClear()); }

QCoro::Task<void> BackupAdminScreenModel::runClear() {
  try {
    co_await scope_(deps_.controller->clearS3Config());
  } catch (const OwnerGone&) {
    throw;
  } catch (...) {
    absorb();
  }
}

void BackupAdminScreenModel::runNow() {
  const SettingsState* settings = settingsState();
  const ScheduledTask* task = settings ? usbBackupTask(*settings) : nullptr;
  if (!task) return;
  scope_.start(runTask(task->id));
}

// The reload stands after the try block, so it also follows an absorbed failure or an absent
// settings controller. OwnerGone skips it.
QCoro::Task<void> BackupAdminScreenModel::runTask(QString taskId) {
  try {
    SettingsController* settings = deps_.settings ? deps_.settings() : nullptr;
    if (settings) co_await scope_(settings->runTaskNow(std::move(taskId)));
  } catch (const OwnerGone&) {
    throw;
  } catch (...) {
    absorb();
  }
  // Whatever the run's outcome, the history is read again.
  co_await scope_(deps_.controller->load());
}

void BackupAdminScreenModel::cancelStagedRestore() {
  if (cancelling_) return;
  scope_.start(runCancel());
}

QCoro::Task<void> BackupAdminScreenModel::runCancel() {
  // Raised before the await and lowered after success or an absorbed failure, so a failed cancel
  // can be tried again.
  setBusy(cancelling_, true);
  try {
    co_await scope_(deps_.controller->cancelStagedRestore());
  } catch (const OwnerGone&) {
    throw;
  } catch (...) {
    absorb();
  }
  setBusy(cancelling_, false);
}

}  // namespace lk
