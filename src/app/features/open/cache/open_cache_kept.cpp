/*
 * Mirrors the keys of the current cache service for bindings. Key changes arrive by signal and
 * pass through adopt, which bumps the revision and emits only when the set really differs. A
 * clearing or a new service also starts a reload from disk, whose result comes back through the
 * same signal.
 */
#include "features/open/cache/open_cache_kept.h"

#include <algorithm>

#include "core/utils/detached.h"
#include "features/open/cache/open_cache_clearing.h"
#include "features/open/cache/open_cache_service.h"

namespace lk {

OpenCacheKept::OpenCacheKept(QObject* parent) : QObject(parent) {
  connect(&openCacheCleared(), &OpenCacheClearedSignal::cleared, this, [this] {
    if (service_) scope_.start(reload(service_));
  });
}

OpenCacheKept::~OpenCacheKept() = default;

void OpenCacheKept::setService(std::shared_ptr<OpenCacheService> service) {
  disconnect(followed_);
  service_ = std::move(service);
  if (!service_) {
    adopt({});
    return;
  }
  // Captured raw, because a shared pointer held in the connection would keep the service alive
  // after this object has let it go.
  OpenCacheService* followed = service_.get();
  followed_ =
      connect(followed, &OpenCacheService::keptKeysChanged, this, [this, followed] { adopt(followed->keptKeys()); });
  adopt(service_->keptKeys());
  scope_.start(reload(service_));
}

QStringList OpenCacheKept::keys() const {
  QStringList list(keys_.begin(), keys_.end());
  std::sort(list.begin(), list.end());
  return list;
}

bool OpenCacheKept::isKept(const FileEntry& entry, int) const { return keys_.contains(openCacheKey(entry)); }

QCoro::Task<void> OpenCacheKept::reload(std::shared_ptr<OpenCacheService> service) {
  try {
    co_await scope_(service->loadKept());
  } catch (const OwnerGone&) {
    throw;
  } catch (const std::exception&) {
    // An unreadable marker: the keys stay as they were.
  }
}

void OpenCacheKept::adopt(const QSet<QString>& keys) {
  if (keys == keys_) return;
  keys_ = keys;
  ++revision_;
  emit keysChanged();
}

}  // namespace lk
