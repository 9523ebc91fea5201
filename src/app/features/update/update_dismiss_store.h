#pragma once

#include <QString>

#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/utils/task_scope.h"

namespace lk {

class SecureStorage;

// The release tag whose update pop-up the user put off.
class UpdateDismissStore {
public:
  virtual ~UpdateDismissStore() = default;
  // None when nothing is stored or the storage refuses.
  virtual QCoro::Task<std::optional<QString>> dismissedTag() = 0;
  // A refusal reaches the caller.
  virtual QCoro::Task<void> setDismissedTag(QString tag) = 0;
};

// Kept in secure storage under "update_dismissed_tag".
class SecureUpdateDismissStore final : public UpdateDismissStore {
public:
  static constexpr const char* kKey = "update_dismissed_tag";

  explicit SecureUpdateDismissStore(std::shared_ptr<SecureStorage> storage) : storage_(std::move(storage)) {}

  QCoro::Task<std::optional<QString>> dismissedTag() override;
  QCoro::Task<void> setDismissedTag(QString tag) override;

private:
  std::shared_ptr<SecureStorage> storage_;
  TaskScope scope_;
};

}  // namespace lk
