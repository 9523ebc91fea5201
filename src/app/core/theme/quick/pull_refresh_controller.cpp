/*
 * Runs one pull-to-refresh at a time: begin() raises the flag and starts the route check, probed()
 * hands over to the list's reload, and finish() lowers the flag.
 */
#include "core/theme/quick/pull_refresh_controller.h"

#include "core/bugreport/programming_error.h"
#include "core/theme/quick/kit_services.h"

namespace lk {

PullRefreshController::PullRefreshController(QObject* parent) : QObject(parent) {}

PullRefreshController::~PullRefreshController() = default;

bool PullRefreshController::begin() {
  if (refreshing_) return false;
  refreshing_ = true;
  emit refreshingChanged();
  scope_.start(checkRoute());
  return true;
}

void PullRefreshController::finish() {
  if (!refreshing_) return;
  refreshing_ = false;
  emit refreshingChanged();
}

QCoro::Task<void> PullRefreshController::checkRoute() {
  if (KitServices* kit = KitServices::of(this)) {
    try {
      co_await scope_(kit->probe());
    } catch (const OwnerGone&) {
      // Caught ahead of the catch-all, so that neither finish() nor probed() runs on this path.
      throw;
    } catch (...) {
      // A failed check still reloads the list; a programming error ends the refresh.
      if (logIfProgrammingError(std::current_exception(), QStringLiteral("kit"))) {
        finish();
        throw;
      }
    }
  }
  emit probed();
}

}  // namespace lk
