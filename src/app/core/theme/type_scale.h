#pragma once

#include "core/theme/text_style.h"

namespace lk {

// The one type scale of both modes; colours come from the scheme where used.
struct TypeScale {
  TextStyle displaySmall, headlineMedium, headlineSmall, titleLarge, titleMedium, titleSmall;
  TextStyle bodyLarge, bodyMedium, bodySmall, labelLarge, labelMedium, labelSmall;

  static const TypeScale& standard();
};

}  // namespace lk
