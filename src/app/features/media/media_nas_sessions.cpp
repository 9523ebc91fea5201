/*
 * Keeps one entry per NAS id with its key, state and last result, and rebuilds it on first watch,
 * on a changed key or on request. rebuild marks the entry as loading and starts make in the task
 * scope; make waits for the session and writes the outcome back if its generation is still
 * current. Each change of state is announced through notify, and session() and mediaDioFor() read
 * the entry.
 */
#include "features/media/media_nas_sessions.h"

#include <utility>

#include "core/api/api_exception.h"
#include "core/utils/detached.h"
#include "features/media/media_nas_choice.h"
#include "core/bugreport/programming_error.h"

namespace lk {

std::optional<QString> MediaNasSessions::keyOf(const QString& nasId) const {
  const std::optional<AccountCard> card = deps_.card();
  // An unknown card and an unlisted NAS both give no key, so an entry watched before the card
  // loads is rebuilt by cardChanged once the card lists it.
  return mediaSessionKey(card ? card->find(nasId) : nullptr);
}

void MediaNasSessions::notify(const QString& nasId) {
  if (deps_.changed) deps_.changed(nasId);
}

void MediaNasSessions::watch(const QString& nasId) {
  if (!entries_.contains(nasId)) rebuild(nasId);
}

void MediaNasSessions::cardChanged() {
  // keys() is a copy, so rebuild and its listeners may change the hash during the loop.
  for (const QString& nasId : entries_.keys())
    if (keyOf(nasId) != entries_.value(nasId).key) rebuild(nasId);
}

void MediaNasSessions::invalidate(const QString& nasId) { rebuild(nasId); }

void MediaNasSessions::rebuild(const QString& nasId) {
  Entry& entry = entries_[nasId];
  entry.key = keyOf(nasId);
  // Raised even when the NAS is not on the card, so a session still being made for it cannot write
  // its result later.
  const int generation = ++entry.generation;
  const std::optional<AccountCard> card = deps_.card();
  const CardNasEntry* cardEntry = card ? card->find(nasId) : nullptr;
  if (!cardEntry) {
    entry.loading = false;
    entry.failed = false;
    entry.result = NasPlaneResult::notDone();
    notify(nasId);
    return;
  }
  entry.loading = true;
  // The listener may call back into this class, so entry is not used after this; generation was
  // copied for that reason.
  notify(nasId);
  scope_.start(make(nasId, generation, *cardEntry));
}

// Parameters are taken by value because the coroutine outlives the caller's card, which cardEntry
// points into.
QCoro::Task<void> MediaNasSessions::make(QString nasId, int generation, CardNasEntry entry) {
  std::optional<NasPlaneResult> result;
  try {
    QCoro::Task<NasPlaneResult> task = deps_.ensureSession(std::move(entry));
    result = co_await scope_(std::move(task));
  } catch (const OwnerGone&) {
    // The owner has gone, so the code below must not run: it touches entries_.
    throw;
  } catch (...) {
    rethrowIfProgrammingError(QStringLiteral("media"));
    // A failed maker is a failed result: the last one stands.
  }
  auto found = entries_.find(nasId);
  // With two rebuilds in a row, generations 1 and 2, the outcome of 1 is dropped whichever
  // finishes first.
  if (found == entries_.end() || found->generation != generation) co_return;
  found->loading = false;
  found->failed = !result;
  if (result) found->result = std::move(result);
  notify(nasId);
}

MediaNasRetry::Session MediaNasSessions::session(const QString& nasId) const {
  const auto found = entries_.find(nasId);
  if (found == entries_.end()) return {};
  const bool ok = found->result && found->result->ok;
  return {.loading = found->loading,
          .usable = ok && found->result->client != nullptr,
          .hasResult = found->result.has_value(),
          .ok = ok,
          .failed = found->failed};
}

std::shared_ptr<HttpClient> MediaNasSessions::mediaDioFor(const std::optional<QString>& nasId) {
  if (!nasId) return deps_.mainClient();
  // Creates the entry if needed, so the lookup below finds one. A first call still throws unless
  // the session is ready by the time watch returns.
  watch(*nasId);
  const Entry& entry = entries_[*nasId];
  if (!entry.result || !entry.result->ok || !entry.result->client)
    throw ApiException(QString::fromLatin1(api_codes::kNotConnected),
                       QString::fromLatin1(api_codes::kNotConnectedMessage));
  return entry.result->client;
}

}  // namespace lk
