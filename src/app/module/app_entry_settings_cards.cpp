// LarkspenApp's settings cards: encryption, studio branding, WebDAV tokens, two-factor.
#include <QPointer>

#include "app/app_graph.h"
#include "core/utils/shell/notice_queue.h"
#include "features/e2ee/e2ee_module.h"
#include "features/settings/settings_follower.h"
#include "features/settings/settings_module.h"
#include "features/settings/studio_profile.h"
#include "module/app_entry.h"

namespace lk {

namespace {
// The unlock function below is a plain lambda that returns a task, not a coroutine, so it needs a
// finished task to hand back once the graph is gone.
QCoro::Task<QString> noUnlock() { co_return QString(); }
}  // namespace

// Made on the first call and kept: later calls return the same object, whoever asks.
SettingsCards* AppEntry::settingsCards() {
  if (settingsCards_) return settingsCards_;
  // Each function below copies this QPointer and checks it at every call, so after the graph's
  // destruction the cards get null instead of a dangling pointer.
  QPointer<AppGraph> graph = graph_;
  SettingsCardsDeps deps;
  // The getter copes with a missing graph, but the events object is taken through graph_ right
  // now, so the graph must exist at the first call.
  deps.settings = followSettings(
      [graph]() -> SettingsController* { return graph ? &graph->settings().settingsController() : nullptr; },
      &graph_->settings().settingsControllerEvents());
  deps.e2ee.repository = [graph]() -> std::shared_ptr<E2eeRepository> {
    return graph ? graph->e2ee().e2eeRepository() : nullptr;
  };
  deps.e2ee.recovery = [graph]() -> std::shared_ptr<E2eeRecoveryService> {
    return graph ? graph->e2ee().e2eeRecoveryService() : nullptr;
  };
  deps.e2ee.session = [graph]() -> E2eeSessionController* { return graph ? &graph->e2ee().e2eeSession() : nullptr; };
  deps.e2ee.unlock = [graph]() -> QCoro::Task<QString> {
    if (!graph) return noUnlock();
    return graph->e2ee().unlockPrompt().show();
  };
  deps.e2ee.events = &graph_->settings().settingsControllerEvents();
  deps.studio = [graph]() -> StudioProfileProvider* {
    return graph ? &graph->settings().studioProfileProvider() : nullptr;
  };
  deps.clipboard = [graph]() -> std::shared_ptr<Clipboard> { return graph ? graph->clipboard() : nullptr; };
  deps.notices = [graph]() -> NoticeQueue* { return graph ? &graph->notices() : nullptr; };
  // The entry is the parent and deletes the cards with itself. Having a parent also keeps QML from
  // collecting them.
  settingsCards_ = new SettingsCards(std::move(deps), this);
  return settingsCards_;
}

}  // namespace lk
