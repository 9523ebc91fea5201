#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

#include "core/files/file_entry.h"
#include "core/utils/task_scope.h"
#include "features/open/local/local_open_registry.h"
#include "features/viewer/viewer_scope.h"

namespace lk {

// The files repository's `get` on a NAS (none: the active one).
using FileEntryFetch = std::function<QCoro::Task<FileEntry>(QString id, std::optional<QString> nasId)>;

// The entry a viewer route's file id shows: from the scope when it holds the id (no
// request, offline or not), else from the NAS for a NAS id, else from the registry for
// a local id the scope knows. Anything else fails with ViewerStateError.
QCoro::Task<FileEntry> resolveViewerEntry(std::optional<ViewerScope> scope, QString fileId, FileEntryFetch fetch,
                                          const LocalOpenRegistry* registry);

// The entry of one viewer route, resolved again on every change of the scope. A later
// answer replaces an earlier one only when it belongs to the latest change.
class ViewerEntryWatcher : public QObject {
  Q_OBJECT

public:
  // scope and registry must outlive this object.
  ViewerEntryWatcher(QString fileId, ViewerScopeController& scope, FileEntryFetch fetch,
                     const LocalOpenRegistry* registry, QObject* parent = nullptr);

  bool isLoading() const { return loading_; }
  const std::optional<FileEntry>& entry() const { return entry_; }
  // Set when the last resolution failed.
  std::exception_ptr error() const { return error_; }

signals:
  void changed();

private:
  void reload();
  QCoro::Task<void> resolveFor(int generation);

  QString fileId_;
  ViewerScopeController& scopeController_;
  FileEntryFetch fetch_;
  const LocalOpenRegistry* registry_;
  int generation_ = 0;
  bool loading_ = true;
  std::optional<FileEntry> entry_;
  std::exception_ptr error_;
  TaskScope scope_;
};

}  // namespace lk
