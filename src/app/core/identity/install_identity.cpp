/*
 * Gives the installation a lasting random id and a readable label, and packs both into the JSON
 * fields of a sign-in body. The id comes from secure storage through one detached load, whose
 * result sits in a shared cache entry that concurrent callers await together. The label is built
 * from the device model on each call and falls back to a fixed word, so a failing host does not
 * block it.
 */
#include "core/identity/install_identity.h"

#include <QByteArray>

#include <stdexcept>

#include "core/bugreport/programming_error.h"
#include "core/identity/device_model_source.h"
#include "core/storage/secure_storage.h"
#include "core/utils/detached.h"
#include "core/utils/secure_random.h"

namespace lk {

InstallIdentity::InstallIdentity(SecureStorage& storage, DeviceModelSource& models)
    : storage_(storage), models_(models) {}

QString InstallIdentity::generateId() { return secureRandomToken(16); }

QString InstallIdentity::labelFor(const QString& model) {
  QString label = QStringLiteral("Linux \u00B7 ") + model;
  if (label.size() > kMaxLabelLength) {
    // With the 8-character prefix and 55 letters before a surrogate pair, index 63 holds the high
    // half, so the cut moves from 64 to 63.
    qsizetype cut = kMaxLabelLength;
    // Never leave half of a surrogate pair behind.
    if (label.at(cut - 1).isHighSurrogate()) --cut;
    label.truncate(cut);
  }
  return label;
}

QCoro::Task<void> InstallIdentity::load(SecureStorage& storage, std::shared_ptr<Cache> cache,
                                        std::shared_ptr<Pending<QString>> loaded) {
  try {
    const std::optional<QString> stored = co_await storage.read(QString::fromLatin1(kStorageKey));
    QString id;
    if (stored && !stored->isEmpty()) {
      id = *stored;
    } else {
      id = generateId();
      // Stored before any caller gets it: if the write throws, this id is dropped and the next
      // call makes another.
      co_await storage.write(QString::fromLatin1(kStorageKey), id);
    }
    loaded->set(id);
  } catch (...) {
    // Forget the failed load before anyone sees the failure, so the next call retries.
    cache->pending.reset();
    loaded->fail(std::current_exception());
  }
}

QCoro::Task<QString> InstallIdentity::id() {
  // Held here too: a failed load empties the cache.
  std::shared_ptr<Pending<QString>> loaded = cache_->pending;
  if (!loaded) {
    loaded = Pending<QString>::create();
    // Cached before the load starts, because a load that fails at once clears this entry; set
    // afterwards, the failed result would stay and block retries.
    cache_->pending = loaded;
    runDetached(load(storage_, cache_, loaded));
  }
  const QString id = co_await *loaded;
  co_return id;
}

QCoro::Task<QString> InstallIdentity::readDeviceModel() {
  try {
    const std::optional<QString> model = co_await models_.deviceModel();
    if (model && !model->isEmpty()) co_return *model;
  } catch (...) {
    rethrowIfProgrammingError(QStringLiteral("identity"));  // not a missing model
  }
  co_return QString::fromLatin1("unknown");
}

QCoro::Task<QString> InstallIdentity::label() {
  const QString model = co_await readDeviceModel();
  co_return labelFor(model);
}

QCoro::Task<QJsonObject> InstallIdentity::bodyFields() {
  const QString installId = co_await id();
  const QString installLabel = co_await label();
  QJsonObject fields;
  fields.insert(QString::fromLatin1("install_id"), installId);
  fields.insert(QString::fromLatin1("install_label"), installLabel);
  co_return fields;
}

}  // namespace lk
