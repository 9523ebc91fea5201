#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/account/account_card.h"
#include "core/account/account_card_cache.h"
#include "core/utils/pending.h"
#include "core/utils/task_scope.h"

namespace lk {

class CloudApiClient;
class SecureStorage;

// The uid of the cloud user signed in now (the identity service's current user), or
// none; it may not fail.
using CurrentUidFn = std::function<QCoro::Task<std::optional<QString>>()>;
// Its answer, none for an empty function or an empty uid.
QCoro::Task<std::optional<QString>> signedInUid(CurrentUidFn currentUid);

// What readDetailed found: the card, and whether it came from the cloud or is the
// current user's own cached copy that the caller asked for.
struct CardReadResult {
  bool authoritative = false;
  std::optional<AccountCard> card;
  bool operator==(const CardReadResult&) const = default;
};

// The only way the application reads or changes the account card. Changes give true
// when they reached the cloud.
class AccountCardStore {
public:
  virtual ~AccountCardStore() = default;

  QCoro::Task<std::optional<AccountCard>> read(bool preferCache = false);
  virtual QCoro::Task<CardReadResult> readDetailed(bool preferCache) = 0;
  virtual QCoro::Task<bool> upsertNas(CardNasEntry entry, bool makeActive) = 0;
  virtual QCoro::Task<bool> removeNas(QString deviceId) = 0;
  virtual QCoro::Task<bool> writeProfile(CardProfile profile) = 0;
  virtual QCoro::Task<void> clearLocal() = 0;
};

// The test run's default: no card, nothing changes.
class NoopAccountCardStore final : public AccountCardStore {
public:
  QCoro::Task<CardReadResult> readDetailed(bool preferCache) override;
  QCoro::Task<bool> upsertNas(CardNasEntry entry, bool makeActive) override;
  QCoro::Task<bool> removeNas(QString deviceId) override;
  QCoro::Task<bool> writeProfile(CardProfile profile) override;
  QCoro::Task<void> clearLocal() override;
};

// The change functions of the store, on a card.
namespace card_changes {
// The merge of one NAS: a weak role ("member", "secondary") never replaces a role on
// the card, a registry key is never dropped, empty remote-access blocks keep the
// card's; the entry keeps its place (or goes last) with no pending mark.
AccountCard upsertNas(const AccountCard& card, const CardNasEntry& entry, bool makeActive);
AccountCard removeNas(const AccountCard& card, const QString& deviceId);
AccountCard writeProfile(const AccountCard& card, const CardProfile& profile);
// next, with a pending mark on every entry that base lacks or holds with other data;
// the others keep base's mark.
AccountCard markDirtyPending(const AccountCard& base, const AccountCard& next);
AccountCard clearPending(const AccountCard& card);
}  // namespace card_changes

// The store over the cloud's card document and the local cache. Changes run one at a
// time, in the order asked, each against the freshest cloud version with a version
// precondition (at most three attempts when another writer got there first); when
// the cloud cannot be read, a change lands in the cache with pending marks on the
// entries it touched. Reads are not queued.
class RestAccountCardStore final : public AccountCardStore {
public:
  static constexpr int kMaxAttempts = 3;
  static constexpr const char* kLogComponent = "AccountCardStore";

  struct Deps {
    CurrentUidFn currentUid;
    std::shared_ptr<CloudApiClient> cloud;
    std::shared_ptr<SecureStorage> storage;  // the shared secure-storage wrapper
  };

  explicit RestAccountCardStore(Deps deps);

  QCoro::Task<CardReadResult> readDetailed(bool preferCache) override;
  QCoro::Task<bool> upsertNas(CardNasEntry entry, bool makeActive) override;
  QCoro::Task<bool> removeNas(QString deviceId) override;
  QCoro::Task<bool> writeProfile(CardProfile profile) override;
  QCoro::Task<void> clearLocal() override;

private:
  using Change = std::function<AccountCard(const AccountCard&)>;

  // Waits for the change before it, runs this one, and lets the next one go whatever
  // the outcome.
  QCoro::Task<bool> enqueue(Change change);
  QCoro::Task<bool> apply(Change change);
  QCoro::Task<AccountCard> cachedOrEmpty();
  QCoro::Task<AccountCard> withCachedRegistryKeys(AccountCard cloudCard);

  Deps deps_;
  AccountCardCache cache_;
  std::shared_ptr<Pending<>> tail_;
  // Moved by clearLocal: a cloud read that started before keeps its card out of the
  // cache (a sign-out must not find the old user's card cached again).
  quint64 clears_ = 0;
  TaskScope scope_;
};

}  // namespace lk
