// The photo backup's secure-storage values as the store holds them: any keys and
// values. The local set reads as an id list and the review lists as items, or as
// empty; what they read is written back and reads again the same; clearing the
// reviews removes their keys and nothing else.
#include <cstdlib>

#include "features/phone_backup/phone_backup_stores.h"
#include "stores/stored_values.h"
#include "support/run_task.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  lk::fuzz::ensureCoreApplication();
  const QMap<QString, QString> stored = lk::fuzz::storedValues(data, size);
  auto storage = lk::fuzz::storageWith(stored);
  lk::PhoneBackupLocalSet localSet(storage);
  lk::PhoneBackupRunStore runStore(storage);
  namespace values = lk::backup_store_values;

  const QStringList ids = lk::fuzz::runTask(localSet.ids());
  if (values::parseLocalIds(values::encodeLocalIds(ids)) != ids) std::abort();

  const QLatin1String prefix(lk::PhoneBackupRunStore::kReviewPrefix);
  QMap<QString, QString> others;
  for (auto it = stored.begin(); it != stored.end(); ++it) {
    if (!it.key().startsWith(prefix)) {
      others.insert(it.key(), it.value());
      continue;
    }
    const QList<lk::ReviewItem> items = lk::fuzz::runTask(runStore.pendingReview(it.key().mid(prefix.size())));
    const QString text = values::encodeReviewItems(items);
    if (values::parseReviewItems(text) != items) std::abort();
    if (items.isEmpty() && text != QLatin1String("[]")) std::abort();
  }
  lk::fuzz::runTask(runStore.clearAll());
  if (storage->values() != others) std::abort();
  return 0;
}
