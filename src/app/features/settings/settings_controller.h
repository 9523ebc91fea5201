#pragma once

#include <QJsonObject>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/http/recoverable_error.h"
#include "core/network/connection_profile.h"
#include "core/utils/pending.h"
#include "core/utils/task_scope.h"
#include "features/settings/backup_admin_models.h"
#include "features/settings/settings_state.h"

namespace lk {

class AccountCardStore;
class AvatarService;
class ConnectionManager;
class FirebaseAuthService;
class SettingsRepository;
class TimerSource;

// An operation named a scheduled task that is not in the list (a list re-read while
// its dialog was open): nothing was sent or changed.
class UnknownScheduledTask : public RecoverableError {
public:
  explicit UnknownScheduledTask(const QString& taskId)
      : RecoverableError(QStringLiteral("No scheduled task \"%1\" in the list").arg(taskId)) {}
};

// What the settings controller takes; every provider is asked at each use.
struct SettingsControllerDeps {
  TimerSource* timers = nullptr;
  // The active NAS's settings repository (a new one after a switch of NAS).
  std::function<std::shared_ptr<SettingsRepository>()> repository;
  std::function<std::shared_ptr<AccountCardStore>()> accountCardStore;
  // The cloud identity; none: nobody to ask.
  std::function<std::shared_ptr<FirebaseAuthService>()> identity;
  std::function<AvatarService*()> avatarService;
  // The card provider's refresh, started and not awaited.
  std::function<void()> refreshAccountCard;
  // renameDevice: the connection manager's current profile and its configure, the
  // cached profile's write, and the dashboard asked to select that NAS (its pending
  // focus set, its controller invalidated).
  std::function<std::optional<ConnectionProfile>()> currentProfile;
  std::function<QCoro::Task<void>(ConnectionProfile)> persistProfile;
  std::function<QCoro::Task<void>(std::optional<ConnectionProfile>)> configure;
  std::function<void(QString deviceId)> focusDashboardOn;
  // Remote-access changes: the connection manager whose profile follows every accepted
  // change (none: nothing is followed).
  ConnectionManager* connection = nullptr;
};

// The one owner of the active NAS's SettingsState: made on first use, it loads at once;
// sign-in discards it (and its state) when the NAS changes under it. Operations change
// the state in one of two styles: optimistic (the change shows at once and goes back
// when the NAS refuses it) or change-then-re-read. A refused optimistic change puts back
// only the entry it changed, so a concurrent change of another entry that succeeded
// stays.
class SettingsController : public QObject {
  Q_OBJECT
  Q_PROPERTY(lk::SettingsState state READ state NOTIFY stateChanged)

public:
  static constexpr qint64 kCardBudgetMs = 2000;
  static constexpr const char* kLoadFailed = "Could not load settings. Check your connection and try again.";
  static constexpr const char* kOfflineUser = "Offline User";
  static constexpr const char* kProfileSaveFailed = "Could not save your profile.";
  static constexpr const char* kPhotoUnusable = "Photo is too large or unsupported. Try a different image.";
  static constexpr const char* kPhotoUploadFailed = "Could not upload photo. Check your connection.";
  static constexpr const char* kDisableTotpFailed = "Could not disable two-factor authentication.";
  static constexpr const char* kRequireTotpFailed = "Could not update the two-factor requirement.";
  static constexpr const char* kCreateTaskFailed = "Could not create task.";
  static constexpr const char* kUpdateTaskFailed = "Could not update task.";
  static constexpr const char* kDeleteTaskFailed = "Could not delete task.";
  static constexpr const char* kRunTaskFailed = "Could not run task.";

  // Starts the first load.
  explicit SettingsController(SettingsControllerDeps deps, QObject* parent = nullptr);
  ~SettingsController() override;

  const SettingsState& state() const { return state_; }

  // Completes when a load has finished: the one in flight (joined), else a new one. It
  // also completes when the controller is discarded first (that load writes nothing).
  QCoro::Task<void> reload();
  Q_INVOKABLE void requestReload();
  // Whether a load runs now.
  bool loading() const { return load_ != nullptr; }

  // Profile: optimistic; the NAS's reply goes into the state, the account card and the
  // cloud identity. Whether the NAS took it (a refusal: false, its message in `error`);
  // a failure that is no ApiException reaches the caller.
  QCoro::Task<bool> updateProfile(QString displayName, QString email);
  // The photo goes into the account card; the text to show, none on success or cancel.
  QCoro::Task<std::optional<QString>> updateAvatar();

  // Two-factor: a re-read whose failures are ignored; switch-off and requirement answer
  // the text to show (none on success) and leave `error` alone.
  QCoro::Task<void> refreshTotpStatus();
  QCoro::Task<std::optional<QString>> disableTotp(QString code);
  QCoro::Task<std::optional<QString>> setRequireTotp(bool required);

  // WebDAV tokens: the new token with its secret (none when the NAS refused); the list
  // in the state keeps no secret.
  QCoro::Task<std::optional<WebDavToken>> createWebDavToken(QString label);
  QCoro::Task<void> revokeWebDavToken(QString tokenId);

  // Notification preferences: the master pair, one event type's pair.
  QCoro::Task<void> updateNotificationPrefs(std::optional<bool> emailEnabled, std::optional<bool> pushEnabled);
  QCoro::Task<void> updateEventNotificationPrefs(QString eventType, std::optional<bool> emailEnabled,
                                                 std::optional<bool> pushEnabled);

  // Scheduled tasks (administrators). An id not in the list throws
  // UnknownScheduledTask at once.
  QCoro::Task<void> addScheduledTask(QString name, QString cronExpr, bool enabled);
  QCoro::Task<void> updateScheduledTaskConfig(QString taskId, QJsonObject config);
  QCoro::Task<void> toggleScheduledTask(QString taskId);
  QCoro::Task<void> deleteScheduledTask(QString taskId);
  // Whether the run was requested; false at once while one for that id is in flight.
  QCoro::Task<bool> runTaskNow(QString taskId);

  // The NAS takes the name (its failure ends the call); then the current profile, the
  // connection manager and the account card carry the confirmed name and the
  // dashboard selects the NAS. Without a current profile only the NAS changes; the
  // card's failures are ignored.
  QCoro::Task<void> renameDevice(QString name);

  // The storage tab's switch: local only, until the next load.
  Q_INVOKABLE void toggleDriveMount(const QString& driveId);

  // Remote access (settings_controller_remote_access.cpp). The switches are optimistic,
  // the tunnel and domain saves are not; failures end in the state (only errors that
  // are no ApiException reach the caller). Every accepted change is followed into the
  // connection manager's profile of the NAS it was made on. The free address answers
  // none on success, else the error code, and never sets `error`.
  QCoro::Task<void> updateRemoteAccess(std::optional<bool> cloudflareEnabled, std::optional<bool> p2pEnabled);
  QCoro::Task<void> saveCloudflareTunnel(QString hostname, std::optional<QString> token);
  QCoro::Task<void> saveCustomDomain(QString domain, QString email, bool enabled);
  QCoro::Task<std::optional<QString>> provisionLarkspenAddress();
  QCoro::Task<std::optional<QString>> releaseLarkspenAddress();
  QCoro::Task<void> recheckRemoteAccess();
  // Whether a rehydration waits for a usable connection state.
  bool remoteAccessRetryWaiting() const { return rehydrateWait_ != nullptr; }

  // The restore dialog's two calls (settings_controller_backup.cpp): the state stays as
  // it is, failures reach the caller.
  QCoro::Task<BackupRestoreStaged> stageRestore(std::optional<QList<QPair<QString, QString>>> driveMapping,
                                                QString generation, QString otp, QString targetKind,
                                                QString targetPath);
  QCoro::Task<void> requestDeviceResetOtp();

  // Members and invites (settings_controller_members.cpp). A refusal puts its message in
  // `error`; other failures reach the caller. The invite's code, none when refused.
  // Removal is optimistic (a refusal puts back only that member); a role change
  // re-reads the list. Both answer whether the NAS took the change.
  QCoro::Task<std::optional<QString>> createInvite(DeviceRole role);
  QCoro::Task<bool> removeMember(QString userId);
  QCoro::Task<bool> changeRole(QString userId, DeviceRole role);

signals:
  void stateChanged();

private:
  std::shared_ptr<SettingsRepository> repository() const;
  void update(const SettingsChanges& changes);
  void clearError();
  QCoro::Task<void> runLoad(std::shared_ptr<Pending<>> load);
  QCoro::Task<void> init();
  QCoro::Task<void> syncCardProfile(QString displayName, QString email);
  QCoro::Task<std::optional<UserProfile>> reReadProfile(std::shared_ptr<SettingsRepository> repo);
  QCoro::Task<void> reReadTasks(std::shared_ptr<SettingsRepository> repository);
  QCoro::Task<void> recordRename(ConnectionProfile renamed);
  void showError(const std::optional<QString>& error);
  template <typename Call>
  QCoro::Task<std::optional<QString>> attempt(Call call, const char* fallback = nullptr, bool reReadList = false);

  // Remote access.
  QString activeDeviceId() const;
  template <typename Call>
  QCoro::Task<void> sendRemoteAccessChange(RemoteAccessConfig previous, QString deviceId, Call call);
  QCoro::Task<void> remoteAccessChangeFailed(RemoteAccessConfig previous, QString code, QString message,
                                             QString deviceId);
  QCoro::Task<void> followRemoteAccess(RemoteAccessConfig config, QString deviceId);
  QCoro::Task<bool> rehydrateRemoteAccess(QString deviceId);
  void waitToRehydrate(const QString& deviceId);
  void retryRehydration();
  QCoro::Task<void> runRehydrationRetry(QString deviceId);
  QCoro::Task<bool> refreshRemoteAccess();
  template <typename Change>
  QCoro::Task<std::optional<QString>> changeLarkspenAddress(Change change, bool wanted);

  SettingsControllerDeps deps_;
  SettingsState state_;
  // The load in flight; none while no load runs.
  std::shared_ptr<Pending<>> load_;
  // The one subscription to the connection state that retries a failed rehydration
  // (its context object: gone, the subscription ends), and the NAS it is for.
  std::unique_ptr<QObject> rehydrateWait_;
  QString rehydrateWaitDevice_;
  TaskScope scope_;  // last: its coroutines end before the members go
};

}  // namespace lk
