/*
 * Reads the two-factor status through a repository asked afresh at each read and signals only when
 * the stored value differs. Reading and invalidating share a generation counter, which decides
 * whether a finished read may still be stored.
 */
#include "features/auth/totp_status_state.h"

#include "core/utils/detached.h"
#include "core/bugreport/programming_error.h"

namespace lk {

TotpStatusState::TotpStatusState(RepositoryFn repository, QObject* parent)
    : QObject(parent), repository_(std::move(repository)) {}

QCoro::Task<void> TotpStatusState::refreshTotpStatus() {
  const int generation = generation_;
  std::shared_ptr<SettingsRepository> repository = repository_ ? repository_() : nullptr;
  if (!repository) co_return;
  TotpStatus status;
  try {
    status = co_await scope_(repository->getTotpStatus());
  } catch (const OwnerGone&) {
    throw;
  } catch (...) {
    rethrowIfProgrammingError(QStringLiteral("settings"));
    co_return;  // the status shown stays as it was
  }
  // An invalidate() during the await has moved the counter, say from 0 to 1, so this older answer
  // must not undo the reset.
  if (generation != generation_) co_return;
  set(status);
}

void TotpStatusState::invalidate() {
  ++generation_;
  set(TotpStatus{});
}

void TotpStatusState::set(TotpStatus status) {
  if (status == status_) return;
  status_ = status;
  emit changed();
}

}  // namespace lk
