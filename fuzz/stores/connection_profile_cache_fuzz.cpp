// The cached connection profile as secure storage holds it: any keys and values. It
// loads as a profile or none, never failing; a profile persisted reads back as the
// same profile; clearing it leaves every other key.
#include <cstdlib>

#include "core/network/connection_profile.h"
#include "stores/stored_values.h"
#include "support/run_task.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  lk::fuzz::ensureCoreApplication();
  using lk::ConnectionProfile;
  const QString key = QString::fromLatin1(ConnectionProfile::kCacheKey);
  const QMap<QString, QString> stored = lk::fuzz::storedValues(data, size);
  auto storage = lk::fuzz::storageWith(stored);

  const std::optional<ConnectionProfile> cached = lk::fuzz::runTask(ConnectionProfile::loadCached(*storage));
  if (cached && !stored.contains(key)) std::abort();
  if (cached) {
    lk::fuzz::runTask(ConnectionProfile::persist(*storage, *cached));
    if (lk::fuzz::runTask(ConnectionProfile::loadCached(*storage)) != cached) std::abort();
  }
  lk::fuzz::runTask(ConnectionProfile::clear(*storage));
  QMap<QString, QString> others = stored;
  others.remove(key);
  if (storage->values() != others) std::abort();
  if (lk::fuzz::runTask(ConnectionProfile::loadCached(*storage))) std::abort();
  return 0;
}
