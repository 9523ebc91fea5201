/*
 * Stores, finds and deletes text values in the desktop's Secret Service, as coroutines over
 * libsecret's asynchronous calls. Each public operation awaits a helper that first gets the
 * service connection, then starts one libsecret call through glibCall() and resumes when its
 * callback delivers the result. Helpers report errors as an Outcome, and the public operations
 * turn a failed one into a SecureStorageError. GLib objects are reference counted by hand, so each
 * helper must release what it took once the call has finished.
 */
#include "core/storage/libsecret_storage.h"

#include <QAbstractEventDispatcher>

#include <functional>
#include <memory>

#include "core/utils/pending.h"

// GLib's headers use "signals" as a field name, which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")

namespace lk {

namespace {

using namespace secure_storage_status;

const SecretSchema* storageSchema() {
  // Static, so the pointer stays valid while a call is pending. The null name ends the attribute
  // list.
  static const SecretSchema schema = {
      "io.larkspen.Larkspen.SecureStorage",
      SECRET_SCHEMA_NONE,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"key", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
  };
  return &schema;
}

// What a worker call gives back to the event loop: nothing is thrown across threads.
struct Outcome {
  // None together with status 0 means that no item matched, which is not an error.
  std::optional<QString> value;
  QMap<QString, QString> all;
  int status = 0;  // 0: success
  QString message;

  void throwIfFailed() const {
    if (status != 0) throw SecureStorageError(status, message);
  }
};

Outcome failure(int status, const QString& message) {
  Outcome out;
  out.status = status;
  out.message = message;
  return out;
}

int statusOf(const GError* error) {
  // Cancellation is tested first. Next come the typed error codes, then the raw D-Bus names, and
  // what none of them matches becomes kFailed.
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return kCancelled;
  if (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED) return kLocked;
  if (error->domain == G_DBUS_ERROR) {
    switch (error->code) {
      case G_DBUS_ERROR_SERVICE_UNKNOWN:
      case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
      case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
      case G_DBUS_ERROR_SPAWN_FAILED:
      case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
      case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
        return kNoService;
      default:
        break;
    }
  }
  if (g_dbus_error_is_remote_error(error)) {
    gchar* name = g_dbus_error_get_remote_error(error);
    // GLib returns an allocated name, so it is copied before it is freed.
    const QByteArray remote(name);
    g_free(name);
    if (remote == "org.freedesktop.Secret.Error.IsLocked") return kLocked;
    if (remote == "org.freedesktop.DBus.Error.ServiceUnknown") return kNoService;
  }
  return kFailed;
}

// Owns a GError and turns it into an outcome.
Outcome failureFrom(GError* error, int overrideStatus = 0) {
  // The override replaces every status except cancellation: a cancelled connect gives kCancelled,
  // other connect errors give kNoService.
  const int status = overrideStatus != 0 && !g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED) ? overrideStatus
                                                                                                      : statusOf(error);
  // The message is copied into the outcome before the error that owns it is freed.
  Outcome out = failure(status, QStringLiteral("secret service: %1").arg(QString::fromUtf8(error->message)));
  g_error_free(error);
  return out;
}

// The table owns its strings and frees them with g_free, hence the g_strdup copies. A null key
// leaves that attribute out, so a search matches every key of the service. The caller releases the
// table.
GHashTable* attributesFor(const QString& service, const QString* key) {
  GHashTable* attrs = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
  g_hash_table_insert(attrs, g_strdup("service"), g_strdup(service.toUtf8().constData()));
  if (key) g_hash_table_insert(attrs, g_strdup("key"), g_strdup(key->toUtf8().constData()));
  return attrs;
}

// One GLib asynchronous call, awaited. libsecret completes it on the thread-default
// main context, which Qt's event loop runs on the UI thread, so nothing here needs a
// thread of its own. The caller owns the result.
using StartCall = std::function<void(GAsyncReadyCallback, gpointer)>;

void callFinished(GObject*, GAsyncResult* result, gpointer data) {
  // GLib calls this exactly once, with the data handed to the call.
  std::unique_ptr<std::shared_ptr<Pending<GAsyncResult*>>> finished(
      static_cast<std::shared_ptr<Pending<GAsyncResult*>>*>(data));
  (*finished)->set(G_ASYNC_RESULT(g_object_ref(result)));
}

QCoro::Task<GAsyncResult*> glibCall(StartCall start) {
  auto finished = Pending<GAsyncResult*>::create();
  // The callback gets its own heap-allocated shared pointer, which keeps the pending object alive
  // until completion; callFinished deletes it.
  start(&callFinished, new std::shared_ptr<Pending<GAsyncResult*>>(finished));
  GAsyncResult* result = co_await *finished;
  co_return result;
}

struct Connected {
  SecretService* service = nullptr;  // owned reference on success
  Outcome failure;
};

// The shared service connection with a session open; failing to reach it at all
// means there is no Secret Service to ask.
QCoro::Task<Connected> connectService() {
  Connected out;
  // Without a GLib dispatcher the completion would not be delivered and the await would hang, so
  // this fails at once. Subclasses of the dispatcher pass too.
  if (!QAbstractEventDispatcher::instance() ||
      !QAbstractEventDispatcher::instance()->inherits("QEventDispatcherGlib")) {
    out.failure = failure(kFailed, QStringLiteral("secret service: the event loop does not run GLib sources"));
    co_return out;
  }
  QCoro::Task<GAsyncResult*> call = glibCall([](GAsyncReadyCallback done, gpointer data) {
    secret_service_get(SECRET_SERVICE_OPEN_SESSION, nullptr, done, data);
  });
  GAsyncResult* result = co_await call;
  GError* error = nullptr;
  out.service = secret_service_get_finish(result, &error);
  g_object_unref(result);
  // failureFrom() reads and frees its error, so a missing one is replaced by a made-up error and
  // never passed as null.
  if (!out.service)
    out.failure =
        failureFrom(error ? error : g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "no service"), kNoService);
  co_return out;
}

// Items left locked after the unlock attempt count as a refusal.
Outcome collect(GList* items, bool all) {
  // An empty list falls through to a success with no value and an empty map.
  Outcome out;
  for (GList* node = items; node; node = node->next) {
    auto* item = static_cast<SecretItem*>(node->data);
    // One locked item fails the whole read, and values already gathered are dropped rather than
    // returned as a partial list.
    if (secret_item_get_locked(item))
      return failure(kLocked, QStringLiteral("secret service: the collection stayed locked"));
    SecretValue* secret = secret_item_get_secret(item);
    if (!secret) return failure(kFailed, QStringLiteral("secret service: item without a secret"));
    gsize length = 0;
    const gchar* bytes = secret_value_get(secret, &length);
    // The text is copied by length before the secret that holds the bytes is released.
    const QString text = QString::fromUtf8(bytes, static_cast<qsizetype>(length));
    secret_value_unref(secret);
    if (!all) {
      out.value = text;
      return out;
    }
    GHashTable* itemAttrs = secret_item_get_attributes(item);
    const auto* itemKey = static_cast<const gchar*>(g_hash_table_lookup(itemAttrs, "key"));
    // Items without a key attribute are skipped. If two items share a key, the later one in the
    // list wins.
    if (itemKey) out.all.insert(QString::fromUtf8(itemKey), text);
    g_hash_table_unref(itemAttrs);
  }
  return out;
}

QCoro::Task<Outcome> searchItems(QString service, std::optional<QString> key, bool all) {
  Connected connected = co_await connectService();
  if (!connected.service) co_return connected.failure;
  GHashTable* attrs = attributesFor(service, key ? &*key : nullptr);
  // Unlocking may prompt the user. Secrets are loaded with the search because collect() makes no
  // service calls of its own. Without SECRET_SEARCH_ALL at most one match comes back.
  const int flags = SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS | (all ? SECRET_SEARCH_ALL : 0);
  SecretService* secretService = connected.service;
  QCoro::Task<GAsyncResult*> call = glibCall([secretService, attrs, flags](GAsyncReadyCallback done, gpointer data) {
    secret_service_search(secretService, storageSchema(), attrs, static_cast<SecretSearchFlags>(flags), nullptr, done,
                          data);
  });
  GAsyncResult* result = co_await call;
  GError* error = nullptr;
  GList* items = secret_service_search_finish(secretService, result, &error);
  g_object_unref(result);
  // The table and the service reference are held until the call has finished, then released on
  // success and failure alike.
  g_hash_table_unref(attrs);
  g_object_unref(secretService);
  if (error) co_return failureFrom(error);
  Outcome out = collect(items, all);
  // Frees the list and its item references, which is possible only now that collect() has copied
  // the texts.
  g_list_free_full(items, g_object_unref);
  co_return out;
}

QCoro::Task<Outcome> storeItem(QString service, QString key, QString value) {
  Connected connected = co_await connectService();
  if (!connected.service) co_return connected.failure;
  GHashTable* attrs = attributesFor(service, &key);
  // Service Larkspen and key theme_mode give "Larkspen: theme_mode". Both are filled in at once,
  // so a "%2" inside the service name is left alone.
  const QByteArray label = QStringLiteral("%1: %2").arg(service, key).toUtf8();
  const QByteArray bytes = value.toUtf8();
  SecretValue* secret = secret_value_new(bytes.constData(), bytes.size(), "text/plain");
  SecretService* secretService = connected.service;
  QCoro::Task<GAsyncResult*> call =
      glibCall([secretService, attrs, &label, secret](GAsyncReadyCallback done, gpointer data) {
        // An item with the same attributes is updated, so writing a key twice leaves one item.
        secret_service_store(secretService, storageSchema(), attrs, SECRET_COLLECTION_DEFAULT, label.constData(),
                             secret, nullptr, done, data);
      });
  GAsyncResult* result = co_await call;
  GError* error = nullptr;
  const gboolean ok = secret_service_store_finish(secretService, result, &error);
  g_object_unref(result);
  secret_value_unref(secret);
  g_hash_table_unref(attrs);
  g_object_unref(secretService);
  if (!ok) {
    // A refusal without an error still has to fail, and failureFrom() cannot take null.
    if (!error) co_return failure(kFailed, QStringLiteral("secret service: the item was not stored"));
    co_return failureFrom(error);
  }
  co_return Outcome{};
}

QCoro::Task<Outcome> clearItem(QString service, QString key) {
  Connected connected = co_await connectService();
  if (!connected.service) co_return connected.failure;
  // Both attributes are set, so only this key of this service is cleared.
  GHashTable* attrs = attributesFor(service, &key);
  SecretService* secretService = connected.service;
  QCoro::Task<GAsyncResult*> call = glibCall([secretService, attrs](GAsyncReadyCallback done, gpointer data) {
    secret_service_clear(secretService, storageSchema(), attrs, nullptr, done, data);
  });
  GAsyncResult* result = co_await call;
  GError* error = nullptr;
  // False without an error only means that nothing matched.
  secret_service_clear_finish(secretService, result, &error);
  g_object_unref(result);
  g_hash_table_unref(attrs);
  g_object_unref(secretService);
  // Only an error counts as a failure, so removing a key that was never written succeeds.
  if (error) co_return failureFrom(error);
  co_return Outcome{};
}

}  // namespace

LibsecretStorage::LibsecretStorage(QString service) : service_(std::move(service)) {}

// The operations copy what they need and never touch this object after starting,
// so a call that finishes after the storage is gone harms nothing.
QCoro::Task<std::optional<QString>> LibsecretStorage::read(QString key) {
  // The failure is thrown after the await, so it reaches whoever awaits this read; a missing key
  // gives none instead.
  const Outcome out = co_await searchItems(service_, key, false);
  out.throwIfFailed();
  co_return out.value;
}

QCoro::Task<void> LibsecretStorage::write(QString key, QString value) {
  const Outcome out = co_await storeItem(service_, key, value);
  out.throwIfFailed();
}

QCoro::Task<void> LibsecretStorage::remove(QString key) {
  const Outcome out = co_await clearItem(service_, key);
  out.throwIfFailed();
}

QCoro::Task<QMap<QString, QString>> LibsecretStorage::readAll() {
  // No key attribute is sent, so the search covers all items of this service name and no other.
  const Outcome out = co_await searchItems(service_, std::nullopt, true);
  out.throwIfFailed();
  co_return out.all;
}

}  // namespace lk
