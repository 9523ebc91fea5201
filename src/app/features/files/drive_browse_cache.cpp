/*
 * Keeps the last listing of each drive in memory and signals when the map changes. Reads hand out
 * a copy, stale or not, and leave it to the caller to judge its age. Prefetches run in the
 * object's task scope and write only if no clear came after they were started.
 */
#include "features/files/drive_browse_cache.h"

#include "core/bugreport/programming_error.h"

namespace lk {

DriveBrowseCache::DriveBrowseCache(TimerSource& timers, QObject* parent) : QObject(parent), timers_(timers) {}

DriveBrowseCache::~DriveBrowseCache() = default;

DriveBrowseCache::Key DriveBrowseCache::keyOf(const QString& nasId, const std::optional<QString>& driveId) {
  return {nasId, driveId.value_or(QString::fromLatin1(kDefaultDriveKey))};
}

std::optional<CachedBrowse> DriveBrowseCache::read(const QString& nasId, const std::optional<QString>& driveId) const {
  const auto found = map_.constFind(keyOf(nasId, driveId));
  if (found == map_.constEnd()) return std::nullopt;
  return *found;
}

void DriveBrowseCache::write(const QString& nasId, const std::optional<QString>& driveId, DriveBrowse browse) {
  Map next = map_;
  next.insert(keyOf(nasId, driveId), CachedBrowse{std::move(browse), timers_.now()});
  map_ = std::move(next);
  emit changed();
}

void DriveBrowseCache::clear() {
  // Raised before the empty check: a prefetch can be in flight while the map is still empty, and
  // it must be turned away too.
  ++epoch_;
  if (map_.isEmpty()) return;
  map_ = Map();
  emit changed();
}

void DriveBrowseCache::prefetchDrives(const QString& nasId, const QStringList& driveIds, BrowseFn browse) {
  for (const QString& driveId : driveIds) {
    if (map_.contains(keyOf(nasId, driveId))) continue;
    scope_.start(prefetch(nasId, driveId, browse, epoch_));
  }
}

// Parameters are taken by value, since the loop that starts this goes on before the browse has
// answered.
QCoro::Task<void> DriveBrowseCache::prefetch(QString nasId, QString driveId, BrowseFn browse, quint64 epoch) {
  try {
    DriveBrowse result = co_await scope_(browse(driveId));
    if (epoch == epoch_) write(nasId, driveId, std::move(result));
  } catch (...) {
    rethrowIfProgrammingError(QStringLiteral("files"));
  }
}

}  // namespace lk
