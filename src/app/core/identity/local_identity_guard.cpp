#include "core/identity/local_identity_guard.h"

#include <QFuture>
#include <QPromise>

#include <exception>
#include <typeinfo>

#include "core/bugreport/log_entry.h"
#include "core/bugreport/programming_error.h"
#include "core/utils/error_type_name.h"
#include "core/identity/user_namespace.h"
#include "core/identity/users_registry.h"
#include "core/storage/secure_storage.h"
#include "core/utils/detached.h"
#include "core/utils/pending.h"
#include "core/utils/timer_source.h"

namespace lk {
namespace {

using Deps = LocalIdentityGuard::Deps;

// How a limited wait ended; failure holds the error's type name.
struct Limited {
  enum class Outcome { done, failed, timedOut };
  Outcome outcome = Outcome::done;
  QString failure;
  bool ok() const { return outcome == Outcome::done; }
  // "timed out" or "failed: <type>", for the log.
  QString describe() const {
    if (outcome == Outcome::timedOut) return QString::fromLatin1("timed out");
    return QString::fromLatin1("failed: ") + failure;
  }
};

// Settles the wait with how the task ended; throws nothing but OwnerGone (after
// settling), which ends this detached task quietly.
QCoro::Task<void> settleWhenDone(QCoro::Task<void> task, std::shared_ptr<Pending<Limited>> wait,
                                 ProgrammingErrorLog log) {
  Limited ended;
  try {
    co_await task;
  } catch (const OwnerGone&) {
    wait->set({Limited::Outcome::failed, QString::fromLatin1("owner gone")});
    throw;
  } catch (const std::exception& e) {
    // A programming error ends the step as well, logged at "error" besides.
    logIfProgrammingError(std::current_exception(), QString::fromLatin1(LocalIdentityGuard::kLogComponent), log);
    ended = {Limited::Outcome::failed, errorTypeName(typeid(e))};
  } catch (...) {
    logIfProgrammingError(std::current_exception(), QString::fromLatin1(LocalIdentityGuard::kLogComponent), log);
    ended = {Limited::Outcome::failed, QString::fromLatin1("unknown error")};
  }
  wait->set(std::move(ended));
}

// Waits for task at most limitMs on timers; a task that outlives the limit runs on
// to its end, unobserved.
QCoro::Task<Limited> waitAtMost(TimerSource& timers, qint64 limitMs, QCoro::Task<void> task, ProgrammingErrorLog log) {
  // Whichever of the task and the limit ends first settles it; the other finds it settled.
  auto wait = Pending<Limited>::create();
  const auto limitId = timers.schedule(limitMs, [wait] { wait->set({Limited::Outcome::timedOut, {}}); });
  // The task keeps running on its own and settles the wait when it ends.
  runDetached(settleWhenDone(std::move(task), wait, std::move(log)));
  const Limited result = co_await *wait;
  timers.cancel(limitId);
  co_return result;
}

// Runs a step inside a coroutine, so that a step that throws before it returns its
// task fails like any other step.
QCoro::Task<void> runStep(LocalIdentityGuard::Step step) { co_await step(); }

QCoro::Task<void> readInto(std::shared_ptr<SecureStorage> storage, std::shared_ptr<std::optional<QString>> out) {
  *out = co_await storage->read(QString::fromLatin1(LocalIdentityGuard::kOwnerKey));
}

QCoro::Task<void> writeOwner(std::shared_ptr<SecureStorage> storage, QString uid) {
  co_await storage->write(QString::fromLatin1(LocalIdentityGuard::kOwnerKey), uid);
}

void warn(const Deps& deps, const QString& message) {
  const LogEntry entry(QString::fromLatin1(LocalIdentityGuard::kLogComponent), QString::fromLatin1("warn"), message);
  if (deps.log) {
    deps.log(entry);
  } else {
    bugReportLog(entry);
  }
}

QCoro::Task<void> nothing() { co_return; }

// Awaits one bootstrap step; its failure is logged and the next step follows. A step
// whose owner went ends the bootstrap.
QCoro::Task<void> ignoringFailure(const Deps& deps, const char* what, QCoro::Task<void> step) {
  try {
    co_await step;
  } catch (const OwnerGone&) {
    throw;
  } catch (const std::exception& e) {
    // A programming error ends the step too, logged at "error" besides; the gate
    // must open all the same.
    logIfProgrammingError(std::current_exception(), QString::fromLatin1(LocalIdentityGuard::kLogComponent), deps.log);
    warn(deps,
         QString::fromLatin1("namespace bootstrap: %1 failed: %2").arg(QLatin1String(what), errorTypeName(typeid(e))));
  } catch (...) {
    logIfProgrammingError(std::current_exception(), QString::fromLatin1(LocalIdentityGuard::kLogComponent), deps.log);
    warn(deps, QString::fromLatin1("namespace bootstrap: %1 failed").arg(QLatin1String(what)));
  }
}

QCoro::Task<void> migrateOffline(const Deps& deps, QString uid, std::optional<QString> previous) {
  if (deps.migrateOfflineNamespace) co_await deps.migrateOfflineNamespace(uid, previous);
}

QCoro::Task<void> recordSeen(const Deps& deps, QString uid) {
  if (deps.registry) deps.registry->recordSeen(uid);
  co_return;
}

QCoro::Task<void> withdrawMandate(const Deps& deps, QString uid) {
  if (deps.cancelMandateForOwner) co_await deps.cancelMandateForOwner(uid);
}

// The three bootstrap steps, each failure ignored, no time limit; opens the gate
// when it ends, however it ends.
QCoro::Task<void> bootstrapNamespace(std::shared_ptr<const Deps> deps, QString uid, std::optional<QString> previous,
                                     std::shared_ptr<QPromise<void>> gate) {
  struct OpenAtEnd {
    QPromise<void>& gate;
    ~OpenAtEnd() { gate.finish(); }
  } open{*gate};
  co_await ignoringFailure(*deps, "offline migration", migrateOffline(*deps, uid, previous));
  co_await ignoringFailure(*deps, "registry entry", recordSeen(*deps, uid));
  co_await ignoringFailure(*deps, "mandate withdrawal", withdrawMandate(*deps, uid));
}

QCoro::Task<void> recordOwner(std::shared_ptr<const Deps> deps, QString uid) {
  const Limited written =
      co_await waitAtMost(*deps->timers, LocalIdentityGuard::kStepLimitMs, writeOwner(deps->storage, uid), deps->log);
  if (!written.ok()) warn(*deps, QString::fromLatin1("recording the owner ") + written.describe());
}

QCoro::Task<void> runEnsure(std::shared_ptr<const Deps> deps, QString uid) {
  deps->userNamespace->setCurrentUid(uid);
  auto gate = std::make_shared<QPromise<void>>();
  gate->start();
  deps->userNamespace->gateOn(gate->future());

  auto stored = std::make_shared<std::optional<QString>>();
  const Limited read =
      co_await waitAtMost(*deps->timers, LocalIdentityGuard::kStepLimitMs, readInto(deps->storage, stored), deps->log);
  if (!read.ok()) {
    // Without a trustworthy owner nothing is bootstrapped, wiped or recorded.
    warn(*deps, QString::fromLatin1("owner check skipped: reading the owner ") + read.describe());
    gate->finish();
    co_return;
  }
  const std::optional<QString> previous = *stored;

  // Beside the owner check and the wipe; not waited for.
  runDetached(bootstrapNamespace(deps, uid, previous, gate));

  if (!previous) {
    co_await recordOwner(deps, uid);
    co_return;
  }
  if (*previous == uid) co_return;

  const auto& steps = deps->wipeSteps;
  for (size_t i = 0; i < steps.size(); ++i) {
    const Limited wiped =
        co_await waitAtMost(*deps->timers, LocalIdentityGuard::kStepLimitMs, runStep(steps[i]), deps->log);
    if (!wiped.ok()) {
      warn(*deps, QString::fromLatin1("wipe step %1 of %2 %3").arg(i + 1).arg(steps.size()).arg(wiped.describe()));
    }
  }
  // Rewritten even after failed steps: holding it back would wipe the new user's own
  // state again at every sign-in.
  co_await recordOwner(deps, uid);
}

QCoro::Task<void> purgeThenConfigure(std::function<void()> purge, std::function<QCoro::Task<void>()> configure) {
  if (purge) purge();
  if (configure) co_await configure();
}

}  // namespace

LocalIdentityGuard::LocalIdentityGuard(Deps deps) : deps_(std::make_shared<const Deps>(std::move(deps))) {}

QCoro::Task<void> LocalIdentityGuard::ensure(std::optional<QString> uid) {
  // A cloud user id is never empty: an empty one is treated as none rather than
  // bound as an owner.
  if (!uid || uid->isEmpty()) return nothing();
  return runEnsure(deps_, *uid);
}

std::vector<LocalIdentityGuard::Step> localIdentityWipeSteps(LocalIdentityWipeTargets targets) {
  const auto orNothing = [](LocalIdentityGuard::Step step) -> LocalIdentityGuard::Step {
    if (step) return step;
    return [] { return nothing(); };
  };
  return {
      orNothing(std::move(targets.clearCachedAccountCard)),
      orNothing(std::move(targets.clearConnectionCache)),
      orNothing(std::move(targets.clearActiveTokens)),
      orNothing(std::move(targets.clearAllNasTokens)),
      orNothing(std::move(targets.clearPendingRevocations)),
      orNothing(std::move(targets.clearTombstoneNotices)),
      orNothing(std::move(targets.clearSyncPairs)),
      orNothing(std::move(targets.clearBackupLedger)),
      orNothing(std::move(targets.clearBackupReviews)),
      orNothing(std::move(targets.clearLocalBackupSet)),
      [purge = std::move(targets.purgeAllSessions), configure = std::move(targets.configureWithoutProfile)] {
        return purgeThenConfigure(purge, configure);
      },
  };
}

}  // namespace lk
