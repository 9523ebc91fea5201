#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

namespace lk {

class HttpClient;

// The signed-in user as the NAS knows them (GET /api/v1/me); missing texts are empty.
struct UserProfile {
  QString id;
  QString displayName;
  QString email;
  QString avatarUrl;
  QString role;
  QString registryKey;

  static UserProfile fromJson(const QJsonObject& json);
  bool operator==(const UserProfile&) const = default;
};

// The start of a TOTP enrolment: the shared secret and its otpauth:// address (both
// secrets: never logged).
struct TotpSetupResult {
  QString secret;
  QString otpauthUrl;
  bool operator==(const TotpSetupResult&) const = default;
};

// Two-factor authentication of the signed-in user on this NAS (GET /api/v1/auth/totp):
// enrolled, and required of every new sign-in; absent flags are false.
struct TotpStatus {
  bool enrolled = false;
  bool required = false;

  static TotpStatus fromJson(const QJsonObject& json);
  bool operator==(const TotpStatus&) const = default;
};

// What sign-in uses of the NAS settings: the user's profile, read and written. The
// settings screens extend it; failures are ApiException.
class SettingsRepository {
public:
  virtual ~SettingsRepository() = default;
  virtual QCoro::Task<UserProfile> getProfile() = 0;
  // PUT /api/v1/me: display_name, email, and avatar_url when given.
  virtual QCoro::Task<void> updateProfile(QString email, QString displayName,
                                          std::optional<QString> avatarUrl = std::nullopt) = 0;
  // POST /api/v1/auth/totp/setup: totp_token when given (the enrolment sign-in forces),
  // else an empty object. Transport failures are ApiException too (RUNTIME_NETWORK).
  virtual QCoro::Task<TotpSetupResult> setupTotp(std::optional<QString> totpToken) = 0;
  // POST /api/v1/auth/totp/confirm: totp_token (when given) and code; the backup codes.
  virtual QCoro::Task<QStringList> confirmTotp(QString code, std::optional<QString> totpToken) = 0;
  // GET /api/v1/auth/totp.
  virtual QCoro::Task<TotpStatus> getTotpStatus() = 0;
};

// Over a NAS client, asked at each call (none: RUNTIME_NOT_CONNECTED).
class NasSettingsRepository final : public SettingsRepository {
public:
  using ClientProvider = std::function<std::shared_ptr<HttpClient>()>;
  explicit NasSettingsRepository(ClientProvider client) : client_(std::move(client)) {}

  QCoro::Task<UserProfile> getProfile() override;
  QCoro::Task<void> updateProfile(QString email, QString displayName, std::optional<QString> avatarUrl) override;
  QCoro::Task<TotpSetupResult> setupTotp(std::optional<QString> totpToken) override;
  QCoro::Task<QStringList> confirmTotp(QString code, std::optional<QString> totpToken) override;
  QCoro::Task<TotpStatus> getTotpStatus() override;

private:
  ClientProvider client_;
};

}  // namespace lk
