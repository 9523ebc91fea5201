// The installation id as secure storage holds it: any keys and values. A stored
// non-empty id is the id, and nothing is written; a missing or empty one is replaced
// by a new 22-character URL-safe id, stored and kept for the next calls; every other
// key stays as it was.
#include <QJsonObject>

#include <cstdlib>

#include "core/identity/device_model_source.h"
#include "core/identity/install_identity.h"
#include "stores/stored_values.h"
#include "support/run_task.h"

namespace {

class NoModel final : public lk::DeviceModelSource {
public:
  QCoro::Task<std::optional<QString>> deviceModel() override { co_return std::nullopt; }
};

bool isUrlSafeId(const QString& id) {
  if (id.size() != 22) return false;
  for (const QChar c : id) {
    if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != u'-' && c != u'_') return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  lk::fuzz::ensureCoreApplication();
  const QString key = QString::fromLatin1(lk::InstallIdentity::kStorageKey);
  const QMap<QString, QString> stored = lk::fuzz::storedValues(data, size);
  auto storage = lk::fuzz::storageWith(stored);
  NoModel models;
  lk::InstallIdentity identity(*storage, models);

  const QString id = lk::fuzz::runTask(identity.id());
  const QString kept = stored.value(key);
  if (!kept.isEmpty()) {
    if (id != kept || storage->values() != stored) std::abort();
  } else {
    if (!isUrlSafeId(id)) std::abort();
    QMap<QString, QString> expected = stored;
    expected.insert(key, id);
    if (storage->values() != expected) std::abort();
  }
  if (lk::fuzz::runTask(identity.id()) != id) std::abort();
  const QJsonObject fields = lk::fuzz::runTask(identity.bodyFields());
  if (fields.value(QStringLiteral("install_id")).toString() != id) std::abort();
  if (fields.value(QStringLiteral("install_label")).toString() != QStringLiteral("Linux \u00B7 unknown")) std::abort();
  // Read again by a new object: the id lasts as long as the installation.
  lk::InstallIdentity again(*storage, models);
  if (lk::fuzz::runTask(again.id()) != id) std::abort();
  return 0;
}
