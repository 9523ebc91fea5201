#pragma once

#include <QString>

#include <memory>

#include <qcoro/qcorotask.h>

#include "features/offline/offline_settings.h"

namespace lk {

class SecureStorage;

// The stored form {"budgetBytes": n, "meteredUploadLimitBytes": n}: a missing (or
// null) key takes its default; text that is not a JSON object, or a value that is not
// an integer, gives both defaults.
OfflineSettings decodeOfflineSettings(const QString& text);
QString encodeOfflineSettings(const OfflineSettings& settings);

class OfflineSettingsStore {
public:
  virtual ~OfflineSettingsStore() = default;
  // What is stored; the defaults when nothing is, or it cannot be read. Never fails.
  virtual QCoro::Task<OfflineSettings> read() = 0;
  // A failed write reaches the caller.
  virtual QCoro::Task<void> write(OfflineSettings settings) = 0;
};

// Under the secure-storage key "offline_settings".
class SecureOfflineSettingsStore final : public OfflineSettingsStore {
public:
  static constexpr const char* kKey = "offline_settings";

  explicit SecureOfflineSettingsStore(std::shared_ptr<SecureStorage> storage);

  QCoro::Task<OfflineSettings> read() override;
  QCoro::Task<void> write(OfflineSettings settings) override;

private:
  std::shared_ptr<SecureStorage> storage_;
};

}  // namespace lk
