#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <optional>

#include "features/drives/storage_drive.h"
#include "features/settings/remote_access_config.h"
#include "features/settings/settings_models.h"

namespace lk {

struct SettingsState;

// What SettingsState::copyWith may change. A field left none keeps its value, except
// `error`, which is replaced on every call (none clears it).
struct SettingsChanges {
  std::optional<UserProfile> profile;
  std::optional<QList<settings::NasMember>> members;
  std::optional<QList<StorageDrive>> drives;
  std::optional<RemoteAccessConfig> remoteAccess;
  std::optional<bool> remoteAccessUnconfirmed;
  std::optional<QList<ScheduledTask>> scheduledTasks;
  std::optional<NotificationPrefs> notificationPrefs;
  std::optional<NotificationPrefRows> eventNotificationPrefs;
  std::optional<QList<WebDavToken>> webDavTokens;
  std::optional<TotpStatus> totpStatus;
  std::optional<QMap<QString, DriveIndexStatus>> driveIndexStatus;
  std::optional<bool> isLoading;
  std::optional<bool> avatarUploading;
  std::optional<QByteArray> avatarBytes;  // none: kept (it can be replaced, never cleared)
  std::optional<QString> error;
  std::optional<QString> cachedRole;  // none: kept, as avatarBytes
  std::optional<QSet<QString>> runningTaskIds;
};

// The client's picture of the active NAS as the settings and administration screens
// need it; one value, replaced on every change.
struct SettingsState {
  Q_GADGET
  Q_PROPERTY(QVariantMap profile READ profileForQml)
  Q_PROPERTY(QVariantList members READ membersForQml)
  Q_PROPERTY(QVariantList drives READ drivesForQml)
  Q_PROPERTY(QVariantMap remoteAccess READ remoteAccessForQml)
  Q_PROPERTY(bool remoteAccessUnconfirmed MEMBER remoteAccessUnconfirmed)
  Q_PROPERTY(QVariantList scheduledTasks READ scheduledTasksForQml)
  Q_PROPERTY(QVariantMap notificationPrefs READ notificationPrefsForQml)
  Q_PROPERTY(QVariantList eventNotificationPrefs READ eventNotificationPrefsForQml)
  Q_PROPERTY(QVariantList webDavTokens READ webDavTokensForQml)
  Q_PROPERTY(QVariantMap totpStatus READ totpStatusForQml)
  Q_PROPERTY(QVariantMap driveIndexStatus READ driveIndexStatusForQml)
  Q_PROPERTY(bool isLoading MEMBER isLoading)
  Q_PROPERTY(bool avatarUploading MEMBER avatarUploading)
  Q_PROPERTY(QByteArray avatarBytes READ avatarBytesForQml)
  Q_PROPERTY(bool hasAvatar READ hasAvatar)
  Q_PROPERTY(QString error READ errorForQml)
  Q_PROPERTY(QString cachedRole READ cachedRoleForQml)
  Q_PROPERTY(QStringList runningTaskIds READ runningTaskIdsForQml)
  // true, false, or null while unknown.
  Q_PROPERTY(QVariant isAdminRole READ isAdminRoleForQml)
  Q_PROPERTY(bool isAdminRoleFromCache READ isAdminRoleFromCache)

public:
  UserProfile profile;  // id empty: not read from the NAS
  QList<settings::NasMember> members;
  QList<StorageDrive> drives;
  RemoteAccessConfig remoteAccess;
  bool remoteAccessUnconfirmed = false;  // a remote-access change the NAS did not confirm
  QList<ScheduledTask> scheduledTasks;
  NotificationPrefs notificationPrefs;          // the master switches (row "all")
  NotificationPrefRows eventNotificationPrefs;  // by event type, in the order they came
  QList<WebDavToken> webDavTokens;              // newest first after a creation
  TotpStatus totpStatus;
  QMap<QString, DriveIndexStatus> driveIndexStatus;  // by drive id
  bool isLoading = true;                             // the first load has not finished
  bool avatarUploading = false;
  std::optional<QByteArray> avatarBytes;  // JPEG
  std::optional<QString> error;
  std::optional<QString> cachedRole;  // the role the account card records for the active NAS
  QSet<QString> runningTaskIds;       // run-now requests in flight

  SettingsState copyWith(const SettingsChanges& changes) const;

  // The user's role from the member list: known only with a profile id and members;
  // then the first member with that id decides (admin: true, any other role: false),
  // and with no such member it is unknown.
  std::optional<bool> liveAdminRole() const;
  bool liveDataAbsent() const { return profile.id.isEmpty() || members.isEmpty(); }
  // The live role; without live data, true when the card records "admin"; else unknown.
  std::optional<bool> isAdminRole() const;
  // isAdminRole came from the card alone.
  bool isAdminRoleFromCache() const;

  bool operator==(const SettingsState&) const = default;

  QVariantMap profileForQml() const;
  QVariantList membersForQml() const;
  QVariantList drivesForQml() const;
  QVariantMap remoteAccessForQml() const;
  QVariantList scheduledTasksForQml() const;
  QVariantMap notificationPrefsForQml() const;
  QVariantList eventNotificationPrefsForQml() const;
  QVariantList webDavTokensForQml() const;
  QVariantMap totpStatusForQml() const;
  QVariantMap driveIndexStatusForQml() const;
  QByteArray avatarBytesForQml() const { return avatarBytes.value_or(QByteArray()); }
  bool hasAvatar() const { return avatarBytes.has_value() && !avatarBytes->isEmpty(); }
  QString errorForQml() const { return error.value_or(QString()); }
  QString cachedRoleForQml() const { return cachedRole.value_or(QString()); }
  QStringList runningTaskIdsForQml() const;
  QVariant isAdminRoleForQml() const;
};

}  // namespace lk
