// The owner of the local state as secure storage holds it: any keys and values. A
// sign-in of the owner changes nothing; of someone else it runs every wipe step, in
// order, then records the new owner; with no owner recorded it only records one.
// Keys the steps do not clear stay as they were, and the per-user folder opens for
// the user signed in.
#include <QStringList>

#include <cstdlib>

#include "core/identity/local_identity_guard.h"
#include "core/identity/user_namespace.h"
#include "core/utils/timer_source.h"
#include "stores/stored_values.h"
#include "support/run_task.h"

namespace {

// Two stores the wipe clears, and the order their steps ran in.
const QStringList kWiped = {QStringLiteral("cached_account_card"), QStringLiteral("cached_connection_profile")};

QCoro::Task<void> clearKey(std::shared_ptr<lk::MemorySecureStorage> storage, QString key, QStringList* ran) {
  ran->append(key);
  co_await storage->remove(key);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  lk::fuzz::ensureCoreApplication();
  const QString ownerKey = QString::fromLatin1(lk::LocalIdentityGuard::kOwnerKey);
  const QMap<QString, QString> stored = lk::fuzz::storedValues(data, size);
  auto storage = lk::fuzz::storageWith(stored);
  lk::QtTimerSource timers;
  lk::UserNamespace users(QStringLiteral("/nonexistent/fz-guard"));
  QStringList ran;
  lk::LocalIdentityGuard::Deps deps;
  deps.storage = storage;
  deps.timers = &timers;
  deps.userNamespace = &users;
  for (const QString& key : kWiped)
    deps.wipeSteps.push_back([storage, key, &ran] { return clearKey(storage, key, &ran); });
  lk::LocalIdentityGuard guard(std::move(deps));

  lk::fuzz::runTask(guard.ensure(QString()));
  if (storage->values() != stored || !ran.isEmpty() || users.currentUid()) std::abort();

  const QString uid = QStringLiteral("fuzz-uid");
  lk::fuzz::runTask(guard.ensure(uid));
  QMap<QString, QString> expected = stored;
  const bool otherOwner = stored.contains(ownerKey) && stored.value(ownerKey) != uid;
  if (ran != (otherOwner ? kWiped : QStringList())) std::abort();
  if (otherOwner) {
    for (const QString& key : kWiped) expected.remove(key);
  }
  expected.insert(ownerKey, uid);
  if (storage->values() != expected) std::abort();
  if (users.currentUid() != uid) std::abort();
  if (lk::fuzz::runTask(users.currentAppSupportRoot()) != users.dirForUid(uid)) std::abort();

  // Signed in again: the owner now, nothing more happens.
  ran.clear();
  lk::fuzz::runTask(guard.ensure(uid));
  if (!ran.isEmpty() || storage->values() != expected) std::abort();
  return 0;
}
