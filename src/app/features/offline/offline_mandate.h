#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

#include <qcoro/qcorotask.h>

#include "core/api/token_store.h"
#include "core/nas_plane/card_time.h"
#include "core/theme/sheets/unsaved_data.h"

namespace lk {

class SecureStorage;
class UserNamespace;
struct ConnectionProfile;

// Where a background-save mandate stands.
enum class MandateStatus { active, completed, failed, expired, cancelled };

QString mandateStatusName(MandateStatus status);
std::optional<MandateStatus> mandateStatusFromName(const QString& name);

// A mandate or rescue file that does not read.
class MandateFormatError : public std::runtime_error {
public:
  explicit MandateFormatError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

inline constexpr const char* kMandateFileName = "sync_mandate.json";
inline constexpr const char* kRescueOutcomeFileName = "rescue_outcome.json";
inline constexpr const char* kMandateLogComponent = "offline-mandate";

// Leave to go on uploading a signed-out account's offline edits with a NAS session
// of its own, for a limited time. Every change is a new record with the other
// fields copied.
struct OfflineSyncMandate {
  static constexpr qint64 kLifetimeSeconds = 604800;  // 7 days

  QString slug;
  QString nasDeviceId;
  QJsonObject profileJson;  // the NAS's connection profile, its signalling key empty
  CardTime createdAt;
  CardTime expiresAt;
  bool deleteAfterSync = false;
  qint64 pendingAtCreation = 0;
  std::optional<CardTime> latestEditedAt;
  MandateStatus status = MandateStatus::active;
  std::optional<QString> failureReason;

  bool operator==(const OfflineSyncMandate&) const = default;
};

// What a new mandate is made of; expiresAt defaults to createdAt + 7 days.
struct MandateFields {
  QString slug;
  QString nasDeviceId;
  QJsonObject profileJson;
  CardTime createdAt;
  bool deleteAfterSync = false;
  qint64 pendingAtCreation = 0;
  std::optional<CardTime> latestEditedAt;
  std::optional<CardTime> expiresAt;
  std::optional<QString> failureReason;
  std::optional<MandateStatus> status;
};
OfflineSyncMandate makeOfflineSyncMandate(MandateFields fields);

// A profile's JSON form as a mandate keeps it on disk: the P2P signalling key, which
// otherwise lives only in secure storage, emptied (the drainer never dials P2P).
QJsonObject mandateProfileJson(const ConnectionProfile& profile);

// sync_mandate.json: the ten keys in their fixed order (the signalling key emptied
// whatever the record holds). decode throws MandateFormatError.
QByteArray encodeOfflineSyncMandate(const OfflineSyncMandate& mandate);
OfflineSyncMandate decodeOfflineSyncMandate(const QByteArray& text);

// The last failed or expired mandate of an account, kept for the offline screen.
struct RescueOutcome {
  MandateStatus status = MandateStatus::failed;
  std::optional<QString> failureReason;

  bool operator==(const RescueOutcome&) const = default;
};
QByteArray encodeRescueOutcome(const RescueOutcome& outcome);
RescueOutcome decodeRescueOutcome(const QByteArray& text);  // throws MandateFormatError

// The empty summary for a folder without an index, or when the index or any row of
// it does not read.
PendingSyncSummary summarisePendingSyncIn(const QString& folder);

// The body of the "Files not saved" notice.
QString mandateNotSavedBody(const PendingSyncSummary& summary);

// The whole file when it is at most maxBytes long; none (with the reason in error)
// when it is missing, unreadable or longer.
inline constexpr qint64 kMaxOfflineIndexBytes = qint64(512) * 1024 * 1024;
std::optional<QByteArray> readFileAtMost(const QString& path, qint64 maxBytes, QString* error = nullptr);

using MandateDebugLog = std::function<void(const QString& line)>;

// sync_mandate.json of each namespace. Reads of outside bytes are bounded; a file
// that does not read (or names another namespace than its folder) is absent.
class MandateStore {
public:
  static constexpr qint64 kMaxFileBytes = 1024 * 1024;

  // debug: the debug console when empty.
  explicit MandateStore(const UserNamespace& names, MandateDebugLog debug = {});

  std::optional<OfflineSyncMandate> read(const QString& slug) const;
  // Creates the namespace folder when needed; replaces the file atomically. Throws
  // FileWriteError.
  void write(const OfflineSyncMandate& mandate) const;
  // Every namespace folder's readable mandate, in listing order.
  QList<OfflineSyncMandate> all() const;

private:
  const UserNamespace& names_;
  MandateDebugLog debug_;
};

// rescue_outcome.json of a uid's namespace.
class RescueStateStore {
public:
  explicit RescueStateStore(const UserNamespace& names) : names_(names) {}
  void write(const QString& uid, const RescueOutcome& outcome) const;  // throws FileWriteError
  std::optional<RescueOutcome> read(const QString& uid) const;         // none on any failure

private:
  const UserNamespace& names_;
};

// A mandate's detached NAS sign-in, in one secure-storage key holding
// {"access", "refresh"}.
class MandateTokenStore final : public TokenStore {
public:
  static constexpr const char* kKeyPrefix = "offline_mandate_token.";

  MandateTokenStore(std::shared_ptr<SecureStorage> storage, QString slug, QString nasDeviceId);
  static QString keyFor(const QString& slug, const QString& nasDeviceId);

  QCoro::Task<std::optional<QString>> access() override;
  QCoro::Task<std::optional<QString>> refresh() override;
  QCoro::Task<void> save(QString access, QString refresh) override;
  QCoro::Task<void> clear() override;

private:
  QCoro::Task<std::optional<QString>> member(QString name);

  std::shared_ptr<SecureStorage> storage_;
  QString key_;
};

}  // namespace lk
