#pragma once

#include <QMetaObject>
#include <QObject>
#include <QSet>
#include <QStringList>

#include <memory>

#include <qcoro/qcorotask.h>

#include "core/files/file_entry.h"
#include "core/utils/task_scope.h"

namespace lk {

class OpenCacheService;

// The kept keys of the current open cache service, for the file rows' downloaded
// tick. Follows the service's keys, reloads them from disk after every clearing and
// once when a service is set; reload failures (an unreadable marker) are ignored.
class OpenCacheKept : public QObject {
  Q_OBJECT
  Q_PROPERTY(QStringList keys READ keys NOTIFY keysChanged)
  // Bumped on every change: pass it into isKept from a binding.
  Q_PROPERTY(int revision READ revision NOTIFY keysChanged)

public:
  explicit OpenCacheKept(QObject* parent = nullptr);
  ~OpenCacheKept() override;

  // Follows this service from now on (none: nothing is kept).
  void setService(std::shared_ptr<OpenCacheService> service);

  QSet<QString> keySet() const { return keys_; }
  QStringList keys() const;
  int revision() const { return revision_; }
  // The entry's current version is kept (revision: see above).
  Q_INVOKABLE bool isKept(const lk::FileEntry& entry, int revision = 0) const;
  Q_INVOKABLE bool containsKey(const QString& key) const { return keys_.contains(key); }

signals:
  void keysChanged();

private:
  QCoro::Task<void> reload(std::shared_ptr<OpenCacheService> service);
  void adopt(const QSet<QString>& keys);

  std::shared_ptr<OpenCacheService> service_;
  QMetaObject::Connection followed_;
  QSet<QString> keys_;
  int revision_ = 0;
  TaskScope scope_;
};

}  // namespace lk
