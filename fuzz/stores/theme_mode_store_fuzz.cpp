// The theme mode as secure storage holds it: any keys and values. Only the exact name
// of a mode reads as that mode, anything else (or nothing) as system; each mode
// written reads back as itself under its name, and every other key stays as it was.
#include <cstdlib>

#include "core/theme/theme_mode_store.h"
#include "stores/stored_values.h"
#include "support/run_task.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  lk::fuzz::ensureCoreApplication();
  using lk::ThemeMode;
  const QString key = QString::fromLatin1(lk::SecureThemeModeStore::kKey);
  const QMap<QString, QString> stored = lk::fuzz::storedValues(data, size);
  auto storage = lk::fuzz::storageWith(stored);
  lk::SecureThemeModeStore store(storage);

  const ThemeMode mode = lk::fuzz::runTask(store.read());
  const QString name = stored.value(key);
  const ThemeMode expected = name == u"light"  ? ThemeMode::light
                             : name == u"dark" ? ThemeMode::dark
                                               : ThemeMode::system;
  if (!stored.contains(key) ? mode != ThemeMode::system : mode != expected) std::abort();

  for (const ThemeMode written : {ThemeMode::dark, ThemeMode::light, ThemeMode::system}) {
    lk::fuzz::runTask(store.write(written));
    if (lk::fuzz::runTask(store.read()) != written) std::abort();
    QMap<QString, QString> now = stored;
    now.insert(key, lk::themeModeName(written));
    if (storage->values() != now) std::abort();
  }
  return 0;
}
