/*
 * Sends and withdraws device revocations at the cloud registry and keeps a stored queue of those
 * still to be sent. A request finds the signed-in user and the registry key, puts the record, then
 * settles the queue: success or a permanent refusal drops the device's entry, a transient failure
 * adds one. Queue edits are chained through a shared tail, so each read-change-write starts from
 * the result of the edit before it. The retry wrapper replays the queue through the same request
 * path, so entries leave by that path's rules.
 */
#include "core/account/revocation_store.h"

#include <QJsonArray>
#include <QJsonObject>

#include "core/api/cloud_api_client.h"
#include "core/bugreport/programming_error.h"
#include "core/storage/secure_storage.h"
#include "core/utils/json/json_read.h"
#include "core/utils/json/ordered_json.h"
#include "core/utils/timer_source.h"

namespace lk {

namespace {

const QString kComponent = QStringLiteral("account");

QString key(const char* name) { return QString::fromLatin1(name); }

QString revocationText(bool permanent, const QString& message) {
  return QStringLiteral("RevocationWriteException(") + (permanent ? QStringLiteral("true") : QStringLiteral("false")) +
         QStringLiteral("): ") + message;
}

// Bad input costs items, not an error: text that is no JSON array gives an empty list, and a bad
// element is skipped alone. [{"device_id":""},7,{"device_id":"c","registry_key":3}] gives one
// item, c without a key.
QList<PendingRevocation> parseQueue(const QString& text) {
  QList<PendingRevocation> items;
  QJsonValue parsed;
  try {
    parsed = json_read::parse(text.toUtf8());
  } catch (const JsonFormatError&) {
    return items;
  }
  if (!parsed.isArray()) return items;
  for (const QJsonValue& element : parsed.toArray()) {
    if (!element.isObject()) continue;
    const QJsonObject object = element.toObject();
    const std::optional<QString> deviceId = json_read::asText(object.value(key("device_id")));
    if (!deviceId || deviceId->isEmpty()) continue;
    items.append(PendingRevocation{*deviceId, json_read::asText(object.value(key("registry_key")))});
  }
  return items;
}

QString queueText(const QList<PendingRevocation>& items) {
  OrderedJson array = OrderedJson::array();
  for (const PendingRevocation& item : items) {
    OrderedJson object = OrderedJson::object().insert(key("device_id"), item.deviceId);
    // An absent key is left out of the object, and parseQueue reads the missing field back as
    // nullopt.
    if (item.registryKey) object.insert(key("registry_key"), *item.registryKey);
    array.append(std::move(object));
  }
  return QString::fromUtf8(array.toText());
}

}  // namespace

// The base class is initialised first, so its text is built from message before message_ moves it
// away.
RevocationWriteException::RevocationWriteException(QString message, bool permanent)
    : RecoverableError(revocationText(permanent, message)), message_(std::move(message)), permanent_(permanent) {}

// The missing status is tested first, so the later tests dereference a present value. 503 gives
// true, 403 gives false.
bool isTransientCloudStatus(const std::optional<int>& status) {
  return !status || *status >= 500 || *status == 429 || *status == 404;
}

// ---- The queue ----

RevocationPendingStore::RevocationPendingStore(std::shared_ptr<SecureStorage> storage) : storage_(std::move(storage)) {}

// Does not wait for edits in progress. runEdit calls it during its own turn, so waiting for tail_
// here would make that edit wait for itself.
QCoro::Task<QList<PendingRevocation>> RevocationPendingStore::read() {
  try {
    const std::optional<QString> text = co_await scope_(storage_->read(key(kKey)));
    if (!text) co_return QList<PendingRevocation>();
    co_return parseQueue(*text);
  } catch (...) {
    rethrowIfProgrammingError(kComponent);
  }
  co_return QList<PendingRevocation>();
}

QCoro::Task<void> RevocationPendingStore::add(QString deviceId, std::optional<QString> registryKey) {
  return edit([deviceId = std::move(deviceId), registryKey = std::move(registryKey)](
                  const QList<PendingRevocation>& items) -> std::optional<QList<PendingRevocation>> {
    // The check runs on the list read in this edit's turn, so it sees what earlier edits added.
    // Returning nullopt means nothing is written.
    for (const PendingRevocation& item : items)
      if (item.deviceId == deviceId) return std::nullopt;
    QList<PendingRevocation> next = items;
    next.append(PendingRevocation{deviceId, registryKey});
    return next;
  });
}

QCoro::Task<void> RevocationPendingStore::remove(QString deviceId) {
  return edit([deviceId = std::move(deviceId)](
                  const QList<PendingRevocation>& items) -> std::optional<QList<PendingRevocation>> {
    QList<PendingRevocation> next = items;
    next.removeIf([&deviceId](const PendingRevocation& item) { return item.deviceId == deviceId; });
    if (next.size() == items.size()) return std::nullopt;
    return next;
  });
}

QCoro::Task<void> RevocationPendingStore::clear() {
  try {
    // Removes the key itself instead of writing an empty array; read treats a missing key as an
    // empty queue.
    co_await scope_(storage_->remove(key(kKey)));
  } catch (...) {
    rethrowIfProgrammingError(kComponent);
  }
}

QCoro::Task<void> RevocationPendingStore::edit(Edit change) {
  // Nothing suspends between reading tail_ and replacing it, so two edits never line up behind the
  // same one. With edits A, B and C started together, B waits for A and C waits for B.
  const std::shared_ptr<Pending<>> previous = tail_;
  const std::shared_ptr<Pending<>> mine = Pending<>::create();
  tail_ = mine;
  if (previous) co_await scope_(previous->wait());
  std::exception_ptr failure;
  try {
    co_await scope_(runEdit(std::move(change)));
  } catch (...) {
    // The failure is held back until mine is set. If it escaped here, the edits waiting behind
    // this one would never start.
    failure = std::current_exception();
  }
  mine->set();
  if (failure) std::rethrow_exception(failure);
}

QCoro::Task<void> RevocationPendingStore::runEdit(Edit change) {
  const QList<PendingRevocation> items = co_await scope_(read());
  const std::optional<QList<PendingRevocation>> next = change(items);
  if (!next) co_return;
  try {
    co_await scope_(storage_->write(key(kKey), queueText(*next)));
  } catch (...) {
    rethrowIfProgrammingError(kComponent);
  }
}

// ---- The stores ----

QCoro::Task<void> NoopRevocationStore::request(QString, std::optional<QString>) { co_return; }

QCoro::Task<void> NoopRevocationStore::withdraw(QString, std::optional<QString>) { co_return; }

RestRevocationStore::RestRevocationStore(Deps deps) : deps_(std::move(deps)) {}

// A given key wins without a card read. When none is found, request turns that into a permanent
// exception, while withdraw simply finishes.
QCoro::Task<std::optional<QString>> RestRevocationStore::registryKeyOf(QString deviceId, std::optional<QString> given) {
  if (given) co_return given;
  auto store = deps_.store;
  if (!store) co_return std::nullopt;
  const std::optional<AccountCard> card = co_await scope_(store->read(false));
  if (!card) co_return std::nullopt;
  // entry points into card, so card has to live until the key is copied out.
  const CardNasEntry* entry = card->find(deviceId);
  if (!entry) co_return std::nullopt;
  co_return entry->registryKey;
}

QCoro::Task<void> RestRevocationStore::request(QString deviceId, std::optional<QString> registryKey) {
  const std::optional<QString> user = co_await scope_(signedInUid(deps_.currentUid));
  if (!user) throw RevocationWriteException(QStringLiteral("no signed-in Firebase user"), true);
  const std::optional<QString> registry = co_await scope_(registryKeyOf(deviceId, registryKey));
  if (!registry) throw RevocationWriteException(QStringLiteral("no registry_key cached for device ") + deviceId, true);

  const QDateTime requestedAt = deps_.timers->now().toUTC();
  // Both times come from one clock reading, so they lie exactly 15,552,000 / 86,400 = 180 days
  // apart.
  const QDateTime expiresAt = requestedAt.addSecs(kExpirySeconds);
  auto cloud = deps_.cloud;
  auto pending = deps_.pending;
  // A catch handler cannot contain co_await, so it only records the outcome and the queue is
  // updated afterwards. Exceptions of other types pass straight to the caller with the queue
  // unchanged.
  bool refused = false;
  std::optional<int> status;
  try {
    co_await scope_(cloud->putRevocation(*registry, expiresAt, requestedAt));
  } catch (const CloudApiException& e) {
    refused = true;
    status = e.status();
  }
  if (!refused) {
    // Also drops an entry left by an earlier failed attempt, which is how a retry empties the
    // queue.
    co_await scope_(pending->remove(deviceId));
    co_return;
  }
  const bool transient = isTransientCloudStatus(status);
  if (transient) {
    // Queues the key that was found, not the argument, so the replay needs no card lookup. A
    // device already queued keeps its place and its old key.
    co_await scope_(pending->add(deviceId, registry));
  } else {
    // A permanent refusal must not stay queued, or each retry would send it again.
    co_await scope_(pending->remove(deviceId));
  }
  // Thrown even when the request was queued; permanent() then is false, which tells the caller
  // that a retry may still succeed.
  throw RevocationWriteException(QStringLiteral("failed to write revocation for device ") + deviceId, !transient);
}

QCoro::Task<void> RestRevocationStore::withdraw(QString deviceId, std::optional<QString> registryKey) {
  const std::optional<QString> user = co_await scope_(signedInUid(deps_.currentUid));
  if (!user) co_return;
  const std::optional<QString> registry = co_await scope_(registryKeyOf(deviceId, registryKey));
  if (!registry) co_return;
  auto cloud = deps_.cloud;
  bool refused = false;
  std::optional<int> status;
  try {
    co_await scope_(cloud->deleteRevocation(*registry, *user));
  } catch (const CloudApiException& e) {
    refused = true;
    status = e.status();
  }
  if (refused)
    throw RevocationWriteException(QStringLiteral("failed to withdraw revocation for device ") + deviceId,
                                   !isTransientCloudStatus(status));
}

// ---- Best-effort wrappers ----

QCoro::Task<void> retryPendingRevocationsBestEffort(std::shared_ptr<RevocationStore> store,
                                                    std::shared_ptr<RevocationPendingStore> pending) {
  // This is a snapshot, so the adds and removes that request makes in storage do not disturb the
  // loop.
  QList<PendingRevocation> queued;
  try {
    queued = co_await pending->read();
  } catch (...) {
    rethrowIfProgrammingError(kComponent);
  }
  for (const PendingRevocation& item : queued) {
    try {
      // Caught per item, so one failure does not keep the later ones from being sent.
      co_await store->request(item.deviceId, item.registryKey);
    } catch (...) {
      rethrowIfProgrammingError(kComponent);
    }
  }
}

QCoro::Task<void> withdrawRevocationBestEffort(std::shared_ptr<RevocationStore> store, QString deviceId,
                                               std::optional<QString> registryKey) {
  try {
    co_await store->withdraw(std::move(deviceId), std::move(registryKey));
  } catch (...) {
    rethrowIfProgrammingError(kComponent);
  }
}

}  // namespace lk
