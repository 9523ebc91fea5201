/*
 * Holds the colours of one mode as plain values and settles missing ones only when they are read.
 * The two built schemes are shared constants, while a blend is a new value.
 */
#pragma once

#include <QColor>

namespace lk {

// The colour roles of one mode. A role left invalid is unset; the *Or accessors
// give the fallback components use for it.
struct ColorScheme {
  bool dark = false;
  QColor primary, onPrimary, primaryContainer, onPrimaryContainer;
  QColor secondary, onSecondary, secondaryContainer, onSecondaryContainer;
  QColor tertiary, onTertiary;
  QColor error, onError, errorContainer, onErrorContainer;
  QColor surface, onSurface, surfaceContainerHigh, surfaceContainerHighest, onSurfaceVariant;
  QColor outline, outlineVariant;
  QColor inverseSurface, onInverseSurface, inversePrimary;
  // Left unset in both built schemes, so scrimOr() answers black for them.
  QColor scrim;

  // The fallback is not checked in turn: if primary is unset too, the result is an invalid colour.
  QColor primaryContainerOr() const { return primaryContainer.isValid() ? primaryContainer : primary; }
  QColor onPrimaryContainerOr() const { return onPrimaryContainer.isValid() ? onPrimaryContainer : onPrimary; }
  QColor errorContainerOr() const { return errorContainer.isValid() ? errorContainer : error; }
  QColor onSurfaceVariantOr() const { return onSurfaceVariant.isValid() ? onSurfaceVariant : onSurface; }
  QColor surfaceContainerHighestOr() const {
    return surfaceContainerHighest.isValid() ? surfaceContainerHighest : surface;
  }
  QColor scrimOr() const { return scrim.isValid() ? scrim : QColor(Qt::black); }

  static const ColorScheme& light();
  static const ColorScheme& darkScheme();
  static ColorScheme lerp(const ColorScheme& a, const ColorScheme& b, double t);

  // Compares the stored fields, so an unset role differs from one set to its own fallback colour.
  bool operator==(const ColorScheme&) const = default;
};

}  // namespace lk
