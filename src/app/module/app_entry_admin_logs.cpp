// LarkspenApp's Logs tab: the lists, the report families and the downloads.
#include <QQmlEngine>

#include "app/app_graph.h"
#include "module/app_entry.h"

namespace lk {

AdminLogsModule* AppEntry::adminLogs() const {
  AdminLogsModule* logs = &graph_->adminLogs();
  QQmlEngine::setObjectOwnership(logs, QQmlEngine::CppOwnership);
  QQmlEngine::setObjectOwnership(logs->logs(), QQmlEngine::CppOwnership);
  QQmlEngine::setObjectOwnership(logs->bugReports(), QQmlEngine::CppOwnership);
  return logs;
}

}  // namespace lk
