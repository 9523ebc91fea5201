#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <variant>

#include <qcoro/qcorotask.h>

#include "core/utils/task_scope.h"

namespace lk {

class HttpClient;
class SecureStorage;
class TimerSource;

// A WebDAV token of one NAS for this computer. The token is a secret: it goes to the
// secure storage and to the mount's standard input, nowhere else.
struct MountCredential {
  QString id;  // the token's id at the NAS; empty when the NAS gave none
  QString token;

  bool operator==(const MountCredential&) const = default;
};

// Why no credential could be had, in the order callers rank them.
enum class MountAuthFailure { guest, needsInteractiveLogin, unreachable, error };

// The token cannot be had without the user signing in to that NAS in the application.
class NeedsInteractiveLoginException : public std::runtime_error {
public:
  NeedsInteractiveLoginException() : std::runtime_error("needs an interactive sign-in") {}
};

// The NAS's token reply carries no token.
class MalformedCredentialException : public std::runtime_error {
public:
  MalformedCredentialException() : std::runtime_error("the token reply has no token") {}
};

// A token reply (a JSON object) as a credential: "token" must be non-empty text,
// "id" is text or else empty; other fields are ignored.
MountCredential credentialFromJson(const QJsonObject& reply);

// The label a minted token carries at the NAS: "Drive: " and this computer's host name.
QString mountTokenLabel();

class MountCredentialStore {
public:
  virtual ~MountCredentialStore() = default;
  virtual QCoro::Task<std::optional<MountCredential>> read(QString deviceId) = 0;
  virtual QCoro::Task<void> write(QString deviceId, MountCredential credential) = 0;
  virtual QCoro::Task<void> remove(QString deviceId) = 0;
  virtual QCoro::Task<QStringList> storedDeviceIds() = 0;
  virtual QCoro::Task<std::optional<QString>> readOwner() = 0;
  virtual QCoro::Task<void> writeOwner(QString userId) = 0;
};

// The credentials in the secure storage: one key per device, the list of devices in
// the order they were first stored, and the NAS user they belong to.
class SecureMountCredentialStore final : public MountCredentialStore {
public:
  static inline const QString kTokenKeyPrefix = QStringLiteral("mount_webdav_token_");
  static inline const QString kIdsKey = QStringLiteral("mount_webdav_token_ids");
  static inline const QString kOwnerKey = QStringLiteral("mount_credentials_owner");

  explicit SecureMountCredentialStore(SecureStorage& storage) : storage_(storage) {}

  QCoro::Task<std::optional<MountCredential>> read(QString deviceId) override;
  QCoro::Task<void> write(QString deviceId, MountCredential credential) override;
  QCoro::Task<void> remove(QString deviceId) override;
  QCoro::Task<QStringList> storedDeviceIds() override;
  QCoro::Task<std::optional<QString>> readOwner() override;
  QCoro::Task<void> writeOwner(QString userId) override;

private:
  QCoro::Task<void> writeIds(QStringList ids);

  SecureStorage& storage_;
  TaskScope scope_;
};

// True for eight, four, four, four and twelve hex digits joined by hyphens (either case).
bool isUuidText(const QString& text);

// What the owner check reads of the NAS settings.
struct MountSettingsSnapshot {
  bool isLoading = false;
  QString profileId;  // the user's id at the active NAS; empty when it sent none
};

// Who the stored credentials should belong to: the settings' profile id once they
// have loaded (read again every 100 ms, at most 150 times, then taken as it is), when
// it is a UUID; else none.
class MountOwnerCheck {
public:
  using ReadSettings = std::function<MountSettingsSnapshot()>;
  static constexpr int kWaitMs = 100;
  static constexpr int kMaxWaits = 150;

  MountOwnerCheck(TimerSource& timers, ReadSettings readSettings, MountCredentialStore& store)
      : timers_(timers), readSettings_(std::move(readSettings)), store_(store) {}

  QCoro::Task<std::optional<QString>> resolveOwnerId();
  // Forgets every stored credential when they belong to another user than the one
  // signed in now, then records that user. Failures are logged; the caller goes on.
  QCoro::Task<void> wipeStaleOwnerCredentials();

private:
  QCoro::Task<void> wipe();

  TimerSource& timers_;
  ReadSettings readSettings_;
  MountCredentialStore& store_;
  TaskScope scope_;
};

using MountAuthResult = std::variant<MountCredential, MountAuthFailure>;

// At another NAS: recognises the cloud user there (a session used for this one
// request, stored nowhere), then mints a WebDAV token with that session's bearer.
// NOT_FOUND_MEMBERSHIP and a second-factor request need an interactive sign-in.
QCoro::Task<MountCredential> mintBackgroundCredential(std::shared_ptr<HttpClient> client, QString idToken,
                                                      QJsonObject installFields, QString label);

// DELETE /api/v1/webdav-tokens/<id> over a client that carries the session, or with
// the bearer given (a client without one of its own). An id that is no single path
// segment is refused (std::invalid_argument), nothing sent.
QCoro::Task<void> revokeWebdavToken(std::shared_ptr<HttpClient> client, QString tokenId,
                                    std::optional<QString> bearer = std::nullopt);

// One WebDAV token per NAS and computer: reused once stored, else minted over the
// active session (the current NAS) or a background sign-in (any other NAS).
class NasMountAuth {
public:
  struct Services {
    // The active NAS's client (it carries the session's bearer).
    std::function<std::shared_ptr<HttpClient>()> activeClient;
    // A fresh cloud ID token; empty when the user has no cloud session.
    std::function<QCoro::Task<QString>()> refreshIdToken;
    // A client without authentication on a base URL; closed after use.
    std::function<std::shared_ptr<HttpClient>(QString baseUrl)> bareClient;
    // The installation's install_id and install_label.
    std::function<QCoro::Task<QJsonObject>()> installFields;
  };

  NasMountAuth(MountCredentialStore& store, Services services) : store_(store), services_(std::move(services)) {}

  MountCredentialStore& store() { return store_; }

  QCoro::Task<MountAuthResult> obtain(QString baseUrl, QString deviceId, bool isCurrent, QString role);
  QCoro::Task<MountCredential> mintCredential(QString baseUrl, bool isCurrent);

private:
  QCoro::Task<MountCredential> mintAndStore(QString baseUrl, QString deviceId, bool isCurrent);
  QCoro::Task<MountCredential> mintInBackground(QString baseUrl, QString label);

  MountCredentialStore& store_;
  Services services_;
  TaskScope scope_;
};

}  // namespace lk
