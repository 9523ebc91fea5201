#pragma once

#include <QString>

#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/account/account_card.h"
#include "core/utils/task_scope.h"

namespace lk {

class SecureStorage;

// The local copy of the account card in secure storage, with the uid of the cloud
// user whose card it is. Never raises for storage or format trouble: a read gives
// none, a write or clear stops silently (a failed write leaves the previous copy).
class AccountCardCache {
public:
  static constexpr const char* kCardKey = "cached_account_card";
  static constexpr const char* kOwnerKey = "cached_account_card_owner";

  explicit AccountCardCache(std::shared_ptr<SecureStorage> storage);

  // With a uid: none unless the stored owner is that uid.
  QCoro::Task<std::optional<AccountCard>> read(std::optional<QString> uid = std::nullopt);
  // The card's cache form and, with a uid, that uid as owner.
  QCoro::Task<void> write(AccountCard card, std::optional<QString> uid = std::nullopt);
  // Both keys.
  QCoro::Task<void> clear();

private:
  std::shared_ptr<SecureStorage> storage_;
  TaskScope scope_;
};

}  // namespace lk
