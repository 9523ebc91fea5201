/*
 * Fetches picture bytes over HTTP and keeps them in a least-recently-used store. A load is
 * answered from the store, else joins the request already running for its key, else starts a
 * detached coroutine that settles a shared Pending. The store pairs a list with a hash from key to
 * list position and a byte total, and the three have to change together.
 */
#include "core/theme/auth_image_cache.h"

#include "core/http/http_client.h"
#include "core/http/recoverable_error.h"
#include "core/http/transfer_policy.h"
#include "core/utils/detached.h"

namespace lk {

namespace {
// A picture answer without bytes: nothing to show, and nothing to remember.
class EmptyPictureError : public RecoverableError {
public:
  EmptyPictureError() : RecoverableError(QStringLiteral("the picture's answer has no body")) {}
};

// No route to the NAS yet (no active client): like an unreachable NAS.
class NoPictureClientError : public RecoverableError {
public:
  NoPictureClientError() : RecoverableError(QStringLiteral("no NAS client to fetch the picture with")) {}
};
}  // namespace

AuthImageCache::AuthImageCache(int maxEntries, qint64 maxBytes)
    : state_(std::make_shared<State>(State{maxEntries, maxBytes})) {}

AuthImageCache& AuthImageCache::shared() {
  static AuthImageCache cache;
  return cache;
}

QString AuthImageCache::keyOf(const QString& scope, const QString& path, const QString& revision) {
  QString key = scope.isEmpty() ? path : scope + u'|' + path;
  if (!revision.isEmpty()) key += QStringLiteral("#r") + revision;
  return key;
}

// Counts as a use. splice relinks the node without invalidating iterators, so the index needs no
// update.
std::optional<QByteArray> AuthImageCache::peek(const QString& key) {
  const auto found = state_->index.constFind(key);
  if (found == state_->index.cend()) return std::nullopt;
  // Most recent at the end.
  state_->entries.splice(state_->entries.end(), state_->entries, *found);
  return (*found)->second;
}

std::shared_ptr<Pending<QByteArray>> AuthImageCache::load(std::shared_ptr<HttpClient> client, const QString& path,
                                                          const QString& key) {
  if (auto cached = peek(key)) {
    auto ready = Pending<QByteArray>::create();
    ready->set(std::move(*cached));
    return ready;
  }
  if (auto running = state_->inFlight.value(key)) return running;
  auto result = Pending<QByteArray>::create();
  if (!client) {
    result->fail(std::make_exception_ptr(NoPictureClientError()));
    return result;
  }
  // Registered before the fetch starts, because fetch removes the key when it ends; inserting
  // afterwards could leave a finished request in the table.
  state_->inFlight.insert(key, result);
  runDetached(fetch(state_, std::move(client), path, key, result));
  return result;
}

QCoro::Task<void> AuthImageCache::fetch(std::shared_ptr<State> state, std::shared_ptr<HttpClient> client, QString path,
                                        QString key, std::shared_ptr<Pending<QByteArray>> result) {
  HttpRequest request = HttpRequest::get(path);
  TransferPolicy::download().options(std::nullopt, ResponseType::bytes).applyTo(request);
  request.maxBodyBytes = kMaxImageBytes;
  std::exception_ptr failure;
  QByteArray bytes;
  try {
    HttpResponse response = co_await client->fetch(std::move(request));
    bytes = std::move(response.body);
    // Thrown inside the try, so an empty body takes the same path as a failed request.
    if (bytes.isEmpty()) throw EmptyPictureError();
  } catch (...) {
    failure = std::current_exception();
  }
  // Removed before the result settles, so a waiter that loads the key again after a failure starts
  // a new request instead of joining the finished one.
  state->inFlight.remove(key);
  if (failure) {
    result->fail(failure);
    co_return;
  }
  // Stored before the waiters are told, so one that resumes at once finds the key cached.
  state->put(key, bytes);
  result->set(std::move(bytes));
}

void AuthImageCache::put(const QString& key, QByteArray bytes) { state_->put(key, std::move(bytes)); }

void AuthImageCache::State::put(const QString& key, QByteArray value) {
  // The old entry is taken out first, so its size leaves the total and the new value lands at the
  // recent end.
  if (const auto found = index.constFind(key); found != index.cend()) {
    bytes -= (*found)->second.size();
    entries.erase(*found);
    index.erase(found);
  }
  bytes += value.size();
  entries.emplace_back(key, std::move(value));
  index.insert(key, std::prev(entries.end()));
  while (entries.size() > 1 && (static_cast<int>(entries.size()) > maxEntries || this->bytes > maxBytes)) {
    // The size and key are read before pop_front destroys the entry.
    bytes -= entries.front().second.size();
    index.remove(entries.front().first);
    entries.pop_front();
  }
}

bool AuthImageCache::contains(const QString& key) const { return state_->index.contains(key); }
int AuthImageCache::size() const { return static_cast<int>(state_->entries.size()); }
qint64 AuthImageCache::bytes() const { return state_->bytes; }
int AuthImageCache::inFlight() const { return static_cast<int>(state_->inFlight.size()); }

}  // namespace lk
