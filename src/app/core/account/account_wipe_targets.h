#pragma once

#include <memory>

#include "core/identity/local_identity_guard.h"

namespace lk {

class AccountCardStore;
class RevocationPendingStore;
class TombstoneNotifiedStore;

// The account's stores that a new owner of this computer must not inherit.
struct AccountWipeStores {
  std::shared_ptr<AccountCardStore> cards;                 // its local copy (both cache keys)
  std::shared_ptr<RevocationPendingStore> revocations;     // the queue of unsent revocations
  std::shared_ptr<TombstoneNotifiedStore> tombstoneMarks;  // the marks of notices shown
};

// Fills the guard's account-card, revocation and tombstone-notice steps.
void setAccountWipeSteps(LocalIdentityWipeTargets& targets, AccountWipeStores stores);

}  // namespace lk
