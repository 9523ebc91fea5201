/*
 * Keeps one dismissed release tag in secure storage; a missing storage reads as none but makes a
 * write throw, so the caller learns that nothing was kept.
 */
#include "features/update/update_dismiss_store.h"

#include "core/bugreport/programming_error.h"
#include "core/storage/secure_storage.h"

namespace lk {

QCoro::Task<std::optional<QString>> SecureUpdateDismissStore::dismissedTag() {
  if (!storage_) co_return std::nullopt;
  try {
    auto tag = co_await scope_(storage_->read(QString::fromLatin1(kKey)));
    co_return tag;
  } catch (...) {
    // Whatever this call does not rethrow ends as none below.
    rethrowIfProgrammingError(QStringLiteral("update"));
  }
  co_return std::nullopt;
}

QCoro::Task<void> SecureUpdateDismissStore::setDismissedTag(QString tag) {
  if (!storage_) throw SecureStorageError(0, QStringLiteral("No secure storage"));
  co_await scope_(storage_->write(QString::fromLatin1(kKey), std::move(tag)));
}

}  // namespace lk
