#include "core/theme/theme_mode_store.h"

#include "core/bugreport/log_entry.h"
#include "core/bugreport/programming_error.h"
#include "core/storage/secure_storage.h"

#include <exception>

namespace lk {

QCoro::Task<ThemeMode> SecureThemeModeStore::read() {
  // Keep the storage alive across the await even if the store is replaced meanwhile.
  std::shared_ptr<SecureStorage> storage = storage_;
  try {
    const std::optional<QString> value = co_await storage->read(QString::fromLatin1(kKey));
    co_return decodeThemeMode(value);
  } catch (const std::exception&) {
    rethrowIfProgrammingError(QStringLiteral("theme"));
    // Unreadable storage: start in system mode, silently.
  }
  co_return ThemeMode::system;
}

QCoro::Task<void> SecureThemeModeStore::write(ThemeMode mode) {
  std::shared_ptr<SecureStorage> storage = storage_;
  try {
    co_await storage->write(QString::fromLatin1(kKey), themeModeName(mode));
  } catch (const std::exception& e) {
    rethrowIfProgrammingError(QStringLiteral("theme"));
    // The mode still changes for this run; the next start shows the last stored one.
    bugReportLog(QStringLiteral("theme"), QStringLiteral("warn"),
                 QStringLiteral("theme mode not stored: ") + QString::fromUtf8(e.what()));
  }
}

}  // namespace lk
