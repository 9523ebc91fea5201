#pragma once

#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QString>

#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

namespace lk {

class SecureStorage;

// One NAS sign-in: an access token and the refresh token that renews it.
class TokenStore {
public:
  virtual ~TokenStore() = default;
  virtual QCoro::Task<std::optional<QString>> access() = 0;
  virtual QCoro::Task<std::optional<QString>> refresh() = 0;
  virtual QCoro::Task<void> save(QString access, QString refresh) = 0;
  virtual QCoro::Task<void> clear() = 0;
};

// Taken before a long wait (a renewal), handed back with the write: a write whose
// epoch was revoked meanwhile (sign-out, another active NAS, a forgotten NAS)
// stores nothing. Opaque to callers.
struct TokenWriteEpoch {
  std::optional<QString> deviceId;  // none: the unassigned pair
  quint64 value = 0;
  bool operator==(const TokenWriteEpoch&) const = default;
};

class RevocableTokenStore : public TokenStore {
public:
  virtual QCoro::Task<TokenWriteEpoch> writeEpoch() = 0;
  // True when the pair was stored and is still valid; false when refused (then
  // nothing of it is left in storage).
  virtual QCoro::Task<bool> saveIfCurrent(QString access, QString refresh, TokenWriteEpoch epoch) = 0;
};

// The keeper of every NAS's token pair in secure storage, the active NAS, and the
// in-memory revocation counts behind the write epochs. Create with
// std::make_shared; calls keep it alive while they run.
class NasTokenStore : public std::enable_shared_from_this<NasTokenStore> {
public:
  static constexpr const char* kActiveDeviceIdKey = "nas_active_device_id";
  static constexpr const char* kAccessPrefix = "nas_access_token.";
  static constexpr const char* kRefreshPrefix = "nas_refresh_token.";
  static constexpr const char* kUnassignedAccessKey = "auth_access_token";
  static constexpr const char* kUnassignedRefreshKey = "auth_refresh_token";

  explicit NasTokenStore(std::shared_ptr<SecureStorage> storage);

  // Makes a NAS the active one; a complete unassigned pair moves to it unless it
  // has tokens of its own, and is deleted in either case.
  QCoro::Task<void> setActive(QString deviceId);
  QCoro::Task<void> clearActive();
  QCoro::Task<std::optional<QString>> activeDeviceId();

  QCoro::Task<std::optional<QString>> access(QString deviceId);
  QCoro::Task<std::optional<QString>> refresh(QString deviceId);
  QCoro::Task<void> save(QString deviceId, QString access, QString refresh);
  QCoro::Task<void> clear(QString deviceId);
  // Every pair, the unassigned pair and the active id.
  QCoro::Task<void> clearAll();

  // The unassigned pair (written while no NAS is active).
  QCoro::Task<std::optional<QString>> unassignedAccess();
  QCoro::Task<std::optional<QString>> unassignedRefresh();
  QCoro::Task<void> saveUnassigned(QString access, QString refresh);
  QCoro::Task<void> clearUnassigned();

  // Global count plus the key's own count; the key none is the unassigned pair.
  quint64 revocationValue(const std::optional<QString>& key) const;
  void revokeUnassigned() { ++unassignedCount_; }

  static QString accessKey(const QString& deviceId) { return QString::fromLatin1(kAccessPrefix) + deviceId; }
  static QString refreshKey(const QString& deviceId) { return QString::fromLatin1(kRefreshPrefix) + deviceId; }

private:
  std::shared_ptr<SecureStorage> storage_;
  quint64 globalCount_ = 0;
  quint64 unassignedCount_ = 0;
  QHash<QString, quint64> deviceCounts_;
};

// The store of the main NAS client: whichever NAS is active when an operation
// runs, the unassigned pair while none is.
class ActiveNasTokenStore final : public RevocableTokenStore {
public:
  explicit ActiveNasTokenStore(std::shared_ptr<NasTokenStore> tokens) : tokens_(std::move(tokens)) {}

  QCoro::Task<std::optional<QString>> access() override;
  QCoro::Task<std::optional<QString>> refresh() override;
  QCoro::Task<void> save(QString access, QString refresh) override;
  QCoro::Task<void> clear() override;
  QCoro::Task<TokenWriteEpoch> writeEpoch() override;
  // Writes to the NAS that was active when the epoch was taken.
  QCoro::Task<bool> saveIfCurrent(QString access, QString refresh, TokenWriteEpoch epoch) override;

private:
  std::shared_ptr<NasTokenStore> tokens_;
};

// The pair of one NAS (a data-plane session).
class ScopedTokenStore final : public RevocableTokenStore {
public:
  ScopedTokenStore(std::shared_ptr<NasTokenStore> tokens, QString deviceId)
      : tokens_(std::move(tokens)), deviceId_(std::move(deviceId)) {}

  const QString& deviceId() const { return deviceId_; }

  QCoro::Task<std::optional<QString>> access() override;
  QCoro::Task<std::optional<QString>> refresh() override;
  QCoro::Task<void> save(QString access, QString refresh) override;
  QCoro::Task<void> clear() override;
  QCoro::Task<TokenWriteEpoch> writeEpoch() override;
  QCoro::Task<bool> saveIfCurrent(QString access, QString refresh, TokenWriteEpoch epoch) override;

private:
  std::shared_ptr<NasTokenStore> tokens_;
  QString deviceId_;
};

// One pair held in memory while a NAS sign-in is under way; it reaches storage
// only through copyInto, once the sign-in succeeded.
class PendingTokenStore final : public TokenStore {
public:
  QCoro::Task<std::optional<QString>> access() override;
  QCoro::Task<std::optional<QString>> refresh() override;
  QCoro::Task<void> save(QString access, QString refresh) override;
  QCoro::Task<void> clear() override;
  // Saves the held pair into target when both tokens are present.
  QCoro::Task<void> copyInto(ScopedTokenStore& target);

private:
  std::optional<QString> access_;
  std::optional<QString> refresh_;
};

// The claims of a JSON web token: three parts, the middle one strict base64url
// (padding added), strict UTF-8 and a JSON object; none otherwise.
std::optional<QJsonObject> jwtClaims(const QString& token);
// Its text `sub`; none without one.
std::optional<QString> jwtSubject(const QString& token);
// Readers of an access token's expiry (a JSON web token with an integral `exp`).
std::optional<QDateTime> jwtExpiry(const QString& token);
// Less than 60 s left (or expired); false without a readable expiry.
bool jwtNeedsRefresh(const QString& token, const QDateTime& now);
// now is at least 24 h after the instant one hour before expiry; false without one.
bool signInIsStale(const QString& token, const QDateTime& now);

}  // namespace lk
