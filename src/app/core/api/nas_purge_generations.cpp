#include "core/api/nas_purge_generations.h"

namespace lk {

// The test reads the live counters through this object, which lives for the run.
std::function<bool(const QString&)> NasPurgeGenerations::unchangedSinceNow() const {
  const quint64 global = global_;
  const QHash<QString, quint64> own = own_;
  return [this, global, own](const QString& deviceId) { return of(deviceId) == global + own.value(deviceId, 0); };
}

}  // namespace lk
