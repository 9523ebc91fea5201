#pragma once

#include <QHash>
#include <QString>

#include <functional>

namespace lk {

// A generation number per NAS that changes whenever that NAS's local state is
// purged. Long work notes it before its first wait and stops, storing nothing,
// when it moved after any wait. One instance per run; nothing is persisted.
class NasPurgeGenerations {
public:
  // Global counter plus the NAS's own counter (0 when it has none).
  quint64 of(const QString& deviceId) const { return global_ + own_.value(deviceId, 0); }
  // Moves every NAS's generation; gives the global counter before the bump.
  quint64 signOut() { return global_++; }
  // Moves one NAS's generation; gives its own counter after the bump.
  quint64 forget(const QString& deviceId) { return ++own_[deviceId]; }
  // A test that stays true for a NAS while its generation is the one it had now.
  std::function<bool(const QString&)> unchangedSinceNow() const;

private:
  quint64 global_ = 0;
  QHash<QString, quint64> own_;
};

}  // namespace lk
