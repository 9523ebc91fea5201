/*
 * Maps theme modes to their stored names and back, and steps through the toggle cycle.
 */
#include "core/theme/theme_mode.h"

namespace lk {

QString themeModeName(ThemeMode mode) {
  switch (mode) {
    case ThemeMode::light:
      return QStringLiteral("light");
    case ThemeMode::dark:
      return QStringLiteral("dark");
    case ThemeMode::system:
      break;
  }
  // Also reached by a value outside the enum, so a name always comes back.
  return QStringLiteral("system");
}

ThemeMode decodeThemeMode(const std::optional<QString>& name) {
  if (!name) return ThemeMode::system;
  // Comparing against themeModeName keeps decoding in step with the names that are written.
  for (ThemeMode m : {ThemeMode::system, ThemeMode::light, ThemeMode::dark}) {
    if (*name == themeModeName(m)) return m;
  }
  return ThemeMode::system;
}

ThemeMode nextThemeMode(ThemeMode mode) {
  switch (mode) {
    case ThemeMode::system:
      return ThemeMode::light;
    case ThemeMode::light:
      return ThemeMode::dark;
    case ThemeMode::dark:
      break;
  }
  return ThemeMode::system;
}

}  // namespace lk
