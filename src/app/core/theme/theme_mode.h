#pragma once

#include <QString>

#include <optional>

namespace lk {

// Follow the system appearance, or force light or dark.
enum class ThemeMode { system, light, dark };

QString themeModeName(ThemeMode mode);
// Case-sensitive: anything but "system", "light" or "dark" (or nothing) is system.
ThemeMode decodeThemeMode(const std::optional<QString>& name);
// system -> light -> dark -> system ("Toggle theme").
ThemeMode nextThemeMode(ThemeMode mode);

}  // namespace lk
