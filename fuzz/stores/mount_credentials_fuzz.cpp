// The stored WebDAV credentials as secure storage holds them: any keys and values.
// Each listed device's credential reads (a value that is not one as none); a new one
// reads back as written and keeps the list's other devices in order; when the
// credentials belong to another user, every listed one goes, the new owner is
// recorded, and keys of no listed device stay as they were.
#include <cstdlib>

#include "core/utils/timer_source.h"
#include "features/mount/mount_credentials.h"
#include "stores/stored_values.h"
#include "support/run_task.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  lk::fuzz::ensureCoreApplication();
  using Store = lk::SecureMountCredentialStore;
  const QMap<QString, QString> stored = lk::fuzz::storedValues(data, size);
  auto storage = lk::fuzz::storageWith(stored);
  Store store(*storage);

  const QStringList ids = lk::fuzz::runTask(store.storedDeviceIds());
  for (const QString& id : ids) lk::fuzz::runTask(store.read(id));

  // A device id never names the list itself.
  const QString device = QStringLiteral("7d9a0c1e-2b3f-4c5d-8e9f-0a1b2c3d4e5f");
  const lk::MountCredential credential{QStringLiteral("tok-1"), QStringLiteral("secret\"\\\u00e9")};
  lk::fuzz::runTask(store.write(device, credential));
  const std::optional<lk::MountCredential> back = lk::fuzz::runTask(store.read(device));
  if (!back || back->id != credential.id || back->token != credential.token) std::abort();
  QStringList expected = ids;
  if (!expected.contains(device)) expected.append(device);
  if (lk::fuzz::runTask(store.storedDeviceIds()) != expected) std::abort();

  const QString owner = QStringLiteral("0f1e2d3c-4b5a-4968-8776-a5b4c3d2e1f0");
  const QMap<QString, QString> beforeWipe = storage->values();
  lk::QtTimerSource timers;
  lk::MountOwnerCheck check(
      timers,
      [&owner] {
        return lk::MountSettingsSnapshot{false, owner};
      },
      store);
  lk::fuzz::runTask(check.wipeStaleOwnerCredentials());
  const QMap<QString, QString>& after = storage->values();
  if (after.value(Store::kOwnerKey) != owner) std::abort();
  if (beforeWipe.value(Store::kOwnerKey) != owner || !beforeWipe.contains(Store::kOwnerKey)) {
    for (const QString& id : expected) {
      if (after.contains(Store::kTokenKeyPrefix + id)) std::abort();
    }
    if (!lk::fuzz::runTask(store.storedDeviceIds()).isEmpty()) std::abort();
  }
  for (auto it = beforeWipe.begin(); it != beforeWipe.end(); ++it) {
    const bool listed =
        it.key() == Store::kIdsKey || it.key() == Store::kOwnerKey ||
        (it.key().startsWith(Store::kTokenKeyPrefix) && expected.contains(it.key().mid(Store::kTokenKeyPrefix.size())));
    if (!listed && after.value(it.key()) != it.value()) std::abort();
  }
  return 0;
}
