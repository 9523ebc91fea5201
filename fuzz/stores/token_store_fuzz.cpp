// The NAS token pairs as secure storage holds them: any keys and values. The pair the
// main client reads is the active NAS's (the unassigned pair while none is); its
// expiry is read without failing; making the active NAS active again moves a whole
// unassigned pair only where the NAS has none; forgetting every pair leaves every
// other key as it was.
#include <QDateTime>

#include <cstdlib>

#include "core/api/token_store.h"
#include "stores/stored_values.h"
#include "support/run_task.h"

namespace {

using Values = QMap<QString, QString>;

std::optional<QString> valueOf(const Values& values, const QString& key) {
  const auto it = values.find(key);
  return it == values.end() ? std::nullopt : std::optional<QString>(*it);
}

bool isTokenKey(const QString& key) {
  return key.startsWith(QLatin1String(lk::NasTokenStore::kAccessPrefix)) ||
         key.startsWith(QLatin1String(lk::NasTokenStore::kRefreshPrefix)) ||
         key == QLatin1String(lk::NasTokenStore::kUnassignedAccessKey) ||
         key == QLatin1String(lk::NasTokenStore::kUnassignedRefreshKey) ||
         key == QLatin1String(lk::NasTokenStore::kActiveDeviceIdKey);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  lk::fuzz::ensureCoreApplication();
  const Values stored = lk::fuzz::storedValues(data, size);
  auto storage = lk::fuzz::storageWith(stored);
  auto tokens = std::make_shared<lk::NasTokenStore>(storage);
  lk::ActiveNasTokenStore main(tokens);

  const std::optional<QString> active = valueOf(stored, QLatin1String(lk::NasTokenStore::kActiveDeviceIdKey));
  const QString accessKey =
      active ? lk::NasTokenStore::accessKey(*active) : QLatin1String(lk::NasTokenStore::kUnassignedAccessKey);
  const QString refreshKey =
      active ? lk::NasTokenStore::refreshKey(*active) : QLatin1String(lk::NasTokenStore::kUnassignedRefreshKey);
  const std::optional<QString> access = lk::fuzz::runTask(main.access());
  if (access != valueOf(stored, accessKey)) std::abort();
  if (lk::fuzz::runTask(main.refresh()) != valueOf(stored, refreshKey)) std::abort();

  if (access) {
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1'740'000'000, Qt::UTC);
    const std::optional<QDateTime> expiry = lk::jwtExpiry(*access);
    if (expiry && !expiry->isValid()) std::abort();
    lk::jwtNeedsRefresh(*access, now);
    lk::signInIsStale(*access, now);
  }

  if (active) {
    const std::optional<QString> unassignedAccess =
        valueOf(stored, QLatin1String(lk::NasTokenStore::kUnassignedAccessKey));
    const std::optional<QString> unassignedRefresh =
        valueOf(stored, QLatin1String(lk::NasTokenStore::kUnassignedRefreshKey));
    lk::fuzz::runTask(tokens->setActive(*active));
    const Values& now = storage->values();
    if (unassignedAccess && unassignedRefresh) {
      if (now.contains(QLatin1String(lk::NasTokenStore::kUnassignedAccessKey)) ||
          now.contains(QLatin1String(lk::NasTokenStore::kUnassignedRefreshKey)))
        std::abort();
      const bool own = stored.contains(accessKey);
      if (valueOf(now, accessKey) != (own ? valueOf(stored, accessKey) : unassignedAccess)) std::abort();
      if (!own && valueOf(now, refreshKey) != unassignedRefresh) std::abort();
    } else if (now != stored) {
      std::abort();  // nothing to move: nothing changes
    }
  }

  lk::fuzz::runTask(tokens->clearAll());
  Values others;
  for (auto it = stored.begin(); it != stored.end(); ++it) {
    if (!isTokenKey(it.key())) others.insert(it.key(), it.value());
  }
  if (storage->values() != others) std::abort();
  return 0;
}
