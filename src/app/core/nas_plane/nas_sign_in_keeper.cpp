/*
 * Goes through the NAS devices of the account one after the other and sends a request to those
 * whose stored access token is stale, leaving the renewal to the session's client.
 * keepAllFreshWith runs the probe, gets the list from entriesOf and calls renewIfStaleWith for
 * each entry. The public methods only forward to these coroutines, which share one read-only Deps.
 * Ordinary errors end as a log line, while programming errors pass through to the caller.
 */
#include "core/nas_plane/nas_sign_in_keeper.h"

#include <exception>
#include <typeinfo>

#include "core/api/token_store.h"
#include "core/bugreport/log_entry.h"
#include "core/bugreport/programming_error.h"
#include "core/utils/error_type_name.h"
#include "core/http/http_client.h"
#include "core/utils/timer_source.h"

namespace lk {
namespace {

using Deps = NasSignInKeeper::Deps;

// The error in flight, by type only: messages of NAS and HTTP failures can carry
// addresses and server texts that do not belong in the log.
QString currentErrorType() {
  // Raises the current exception again to learn its type, so this may be called only inside a
  // catch block; with no exception in flight a bare throw ends the program.
  try {
    throw;
  } catch (const std::exception& e) {
    return errorTypeName(typeid(e));
  } catch (...) {
    return QString::fromLatin1("unknown error");
  }
}

void logFailure(const Deps& deps, const char* stage, const QString& errorType) {
  const LogEntry entry(
      QString::fromLatin1(NasSignInKeeper::kLogComponent), QString::fromLatin1("warn"),
      QString::fromLatin1("background sign-in renewal failed %1: %2").arg(QLatin1String(stage), errorType));
  if (deps.log) {
    deps.log(entry);
  } else {
    bugReportLog(entry);
  }
}

QCoro::Task<QList<CardNasEntry>> entriesOf(std::shared_ptr<const Deps> deps) {
  std::optional<QList<CardNasEntry>> card;
  if (deps->readCardNases) card = co_await deps->readCardNases();
  // An empty card counts like no card and leads to the active profile. An error from readCardNases
  // does not: it leaves this coroutine, and no fallback is tried.
  if (card && !card->isEmpty()) co_return *card;
  std::optional<ConnectionProfile> profile;
  if (deps->activeProfile) profile = deps->activeProfile();
  if (!profile) co_return QList<CardNasEntry>();
  const QString role = QString::fromLatin1(NasSignInKeeper::kFallbackRole);
  co_return QList<CardNasEntry>{CardNasEntry::fromConnectionProfile(*profile, deps->timers->now().toUTC(), role)};
}

QCoro::Task<void> renewIfStaleWith(std::shared_ptr<const Deps> deps, CardNasEntry entry) {
  ScopedTokenStore store(deps->tokens, entry.deviceId);
  const std::optional<QString> access = co_await store.access();
  // Never signed in on this computer: not signed in here.
  if (!access) co_return;
  // Checked before a session is asked for, so a fresh sign-in costs no connection and no request.
  if (!signInIsStale(*access, deps->timers->now().toUTC())) co_return;
  if (!deps->ensureSession) co_return;
  const NasPlaneResult session = co_await deps->ensureSession(entry);
  if (!session.ok || !session.client) co_return;
  // The answer does not matter: a refused, expired token is renewed by the client's
  // authentication on the way.
  const HttpRequest request = HttpRequest::get(QString::fromLatin1(NasSignInKeeper::kProbePath));
  // The status is ignored, but an exception from the request is not caught here; it reaches the
  // caller, which in keepAllFreshWith logs it.
  co_await session.client->fetch(request);
}

QCoro::Task<void> keepAllFreshWith(std::shared_ptr<const Deps> deps) {
  QList<CardNasEntry> list;
  std::optional<QString> earlyFailure;
  try {
    // The probe finishes before the list is made, so a fallback entry uses the profile as it
    // stands afterwards. If the probe throws, the pass ends without contacting the listed devices.
    if (deps->probe) co_await deps->probe();
    list = co_await entriesOf(deps);
  } catch (...) {
    // Must come before the error is reduced to its type name, or a programming error would be
    // logged as a mere warning and swallowed.
    rethrowIfProgrammingError(QString::fromLatin1(NasSignInKeeper::kLogComponent), deps->log);
    earlyFailure = currentErrorType();
  }
  if (earlyFailure) {
    logFailure(*deps, "before any NAS", *earlyFailure);
    co_return;
  }
  for (const CardNasEntry& entry : list) {
    std::optional<QString> failure;
    // The try block sits inside the loop, so a NAS that fails costs only its own renewal and the
    // next entry still gets its turn.
    try {
      co_await renewIfStaleWith(deps, entry);
    } catch (...) {
      rethrowIfProgrammingError(QString::fromLatin1(NasSignInKeeper::kLogComponent), deps->log);
      failure = currentErrorType();
    }
    if (failure) logFailure(*deps, "for a NAS", *failure);
  }
}

}  // namespace

// Each coroutine takes its own shared pointer to the Deps, so a running pass keeps them alive even
// if the keeper is destroyed. The timers are a raw pointer and get no such protection.
NasSignInKeeper::NasSignInKeeper(Deps deps) : deps_(std::make_shared<const Deps>(std::move(deps))) {}

QCoro::Task<void> NasSignInKeeper::keepAllFresh() { return keepAllFreshWith(deps_); }

QCoro::Task<QList<CardNasEntry>> NasSignInKeeper::entries() { return entriesOf(deps_); }

QCoro::Task<void> NasSignInKeeper::renewIfStale(CardNasEntry entry) {
  return renewIfStaleWith(deps_, std::move(entry));
}

}  // namespace lk
