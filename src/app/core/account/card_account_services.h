#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include "core/account/account_card_store.h"
#include "core/account/device_registry.h"
#include "core/account/nas_identity_hydration.h"
#include "core/nas_plane/data_plane_account.h"
#include "core/network/nas_account_services.h"
#include "core/utils/task_scope.h"

namespace lk {

class HttpClient;

// What the connection manager and the data plane need of the account, over the
// card store, the device registry and the identity hydration.
class CardAccountServices final : public NasAccountServices, public DataPlaneAccount {
public:
  struct Deps {
    std::shared_ptr<AccountCardStore> store;
    std::shared_ptr<DeviceRegistry> registry;
    std::shared_ptr<NasIdentityHydrator> hydrator;
    // The active NAS's main client (for its connection profile); empty or null: none.
    std::function<std::shared_ptr<HttpClient>()> mainClient;
    // The cloud identity: a fresh ID token (none when it gives none in time) and the
    // last known one (empty when none). Empty functions: no token.
    std::function<QCoro::Task<std::optional<QString>>()> freshIdToken;
    std::function<QString()> lastIdToken;
  };

  explicit CardAccountServices(Deps deps);

  // Both.
  QCoro::Task<std::optional<QString>> freshCloudIdToken() override;

  // The connection manager's.
  QCoro::Task<void> remember(ConnectionProfile profile) override;
  QCoro::Task<std::optional<ConnectionProfile>> cardNasProfile(QString deviceId) override;
  QCoro::Task<ConnectionProfile> fetchConnectionProfile() override;

  // The data plane's.
  QCoro::Task<std::optional<QList<CardNasEntry>>> readCardNases(bool preferCache) override;
  QCoro::Task<void> upsertNas(CardNasEntry entry, bool makeActive) override;
  QString lastCloudIdToken() override;
  QCoro::Task<void> hydrateNasIdentity(ConnectionProfile profile, std::shared_ptr<HttpClient> client) override;

private:
  Deps deps_;
  TaskScope scope_;
};

}  // namespace lk
