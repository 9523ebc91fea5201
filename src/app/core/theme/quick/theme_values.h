#pragma once

#include <QVariantHash>
#include <QVariantList>
#include <QVariantMap>

#include "core/theme/app_theme.h"
#include "core/theme/box_shadow.h"

namespace lk {

// The values QML reads as Theme.colors, Theme.status, Theme.tokens, Theme.text,
// Theme.shadows and Theme.charts, computed from one (possibly blended) theme.
struct ThemeValues {
  QVariantHash colors, status, tokens, text, shadows, charts;

  static ThemeValues of(const ThemeData& theme);
};

QVariantMap textStyleMap(const TextStyle& style);
QVariantList shadowList(const ShadowList& shadows);

}  // namespace lk
