#pragma once

#include <QJsonObject>
#include <QString>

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

// What sign-in uses of the NAS settings: the user's profile, read and written. The
// settings screens extend it; failures are ApiException.
class SettingsRepository {
public:
  virtual ~SettingsRepository() = default;
  virtual QCoro::Task<UserProfile> getProfile() = 0;
  // PUT /api/v1/me: display_name, email, and avatar_url when given.
  virtual QCoro::Task<void> updateProfile(QString email, QString displayName,
                                          std::optional<QString> avatarUrl = std::nullopt) = 0;
};

// Over a NAS client, asked at each call (none: RUNTIME_NOT_CONNECTED).
class NasSettingsRepository final : public SettingsRepository {
public:
  using ClientProvider = std::function<std::shared_ptr<HttpClient>()>;
  explicit NasSettingsRepository(ClientProvider client) : client_(std::move(client)) {}

  QCoro::Task<UserProfile> getProfile() override;
  QCoro::Task<void> updateProfile(QString email, QString displayName, std::optional<QString> avatarUrl) override;

private:
  ClientProvider client_;
};

}  // namespace lk
