/*
 * Sorts a batch of local files into viewer steps, dropping those no viewer can show.
 */
#include "features/open/local/local_open_plan.h"

namespace lk {

LocalOpenPlan planLocalOpen(const QList<LocalOpenSession>& sessions) {
  LocalOpenPlan plan;
  QList<LocalViewerStep> others;
  for (const LocalOpenSession& session : sessions) {
    const OpenKind kind = openKindFor(session.entry);
    if (kind == OpenKind::none) continue;
    plan.sources.insert(session.entry.id, session.source);
    if (kind == OpenKind::image)
      plan.images.append(session.entry);
    else
      others.append({kind, session.entry.id});
  }
  // For video A, image B, image C, the steps are B, then A; C is reached through B's viewer.
  if (!plan.images.isEmpty()) plan.steps.append({OpenKind::image, plan.images.first().id});
  plan.steps.append(others);
  return plan;
}

}  // namespace lk
