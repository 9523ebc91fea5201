#pragma once

#include <QList>
#include <QString>

#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/nas_plane/data_plane_card_entry.h"
#include "core/network/connection_profile.h"

namespace lk {

class HttpClient;

// What the data plane needs of sign-in and the account card.
class DataPlaneAccount {
public:
  virtual ~DataPlaneAccount() = default;
  // The NAS entries of the user's account card in card order (the cached copy when
  // preferCache and there is one); none when there is no card. May throw.
  virtual QCoro::Task<std::optional<QList<CardNasEntry>>> readCardNases(bool preferCache) = 0;
  // Replaces the card's entry of that device id (one serialised card write).
  virtual QCoro::Task<void> upsertNas(CardNasEntry entry, bool makeActive) = 0;
  // A fresh cloud ID token; none when the identity service gives none in time.
  virtual QCoro::Task<std::optional<QString>> freshCloudIdToken() = 0;
  // The last known cloud ID token; empty when none.
  virtual QString lastCloudIdToken() = 0;
  // Reads the NAS's connection profile through client and merges its remote-access
  // details into the account card (for a session the data plane just signed in).
  virtual QCoro::Task<void> hydrateNasIdentity(ConnectionProfile profile, std::shared_ptr<HttpClient> client) = 0;
};

// The stand-in of a test run and of a build without an account: no card, no token,
// nothing written.
class InertDataPlaneAccount final : public DataPlaneAccount {
public:
  QCoro::Task<std::optional<QList<CardNasEntry>>> readCardNases(bool preferCache) override;
  QCoro::Task<void> upsertNas(CardNasEntry entry, bool makeActive) override;
  QCoro::Task<std::optional<QString>> freshCloudIdToken() override;
  QString lastCloudIdToken() override { return QString(); }
  QCoro::Task<void> hydrateNasIdentity(ConnectionProfile profile, std::shared_ptr<HttpClient> client) override;
};

}  // namespace lk
