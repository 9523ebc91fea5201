#pragma once

#include <QObject>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include "core/utils/task_scope.h"
#include "features/offline/offline_screen_deps.h"

namespace lk {

// The retention screen: other accounts' offline data on this device, and freeing
// their already-saved copies.
class OfflineRetentionModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool loading READ loading NOTIFY changed)
  Q_PROPERTY(bool failed READ failed NOTIFY changed)
  Q_PROPERTY(int count READ count NOTIFY changed)
  // Grows at every new listing: the rows' bindings pass it to row().
  Q_PROPERTY(int revision READ revision NOTIFY changed)

public:
  explicit OfflineRetentionModel(OfflineScreenDeps deps, QObject* parent = nullptr);
  ~OfflineRetentionModel() override;

  bool loading() const { return loading_; }
  bool failed() const { return failed_; }
  int revision() const { return revision_; }
  int count() const { return int(namespaces_.size()); }
  const QList<DormantNamespace>& namespaces() const { return namespaces_; }

  Q_INVOKABLE void reload();
  // One namespace: slug, text, unsyncedCount.
  Q_INVOKABLE QVariantMap row(int index, int revision = 0) const;
  // The confirmation's text for a namespace.
  Q_INVOKABLE QString confirmText(int unsyncedCount) const;
  // After "Remove": the reclaim, then a new listing (a failed reclaim is not caught).
  Q_INVOKABLE void reclaim(const QString& slug);

  // "Another account · n unsaved · last used <date> · <size>".
  static QString cardText(const DormantNamespace& space);

signals:
  void changed();

private:
  QCoro::Task<void> load();
  QCoro::Task<void> reclaimThenLoad(QString slug);

  OfflineScreenDeps deps_;
  bool loading_ = true;
  bool failed_ = false;
  int revision_ = 0;
  QList<DormantNamespace> namespaces_;
  TaskScope scope_;
};

}  // namespace lk
