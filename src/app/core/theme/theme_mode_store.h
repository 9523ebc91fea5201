#pragma once

#include <memory>

#include <qcoro/qcorotask.h>

#include "core/theme/theme_mode.h"

namespace lk {

class SecureStorage;

// The persisted theme mode. Neither call ever fails.
class ThemeModeStore {
public:
  virtual ~ThemeModeStore() = default;
  virtual QCoro::Task<ThemeMode> read() = 0;
  virtual QCoro::Task<void> write(ThemeMode mode) = 0;
};

// The mode under "theme_mode" in secure storage, as its name.
class SecureThemeModeStore final : public ThemeModeStore {
public:
  static inline const char* const kKey = "theme_mode";

  explicit SecureThemeModeStore(std::shared_ptr<SecureStorage> storage) : storage_(std::move(storage)) {}

  QCoro::Task<ThemeMode> read() override;
  QCoro::Task<void> write(ThemeMode mode) override;

private:
  std::shared_ptr<SecureStorage> storage_;
};

}  // namespace lk
