// The queue of revocations still to send, as secure storage holds it: any text. It
// reads as the requests it holds (a corrupt queue as none), and an add or a remove
// written over it keeps every other request, in order.
#include <cstdlib>

#include "core/account/revocation_store.h"
#include "stores/stored_values.h"
#include "support/run_task.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  lk::fuzz::ensureCoreApplication();
  const QString key = QLatin1String(lk::RevocationPendingStore::kKey);
  auto storage =
      lk::fuzz::storageWith({{key, QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size))}});
  lk::RevocationPendingStore queue(storage);

  const QList<lk::PendingRevocation> items = lk::fuzz::runTask(queue.read());
  bool queued = false;
  for (const lk::PendingRevocation& item : items) {
    if (item.deviceId.isEmpty()) std::abort();
    queued = queued || item.deviceId == QLatin1String("fuzz-device");
  }

  lk::fuzz::runTask(queue.add(QStringLiteral("fuzz-device"), QStringLiteral("rk/1")));
  QList<lk::PendingRevocation> expected = items;
  if (!queued) expected.append({QStringLiteral("fuzz-device"), QStringLiteral("rk/1")});
  const QList<lk::PendingRevocation> added = lk::fuzz::runTask(queue.read());
  if (added != expected) std::abort();

  if (items.isEmpty()) return 0;
  const QString gone = items.first().deviceId;
  lk::fuzz::runTask(queue.remove(gone));
  expected.removeIf([&gone](const lk::PendingRevocation& item) { return item.deviceId == gone; });
  if (lk::fuzz::runTask(queue.read()) != expected) std::abort();
  return 0;
}
