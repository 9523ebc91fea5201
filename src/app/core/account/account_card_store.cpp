/*
 * Applies changes to the account card and carries the result between the cloud document and the
 * local cache. A change is a function from card to card: enqueue lines it up behind tail_, and
 * apply runs it on a freshly read base and writes the outcome. When the cloud cannot be read or
 * refuses the write, the outcome goes to the cache with pending marks, and withCachedRegistryKeys
 * later adds cached pending entries the cloud lacks to the base of a new change. Reads bypass the
 * queue and share the counter clears_ with clearLocal.
 */
#include "core/account/account_card_store.h"

#include <exception>

#include "core/api/cloud_api_client.h"
#include "core/bugreport/log_entry.h"

namespace lk {

namespace {

bool isWeakRole(const QString& role) { return role == QLatin1String("member") || role == QLatin1String("secondary"); }

void developerLog(const QString& message) {
  bugReportLog(QString::fromLatin1(RestAccountCardStore::kLogComponent), QStringLiteral("debug"), message);
}

}  // namespace

// ---- Changes ----

namespace card_changes {

AccountCard upsertNas(const AccountCard& card, const CardNasEntry& entry, bool makeActive) {
  const CardNasEntry* existing = card.find(entry.deviceId);
  CardNasEntry merged = entry;
  // Fallbacks apply only to an entry already on the card; a new one is stored with its own role
  // and blocks, weak or empty as they may be.
  if (existing) {
    if (isWeakRole(entry.role)) merged.role = existing->role;
    // Both conditions must hold for the block to count as empty: a disabled block that has a URL
    // replaces the card's.
    if (!entry.cloudflare.enabled && entry.cloudflare.url.isEmpty()) merged.cloudflare = existing->cloudflare;
    if (!entry.registryKey) merged.registryKey = existing->registryKey;
    if (entry.customDomain.domain.isEmpty()) merged.customDomain = existing->customDomain;
    // The block is kept or replaced whole. An entry with only a signalKey therefore also replaces
    // the card's public key and fingerprint with its own empty ones.
    if (entry.p2p.publicKey.isEmpty() && entry.p2p.certFingerprint.isEmpty() && entry.p2p.signalKey.isEmpty())
      merged.p2p = existing->p2p;
  }
  // No fallback to the card here: an entry without a tombstone clears the one the card had.
  merged.tombstoneKind = entry.tombstoneKind;
  merged.pendingSync = false;
  AccountCard next = card.withEntry(std::move(merged));
  if (makeActive) next.activeDeviceId = entry.deviceId;
  return next;
}

AccountCard removeNas(const AccountCard& card, const QString& deviceId) {
  AccountCard next = card.withoutEntry(deviceId);
  // Otherwise the active id would name an entry that is gone.
  if (next.activeDeviceId == deviceId) next.activeDeviceId.reset();
  return next;
}

AccountCard writeProfile(const AccountCard& card, const CardProfile& profile) {
  AccountCard next = card;
  next.profile = profile;
  return next;
}

AccountCard markDirtyPending(const AccountCard& base, const AccountCard& next) {
  AccountCard marked = next;
  for (CardNasEntry& entry : marked.nases) {
    const CardNasEntry* previous = base.find(entry.deviceId);
    // An untouched entry keeps its earlier mark, so a change still waiting is not forgotten. With
    // a pending and b clean in base, renaming b leaves both marked.
    entry.pendingSync = !previous || !previous->hasSameData(entry) ? true : previous->pendingSync;
  }
  return marked;
}

AccountCard clearPending(const AccountCard& card) {
  AccountCard cleared = card;
  for (CardNasEntry& entry : cleared.nases) entry.pendingSync = false;
  return cleared;
}

}  // namespace card_changes

// ---- Interface and the no-op store ----

QCoro::Task<std::optional<AccountCard>> AccountCardStore::read(bool preferCache) {
  // Drops the authoritative flag, so callers that must tell a cloud answer from a fallback need
  // readDetailed.
  const CardReadResult result = co_await readDetailed(preferCache);
  co_return result.card;
}

QCoro::Task<CardReadResult> NoopAccountCardStore::readDetailed(bool) { co_return CardReadResult{}; }

QCoro::Task<bool> NoopAccountCardStore::upsertNas(CardNasEntry, bool) { co_return false; }

QCoro::Task<bool> NoopAccountCardStore::removeNas(QString) { co_return false; }

QCoro::Task<bool> NoopAccountCardStore::writeProfile(CardProfile) { co_return false; }

QCoro::Task<void> NoopAccountCardStore::clearLocal() { co_return; }

// ---- The cloud store ----

RestAccountCardStore::RestAccountCardStore(Deps deps) : deps_(std::move(deps)), cache_(deps_.storage) {}

// Taken by value so that the coroutine's frame owns the function while its task is awaited.
QCoro::Task<std::optional<QString>> signedInUid(CurrentUidFn currentUid) {
  if (!currentUid) co_return std::nullopt;
  std::optional<QString> uid = co_await currentUid();
  if (uid && uid->isEmpty()) uid.reset();
  co_return uid;
}

QCoro::Task<CardReadResult> RestAccountCardStore::readDetailed(bool preferCache) {
  // Must be taken before the first wait, or a clearLocal during the uid lookup would go unnoticed.
  const quint64 clears = clears_;
  const std::optional<QString> user = co_await scope_(signedInUid(deps_.currentUid));
  if (user) {
    if (preferCache) {
      std::optional<AccountCard> own = co_await scope_(cache_.read(user));
      if (own) co_return CardReadResult{true, std::move(own)};
    }
    auto cloud = deps_.cloud;
    const CardResult fetched = co_await scope_(cloud->getAccountCard());
    if (fetched.status == CloudReadStatus::ok) {
      // A document the readers refuse throws from here to the caller; there is no fallback to the
      // cache in that case.
      AccountCard card = AccountCard::fromDocJson(fetched.doc);
      // A differing count means clearLocal ran meanwhile: started at 0, now 1, so nothing is
      // cached, though the caller still gets the card.
      if (clears == clears_) co_await scope_(cache_.write(card, user));
      co_return CardReadResult{true, std::move(card)};
    }
    // The cloud has answered that there is no card, so this counts as authoritative, and the
    // cached copy is not touched.
    if (fetched.status == CloudReadStatus::notFound) co_return CardReadResult{true, std::nullopt};
    developerLog(QStringLiteral("read: cloud fetch failed for ") + *user + QStringLiteral(", falling back to cache"));
  }
  // Reached without a user or after a failed cloud read. No uid is passed, so the owner is not
  // compared.
  std::optional<AccountCard> cached = co_await scope_(cache_.read());
  co_return CardReadResult{false, std::move(cached)};
}

QCoro::Task<bool> RestAccountCardStore::upsertNas(CardNasEntry entry, bool makeActive) {
  // The change can run once per attempt, so it reads its captures and does not move from them.
  return enqueue([entry = std::move(entry), makeActive](const AccountCard& card) {
    return card_changes::upsertNas(card, entry, makeActive);
  });
}

QCoro::Task<bool> RestAccountCardStore::removeNas(QString deviceId) {
  return enqueue(
      [deviceId = std::move(deviceId)](const AccountCard& card) { return card_changes::removeNas(card, deviceId); });
}

QCoro::Task<bool> RestAccountCardStore::writeProfile(CardProfile profile) {
  return enqueue(
      [profile = std::move(profile)](const AccountCard& card) { return card_changes::writeProfile(card, profile); });
}

QCoro::Task<void> RestAccountCardStore::clearLocal() {
  // Counted before the wait, so a read that resumes while the keys are being removed already sees
  // the new value.
  ++clears_;
  co_await scope_(cache_.clear());
}

QCoro::Task<bool> RestAccountCardStore::enqueue(Change change) {
  // The tail is swapped before anything is awaited, so the next caller finds this change as its
  // predecessor. With a, b and c queued, b waits for a and c for b.
  const std::shared_ptr<Pending<>> previous = tail_;
  const std::shared_ptr<Pending<>> mine = Pending<>::create();
  tail_ = mine;
  if (previous) co_await scope_(previous->wait());
  bool result = false;
  std::exception_ptr failure;
  try {
    result = co_await scope_(apply(std::move(change)));
  } catch (...) {
    // Held back until mine is set; an exception leaving here directly would keep the following
    // change waiting forever.
    failure = std::current_exception();
  }
  // The next change goes on whatever became of this one; the failure is the caller's.
  mine->set();
  if (failure) std::rethrow_exception(failure);
  co_return result;
}

QCoro::Task<AccountCard> RestAccountCardStore::cachedOrEmpty() {
  std::optional<AccountCard> cached = co_await scope_(cache_.read());
  co_return cached ? std::move(*cached) : AccountCard();
}

QCoro::Task<bool> RestAccountCardStore::apply(Change change) {
  const std::optional<QString> user = co_await scope_(signedInUid(deps_.currentUid));
  if (!user) {
    const AccountCard base = co_await scope_(cachedOrEmpty());
    co_await scope_(cache_.write(card_changes::markDirtyPending(base, change(base))));
    co_return false;
  }
  auto cloud = deps_.cloud;
  // Declared outside the loop because the cache write after it needs the base and result of the
  // last attempt.
  AccountCard base;
  AccountCard next;
  for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
    // Read again on each attempt, so a retry applies the change to the other writer's card and
    // uses its version. Three conflicts make three reads and three writes.
    const CardResult fetched = co_await scope_(cloud->getAccountCard());
    const bool found = fetched.status == CloudReadStatus::ok;
    if (!found && fetched.status != CloudReadStatus::notFound) {
      developerLog(QStringLiteral("mutate: cloud fetch failed for ") + *user + QStringLiteral(", updating cache only"));
      base = co_await scope_(cachedOrEmpty());
      co_await scope_(cache_.write(card_changes::markDirtyPending(base, change(base))));
      co_return false;
    }
    if (found) {
      base = co_await scope_(withCachedRegistryKeys(AccountCard::fromDocJson(fetched.doc)));
    } else {
      // The cloud has no card yet, so the cached one is the base and its entries go up with the
      // create.
      base = co_await scope_(cachedOrEmpty());
    }
    next = change(base);
    // A version goes with an update; without a found card there is none, and the last argument
    // asks for a create-only write.
    const std::optional<qint64> version = found ? std::optional<qint64>(fetched.version) : std::nullopt;
    const CardWriteResult written = co_await scope_(cloud->putAccountCard(next.toDocJson().toText(), version, !found));
    if (written.status == CardWriteStatus::ok) {
      co_await scope_(cache_.write(card_changes::clearPending(next)));
      co_return true;
    }
    // Only these two mean that another writer got in between. Any other refusal would not be cured
    // by reading again, so the loop ends.
    if (written.status != CardWriteStatus::preconditionFailed && written.status != CardWriteStatus::alreadyExists)
      break;
  }
  co_await scope_(cache_.write(card_changes::markDirtyPending(base, next)));
  co_return false;
}

QCoro::Task<AccountCard> RestAccountCardStore::withCachedRegistryKeys(AccountCard cloudCard) {
  const std::optional<AccountCard> cached = co_await scope_(cache_.read());
  if (!cached || cached->nases.isEmpty()) co_return cloudCard;
  AccountCard merged = cloudCard;
  for (CardNasEntry& entry : merged.nases) {
    // A key the cloud already holds wins over the cached one.
    if (entry.registryKey) continue;
    const CardNasEntry* local = cached->find(entry.deviceId);
    if (local && local->registryKey) {
      entry.registryKey = local->registryKey;
      entry.pendingSync = false;
    }
  }
  // Entries made while the cloud could not be reached go back to the cloud.
  for (const CardNasEntry& local : cached->nases)
    if (local.pendingSync && !cloudCard.find(local.deviceId)) merged.nases.append(local);
  // For an entry both sides hold, only a missing registry key came from the cache; the cloud's
  // name and addresses stand.
  co_return merged;
}

}  // namespace lk
