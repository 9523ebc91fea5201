/*
 * Turns a token's batch into a plan at construction, and on prepare() publishes that plan's scope
 * and lists its routes.
 */
#include "features/viewer/local_open_screen_model.h"

#include "features/open/local/local_open_registry.h"
#include "features/viewer/viewer_scope.h"

namespace lk {

LocalOpenScreenModel::LocalOpenScreenModel(const QString& token, const LocalOpenRegistry& registry,
                                           ViewerScopeController& scope, ViewerPath viewerPath, QObject* parent)
    : QObject(parent),
      plan_(planLocalOpen(registry.batchOf(token))),
      scope_(scope),
      viewerPath_(std::move(viewerPath)) {}

QStringList LocalOpenScreenModel::prepare() {
  if (plan_.isEmpty()) return {};
  // The scope comes before the routes are handed out, because resolveViewerEntry finds a local id
  // only through the current scope.
  setLocalBatchScope(scope_, plan_.images, plan_.sources);
  QStringList routes;
  for (const LocalViewerStep& step : plan_.steps) routes << viewerPath_(step.kind, step.fileId);
  return routes;
}

}  // namespace lk
