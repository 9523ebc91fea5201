/*
 * Carries a push target from its payload or panel row to a screen. open first selects the target's
 * NAS if needed, then checks the admin role for the two administrator destinations, and navigates
 * last, so the role is judged after the switch. Steps that must follow the first navigation go
 * through later, which drops them once the opener is gone. Waits run through scope_, except the
 * settings reload, which is detached and may outlast them.
 */
#include "features/notifications/opener/push_opener.h"

#include <memory>
#include <utility>

#include "core/bugreport/programming_error.h"
#include "core/utils/detached.h"
#include "core/utils/pending.h"
#include "core/utils/timer_source.h"

namespace lk {

namespace {

// Runs the reload to its end and settles `done` either way: its failure only counts
// as no answer.
QCoro::Task<void> settleAfter(std::function<QCoro::Task<void>()> reload, std::shared_ptr<Pending<>> done) {
  try {
    co_await reload();
  } catch (...) {
    // Set before the rethrow, which may leave the coroutine; otherwise the waiter would sit until
    // its time limit.
    done->set();
    rethrowIfProgrammingError(QStringLiteral("push_opener"));
    co_return;
  }
  done->set();
}

}  // namespace

// desktop_ reads deps_ because the parameter has already been moved from, so deps_ must stay
// declared before desktop_.
PushOpener::PushOpener(PushOpenerDeps deps, QObject* parent)
    : QObject(parent), deps_(std::move(deps)), desktop_(deps_.desktop) {}

PushOpener::~PushOpener() = default;

void PushOpener::openTarget(const QString& dest, const QString& nasId) {
  PushTarget target;
  target.dest = push_dest::parse(dest);
  if (!nasId.isEmpty()) target.nasId = nasId;
  scope_.start(open(std::move(target)));
}

QCoro::Task<void> PushOpener::open(PushTarget target) {
  const std::optional<QString> current = deps_.currentNasId ? deps_.currentNasId() : std::nullopt;
  // Worked out before the selection, which changes the current id. With nas-1 current, a target of
  // nas-2 gives true, nas-1 gives false, and a target without an id gives false; with no current
  // NAS any id gives true.
  const bool switched = target.nasId && (!current || *current != *target.nasId);
  // A NAS the dashboard does not list is not selected, yet switched stays true and still forces
  // the reload in adminCheck.
  if (switched && deps_.dashboardLists && deps_.selectNas && deps_.dashboardLists(*target.nasId)) {
    // A failure here ends the opening before anything is navigated.
    co_await scope_(deps_.selectNas(*target.nasId));
  }
  PushDest dest = target.dest;
  if (dest == PushDest::reports || dest == PushDest::backup) {
    const bool admin = co_await scope_(adminCheck(switched));
    if (!admin) dest = PushDest::notifications;
  }
  navigate(dest, target.nasId);
}

QCoro::Task<bool> PushOpener::adminCheck(bool switched) {
  const std::optional<bool> before = deps_.isAdminRole ? deps_.isAdminRole() : std::nullopt;
  // After a switch the known role may belong to the previous NAS, so even a definite answer is
  // fetched again.
  if ((switched || !before) && deps_.reloadSettings) {
    auto done = Pending<>::create();
    // The timer and the reload settle the same Pending, and whichever comes first ends the wait.
    // Both hold it by shared pointer, so the later one still has a live object to set.
    const TimerSource::TimerId limit = deps_.timers->schedule(kAdminReloadLimitMs, [done] { done->set(); });
    // The reload belongs to the settings: it runs on when the wait ends first.
    runDetached(settleAfter(deps_.reloadSettings, done));
    co_await scope_(*done);
    deps_.timers->cancel(limit);
  }
  // Asked again because the reload may have changed it. A role still unknown counts as no admin,
  // which sends open to the notifications panel.
  const std::optional<bool> admin = deps_.isAdminRole ? deps_.isAdminRole() : std::nullopt;
  co_return admin.value_or(false);
}

void PushOpener::later(std::function<void()> step) {
  // The steps capture the opener itself, and the frame callback can outlive it. The life token is
  // copied into the callback and tested first, so a late frame does not touch a destroyed object.
  TaskScope::Life life = scope_.life();
  auto guarded = [life, step = std::move(step)] {
    if (life) step();
  };
  if (deps_.afterFrame)
    deps_.afterFrame(std::move(guarded));
  else
    guarded();
}

void PushOpener::navigate(PushDest dest, const std::optional<QString>& nasId) {
  auto go = [this](const QString& location) {
    if (deps_.go) deps_.go(location);
  };
  auto pushLater = [this](QString location) {
    later([this, location = std::move(location)] {
      if (deps_.push) deps_.push(location);
    });
  };
  switch (dest) {
    case PushDest::reports:
      go(QStringLiteral("/settings"));
      pushLater(QStringLiteral("/settings/admin/reports"));
      return;
    case PushDest::diskHealth:
      go(QStringLiteral("/"));
      return;
    case PushDest::drives:
      // The id is encoded: a payload's id cannot add a query, a fragment or segments.
      if (nasId && deps_.filesForNasPath)
        go(deps_.filesForNasPath(*nasId));
      else
        go(QStringLiteral("/files"));
      return;
    case PushDest::sharedWithMe:
      go(QStringLiteral("/shared-with-me?tab=with-me"));
      return;
    case PushDest::myShares:
      go(QStringLiteral("/shared-with-me"));
      return;
    case PushDest::sync:
      go(QStringLiteral("/settings"));
      if (desktop_) pushLater(QStringLiteral("/settings/sync"));
      return;
    case PushDest::backup:
      go(QStringLiteral("/settings"));
      pushLater(QStringLiteral("/settings/admin/backup"));
      return;
    case PushDest::notifications:
      go(QStringLiteral("/"));
      later([this] {
        if (deps_.openNotificationsPanel) deps_.openNotificationsPanel();
      });
      return;
    case PushDest::trash:
      go(QStringLiteral("/trash"));
      return;
    case PushDest::update:
      go(QStringLiteral("/settings"));
      return;
  }
}

QCoro::Task<void> openNotificationPayload(QString payload, PushOpener& opener,
                                          std::function<void(const QString&)> fallback) {
  std::optional<PushTarget> target = PushTarget::fromPayload(payload);
  if (!target) {
    if (fallback) fallback(payload);
    co_return;
  }
  co_await opener.open(std::move(*target));
}

}  // namespace lk
