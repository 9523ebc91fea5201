#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/network/connection_profile.h"
#include "features/drives/storage_drive.h"
#include "features/settings/backup_admin_models.h"
#include "features/settings/bug_report_models.h"
#include "features/settings/remote_access_config.h"
#include "features/settings/settings_models.h"
#include "features/settings/sso_config.h"

namespace lk {

class HttpClient;
struct HttpRequest;
struct HttpResponse;

// The NAS's settings and administration endpoints. Holds no state: every operation is
// one request over the active NAS's client (asked at each call; none:
// RUNTIME_NOT_CONNECTED), except getDrives with a NAS id, which takes that NAS's
// data-plane session. A failed exchange is ApiException (ApiException::fromDioError);
// a reply of the wrong shape is JsonFormatError; nothing is retried. Ids go into paths
// as one percent-encoded segment each. "Now" (a reader's fallback time) is the
// client's clock.
class SettingsRepository {
public:
  using ClientProvider = std::function<std::shared_ptr<HttpClient>()>;
  using SessionLookup = std::function<std::shared_ptr<HttpClient>(const QString& nasId)>;

  explicit SettingsRepository(ClientProvider client, SessionLookup sessions = {});

  // Profile and device.
  QCoro::Task<UserProfile> getProfile();
  // PUT /api/v1/me: display_name, email, and avatar_url only when given.
  QCoro::Task<UserProfile> updateProfile(QString displayName, QString email,
                                         std::optional<QString> avatarUrl = std::nullopt);
  QCoro::Task<ConnectionProfile> getConnectionProfile();
  // PUT /api/v1/admin/device/name {name}: the name the NAS confirms (its reply's
  // `name`, else the one sent). A reply that is not an object, or a `name` that is
  // not a string, is JsonFormatError.
  QCoro::Task<QString> renameDevice(QString name);
  // POST /api/v1/users/leave: the user's membership goes; the reply is not read.
  QCoro::Task<void> leaveDevice();
  // POST /api/v1/admin/device/reset-claim: the NAS drops every account and its claim
  // (minutes on a large library: a 600 s receive limit).
  QCoro::Task<DeviceResetResult> resetDevice();

  // Drives and members. With a NAS id the session is looked up now; none sends nothing.
  QCoro::Task<QList<StorageDrive>> getDrives(std::optional<QString> nasId = std::nullopt);
  QCoro::Task<DriveIndexStatus> getDriveIndexStatus(QString driveId);
  QCoro::Task<QList<settings::NasMember>> getMembers();

  // Two-factor authentication. The sign-in token is the one-time token of a sign-in
  // that must enrol first (the sign-in screens pass it, settings never do).
  QCoro::Task<TotpStatus> getTotpStatus();
  QCoro::Task<TotpSetupResult> setupTotp(std::optional<QString> totpToken = std::nullopt);
  // The backup codes.
  QCoro::Task<QStringList> confirmTotp(QString code, std::optional<QString> totpToken = std::nullopt);
  QCoro::Task<void> disableTotp(QString code);
  QCoro::Task<void> setRequireTotp(bool required);

  // WebDAV tokens.
  QCoro::Task<QList<WebDavToken>> getWebDavTokens();
  QCoro::Task<WebDavToken> createWebDavToken(QString label);
  QCoro::Task<void> revokeWebDavToken(QString tokenId);

  // Notification preferences; each reading sends its own request.
  QCoro::Task<NotificationPrefs> getNotificationPrefs();
  QCoro::Task<NotificationPrefRows> getEventNotificationPrefs();
  QCoro::Task<void> updateNotificationPrefs(NotificationPrefs prefs);
  // The write of one event type's row (the settings controller's per-type switch).
  QCoro::Task<void> setPref(QString eventType, NotificationPrefs prefs);

  // Scheduled tasks (administrators).
  QCoro::Task<QList<ScheduledTask>> getScheduledTasks();
  QCoro::Task<ScheduledTask> createScheduledTask(QString name, QString cronExpr, bool enabled);
  QCoro::Task<ScheduledTask> updateScheduledTask(QString taskId, QJsonObject config, QString cronExpr, bool enabled);
  QCoro::Task<void> deleteScheduledTask(QString taskId);
  QCoro::Task<void> runScheduledTaskNow(QString taskId);

  // Audit log (administrators): 50 rows from the offset; no action or an empty one
  // filters nothing.
  QCoro::Task<QList<AuditLogEntry>> getAdminLogs(std::optional<QString> action = std::nullopt, qint64 offset = 0);

  // Remote access (administrators). Every change is a PUT of the same resource whose
  // body repeats the current tunnel switch and address.
  QCoro::Task<RemoteAccessConfig> getRemoteAccess();
  QCoro::Task<RemoteAccessConfig> updateRemoteAccess(RemoteAccessConfig config);
  // cloudflare_token only when given.
  QCoro::Task<RemoteAccessConfig> saveCloudflareTunnel(bool enabled, QString url, QString hostname,
                                                       std::optional<QString> token = std::nullopt);
  QCoro::Task<RemoteAccessConfig> saveCustomDomain(bool cloudflareEnabled, QString cloudflareUrl, QString domain,
                                                   QString email, bool enabled);
  // A refusal says why as its code.
  QCoro::Task<void> testCustomDomain(QString domain, QString email);
  QCoro::Task<QList<CloudflareZone>> listCloudflareZones(QString apiToken);
  // The host name the NAS set up: its reply's, else the one sent.
  QCoro::Task<QString> provisionCloudflare(QString apiToken, QString hostname, QString zoneId);
  QCoro::Task<void> provisionLarkspenAddress();
  QCoro::Task<void> releaseLarkspenAddress();

  // Single sign-on (administrators; settings_repository_sso.cpp). The PUT sends every
  // key, an empty secret included (the NAS then keeps its own).
  QCoro::Task<SsoConfig> getSsoConfig();
  QCoro::Task<SsoConfig> setSsoConfig(QString issuer, QString clientId, QString clientSecret, QString displayName,
                                      bool enabled, QString groupsClaimName, QString extraScopes,
                                      QList<SsoRoleMapping> mappings);
  QCoro::Task<void> testSsoConnection(QString clientId, QString issuer);

  // Access requests (administrators; settings_repository_access.cpp): POST
  // /api/v1/device/approve-access {request_id, approved}; the reply is not read.
  QCoro::Task<void> approveAccess(bool approved, QString requestId);

  // Members and invites (administrators; settings_repository_members.cpp). The invite's
  // code is its reply's `code`, empty when absent; the other replies are not read.
  QCoro::Task<QString> createInvite(DeviceRole role);
  QCoro::Task<void> removeMember(QString userId);
  QCoro::Task<void> changeRole(QString userId, DeviceRole role);

  // The NAS's own backups and the staged restore (administrators;
  // settings_repository_backup.cpp). Drive ids go in as one encoded segment.
  QCoro::Task<BackupS3Config> getBackupConfig();
  // Always all six keys; blank keys go as empty texts (the NAS keeps its own).
  QCoro::Task<BackupS3Config> setBackupConfig(QString accessKey, QString bucket, QString endpoint, QString region,
                                              QString secretKey, bool useSsl);
  QCoro::Task<void> clearBackupConfig();
  QCoro::Task<void> setDumpPassphrase(QString passphrase);
  QCoro::Task<QStringList> setBackupPaths(QString driveId, QStringList paths);
  QCoro::Task<QList<AdminBackupRun>> getBackupRuns();
  QCoro::Task<StagedRestoreStatus> getStagedRestore();
  QCoro::Task<void> cancelStagedRestore();
  // target_path only when not empty, drive_mapping only when given and not empty.
  QCoro::Task<BackupRestoreStaged> stageRestore(std::optional<QList<QPair<QString, QString>>> driveMapping,
                                                QString generation, QString otp, QString targetKind,
                                                QString targetPath);
  QCoro::Task<void> requestDeviceResetOtp();

  // Submitted bug reports (administrators; settings_repository_bugreports.cpp). Ids go
  // in as one encoded segment; the two downloads go through bugReportBytes.
  QCoro::Task<BugReportPage> getBugReports(std::optional<QString> cursor, std::optional<BugReportStatus> status);
  QCoro::Task<BugReportDetail> getBugReport(QString id);
  QCoro::Task<BugReportDetail> setBugReportStatus(QString id, BugReportStatus status);
  QCoro::Task<QByteArray> getBugReportLogs(QString id, BugReportLogKind kind);
  QCoro::Task<QByteArray> getBugReportAttachment(QString id, qint64 ordinal);

private:
  friend struct SettingsRepositoryTestPeer;

  // GET of raw bytes on the download policy (the bug-report downloads); an empty
  // body is none.
  QCoro::Task<std::optional<QByteArray>> bugReportBytes(QString path, QList<QPair<QString, QString>> query = {});

  // An outside id as one encoded path segment; "", "." and ".." are refused
  // (VALIDATION_ID_INVALID) before any request.
  static QString idSegment(const QString& id);
  std::shared_ptr<HttpClient> client() const;
  QCoro::Task<HttpResponse> send(HttpRequest request);
  QCoro::Task<QJsonObject> fetchObject(HttpRequest request);
  QCoro::Task<NotificationPrefRows> prefRows();
  QCoro::Task<RemoteAccessConfig> putRemoteAccess(QByteArray body);

  ClientProvider client_;
  SessionLookup sessions_;
};

}  // namespace lk
