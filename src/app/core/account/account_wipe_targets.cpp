/*
 * Turns each store it is given into a deferred wipe step: nothing is cleared until the step is
 * called, and the captured pointer keeps the store until then. A null store leaves its target
 * untouched.
 */
#include "core/account/account_wipe_targets.h"

#include "core/account/account_card_store.h"
#include "core/account/revocation_store.h"
#include "core/account/tombstones.h"

namespace lk {

void setAccountWipeSteps(LocalIdentityWipeTargets& targets, AccountWipeStores stores) {
  if (auto cards = stores.cards) targets.clearCachedAccountCard = [cards] { return cards->clearLocal(); };
  if (auto queue = stores.revocations) targets.clearPendingRevocations = [queue] { return queue->clear(); };
  if (auto marks = stores.tombstoneMarks) targets.clearTombstoneNotices = [marks] { return marks->clearAll(); };
}

}  // namespace lk
