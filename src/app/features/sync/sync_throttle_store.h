#pragma once

#include <memory>

#include <qcoro/qcorotask.h>

#include "features/sync/sync_models.h"

namespace lk {

class SecureStorage;

// The two bandwidth limits of folder sync.
class SyncThrottleStore {
public:
  virtual ~SyncThrottleStore() = default;
  // What is stored; (0, 0) when nothing is, or it cannot be read. Never fails.
  virtual QCoro::Task<SyncThrottle> read() = 0;
  // A failed write reaches the caller.
  virtual QCoro::Task<void> write(SyncThrottle throttle) = 0;
};

// Under the secure-storage key "sync_throttle" as {"uploadKBps": n, "downloadKBps": n}.
class SecureSyncThrottleStore final : public SyncThrottleStore {
public:
  static constexpr const char* kKey = "sync_throttle";

  explicit SecureSyncThrottleStore(std::shared_ptr<SecureStorage> storage);

  QCoro::Task<SyncThrottle> read() override;
  QCoro::Task<void> write(SyncThrottle throttle) override;

private:
  std::shared_ptr<SecureStorage> storage_;
};

}  // namespace lk
