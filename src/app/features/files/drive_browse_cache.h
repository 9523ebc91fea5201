#pragma once

#include <QDateTime>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <utility>

#include <qcoro/qcorotask.h>

#include "core/files/file_entry.h"
#include "core/utils/task_scope.h"
#include "core/utils/timer_source.h"

namespace lk {

// One drive's last browse result, as the NAS sent it (names not decrypted).
struct CachedBrowse {
  static constexpr qint64 kStaleAfterMs = 30000;

  DriveBrowse browse;
  QDateTime fetchedAt;

  // More than 30 s since it was stored.
  bool isStale(const QDateTime& now) const { return fetchedAt.msecsTo(now) > kStaleAfterMs; }
};

// The last browse of each drive, so that a drive opened again shows at once. Keyed by
// the NAS's device id and the drive (a NAS's default drive has no id), so that one
// NAS's listing never shows for another; emptied at sign-out. Every write replaces
// the map and announces it.
class DriveBrowseCache : public QObject {
  Q_OBJECT
public:
  // The key of a NAS's default drive.
  static constexpr const char* kDefaultDriveKey = "__device_default__";
  using Key = std::pair<QString, QString>;  // NAS device id, drive key
  using Map = QMap<Key, CachedBrowse>;
  using BrowseFn = std::function<QCoro::Task<DriveBrowse>(std::optional<QString> driveId)>;

  explicit DriveBrowseCache(TimerSource& timers, QObject* parent = nullptr);
  ~DriveBrowseCache() override;

  static Key keyOf(const QString& nasId, const std::optional<QString>& driveId);

  const Map& state() const { return map_; }
  std::optional<CachedBrowse> read(const QString& nasId, const std::optional<QString>& driveId) const;
  // Stored with the current time.
  void write(const QString& nasId, const std::optional<QString>& driveId, DriveBrowse browse);
  // Sign-out: nothing of the user's listings stays.
  void clear();
  // Browses every drive of that NAS not yet cached (browse: the active NAS's, with
  // its retries) and stores what arrives; failures are ignored, nothing is awaited.
  void prefetchDrives(const QString& nasId, const QStringList& driveIds, BrowseFn browse);

signals:
  void changed();

private:
  QCoro::Task<void> prefetch(QString nasId, QString driveId, BrowseFn browse, quint64 epoch);

  TimerSource& timers_;
  Map map_;
  // Bumped by clear(): a prefetch started before lands nowhere.
  quint64 epoch_ = 0;
  TaskScope scope_;
};

}  // namespace lk
