/*
 * Holds the settings in memory and keeps them in step with the store. The constructor starts one
 * load, and loaded_ is settled when that load ends, well or badly. An update waits for loaded_,
 * changes the state first and writes it afterwards, so listeners see the new values before they
 * are stored.
 */
#include "features/offline/offline_settings_controller.h"

#include <utility>

#include "features/offline/offline_settings_store.h"

namespace lk {

OfflineSettingsController::OfflineSettingsController(std::shared_ptr<OfflineSettingsStore> store, QObject* parent)
    : QObject(parent), store_(std::move(store)) {
  scope_.start(firstLoad());
}

OfflineSettingsController::~OfflineSettingsController() {
  // Whoever waits for the first load unwinds now, not never.
  loaded_->fail(std::make_exception_ptr(OwnerGone{}));
  loaded_->resumeNow();
}

QCoro::Task<void> OfflineSettingsController::firstLoad() {
  // The local reference keeps the pending object alive even if the controller goes away during the
  // wait.
  const std::shared_ptr<Pending<void>> loaded = loaded_;
  std::exception_ptr failure;
  try {
    co_await scope_(load());
  } catch (...) {
    failure = std::current_exception();
  }
  // Settled whatever ended the load: an update never waits for nothing.
  loaded->set();
  if (failure) std::rethrow_exception(failure);
}

QCoro::Task<void> OfflineSettingsController::load() {
  const OfflineSettings stored = co_await scope_(store_->read());
  setState(stored);
}

QCoro::Task<void> OfflineSettingsController::update(std::optional<qint64> budgetBytes,
                                                    std::optional<qint64> meteredUploadLimitBytes) {
  const std::shared_ptr<Pending<void>> loaded = loaded_;
  co_await scope_(*loaded);
  // Copied after the wait on purpose: a copy taken earlier would hold the defaults and write them
  // over the stored value that the caller left out.
  OfflineSettings next = state_;
  if (budgetBytes) next.budgetBytes = *budgetBytes;
  if (meteredUploadLimitBytes) next.meteredUploadLimitBytes = *meteredUploadLimitBytes;
  setState(next);
  co_await scope_(store_->write(next));
}

void OfflineSettingsController::setState(const OfflineSettings& next) {
  if (next == state_) return;
  state_ = next;
  emit stateChanged();
}

}  // namespace lk
