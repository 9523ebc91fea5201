// The tombstone notice marks as secure storage holds them: any keys and values. A
// device counts as notified only for the mark's exact "true"; clearing the marks
// removes them and nothing else.
#include <cstdlib>

#include "core/account/tombstones.h"
#include "stores/stored_values.h"
#include "support/run_task.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  lk::fuzz::ensureCoreApplication();
  const QMap<QString, QString> stored = lk::fuzz::storedValues(data, size);
  auto storage = lk::fuzz::storageWith(stored);
  lk::SecureTombstoneNotifiedStore marks(storage);
  const QLatin1String prefix(lk::SecureTombstoneNotifiedStore::kKeyPrefix);
  QMap<QString, QString> others;
  for (auto it = stored.begin(); it != stored.end(); ++it) {
    if (!it.key().startsWith(prefix)) {
      others.insert(it.key(), it.value());
      continue;
    }
    const bool notified = lk::fuzz::runTask(marks.wasNotified(it.key().mid(prefix.size())));
    if (notified != (it.value() == QLatin1String("true"))) std::abort();
  }
  lk::fuzz::runTask(marks.markNotified(QStringLiteral("fuzz-device")));
  if (!lk::fuzz::runTask(marks.wasNotified(QStringLiteral("fuzz-device")))) std::abort();
  lk::fuzz::runTask(marks.clearAll());
  if (storage->values() != others) std::abort();
  return 0;
}
