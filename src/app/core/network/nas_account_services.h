#pragma once

#include <QString>
#include <optional>
#include <qcoro/qcorotask.h>

#include "core/network/connection_profile.h"

namespace lk {

// What the connection manager needs of sign-in and the account card.
class NasAccountServices {
public:
  virtual ~NasAccountServices() = default;
  // Adds or updates the NAS's entry in the account card and makes it the active one.
  virtual QCoro::Task<void> remember(ConnectionProfile profile) = 0;
  // The account card's profile of a device id, none when there is no usable entry.
  virtual QCoro::Task<std::optional<ConnectionProfile>> cardNasProfile(QString deviceId) = 0;
  // The active NAS's own connection profile, read through its HTTP client
  // (fetchNasConnectionProfile); throws on failure.
  virtual QCoro::Task<ConnectionProfile> fetchConnectionProfile() = 0;
  // A fresh cloud ID token, none when the identity service has none.
  virtual QCoro::Task<std::optional<QString>> freshCloudIdToken() = 0;
};

// The stand-in of a test run and of a build without an account: remembers nothing,
// knows no card entry and no cloud token, and cannot fetch a profile.
class InertNasAccountServices final : public NasAccountServices {
public:
  QCoro::Task<void> remember(ConnectionProfile profile) override;
  QCoro::Task<std::optional<ConnectionProfile>> cardNasProfile(QString deviceId) override;
  QCoro::Task<ConnectionProfile> fetchConnectionProfile() override;
  QCoro::Task<std::optional<QString>> freshCloudIdToken() override;
};

}  // namespace lk
