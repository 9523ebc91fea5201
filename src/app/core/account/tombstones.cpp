/*
 * Looks up tombstones at the cloud registry and remembers in secure storage which devices had
 * their notice shown. The two classes share no state; a caller combines them, the checker by
 * registry key and the marks by device id. Ordinary failures turn into "no tombstone" or "not
 * notified", while programming errors are rethrown.
 */
#include "core/account/tombstones.h"

#include <QJsonObject>

#include "core/api/cloud_api_client.h"
#include "core/bugreport/programming_error.h"
#include "core/storage/secure_storage.h"
#include "core/utils/json/json_read.h"

namespace lk {

namespace {

const QString kComponent = QStringLiteral("account");

QString markKey(const QString& deviceId) {
  return QString::fromLatin1(SecureTombstoneNotifiedStore::kKeyPrefix) + deviceId;
}

}  // namespace

TombstoneChecker::TombstoneChecker(std::shared_ptr<CloudApiClient> cloud) : cloud_(std::move(cloud)) {}

QCoro::Task<std::optional<TombstoneInfo>> TombstoneChecker::check(QString registryKey) {
  try {
    auto cloud = cloud_;
    const std::optional<QJsonObject> tombstone = co_await scope_(cloud->getTombstone(std::move(registryKey)));
    if (!tombstone) co_return std::nullopt;
    // The kind is required and the name is optional: {"kind":"reset"} gives a result with an empty
    // name, {"kind":3} gives none.
    const std::optional<QString> kind = json_read::asText(tombstone->value(QStringLiteral("kind")));
    if (!kind) co_return std::nullopt;
    const QString name = json_read::asText(tombstone->value(QStringLiteral("device_name"))).value_or(QString());
    co_return TombstoneInfo{*kind, name};
  } catch (...) {
    rethrowIfProgrammingError(kComponent);
  }
  co_return std::nullopt;
}

SecureTombstoneNotifiedStore::SecureTombstoneNotifiedStore(std::shared_ptr<SecureStorage> storage)
    : storage_(std::move(storage)) {}

QCoro::Task<bool> SecureTombstoneNotifiedStore::wasNotified(QString deviceId) {
  try {
    const std::optional<QString> value = co_await scope_(storage_->read(markKey(deviceId)));
    // An empty optional never equals a string, so a missing mark gives false without a separate
    // check.
    co_return value == QStringLiteral("true");
  } catch (...) {
    rethrowIfProgrammingError(kComponent);
  }
  co_return false;
}

QCoro::Task<void> SecureTombstoneNotifiedStore::markNotified(QString deviceId) {
  try {
    co_await scope_(storage_->write(markKey(deviceId), QStringLiteral("true")));
  } catch (...) {
    rethrowIfProgrammingError(kComponent);
  }
}

QCoro::Task<void> SecureTombstoneNotifiedStore::clearAll() {
  try {
    const QMap<QString, QString> snapshot = co_await scope_(storage_->readAll());
    for (auto it = snapshot.cbegin(); it != snapshot.cend(); ++it) {
      // The storage holds other entries as well, such as the pending revocations, and those must
      // survive.
      if (!it.key().startsWith(QLatin1String(kKeyPrefix))) continue;
      co_await scope_(storage_->remove(it.key()));
    }
  } catch (...) {
    rethrowIfProgrammingError(kComponent);
  }
}

}  // namespace lk
