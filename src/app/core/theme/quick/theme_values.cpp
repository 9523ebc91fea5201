/*
 * Flattens a ThemeData into hashes of QVariants keyed by the names QML uses, so that a whole group
 * can be inserted into a property map in one call. ThemeValues::of() fills all six groups from the
 * theme it is given, and the two helpers turn text styles and shadow lists into maps that are read
 * by key. The keys are the interface to QML: a name changed here must change in the QML that reads
 * it.
 */
#include "core/theme/quick/theme_values.h"

#include <QColor>

#include "core/theme/app_colors.h"
#include "core/theme/app_shadows.h"

namespace lk {

QVariantMap textStyleMap(const TextStyle& style) {
  QVariantMap m;
  m.insert(QStringLiteral("font"), style.font());
  m.insert(QStringLiteral("lineHeight"), style.height);
  m.insert(QStringLiteral("size"), style.size);
  m.insert(QStringLiteral("weight"), style.weight);
  // An unset colour leaves the key out, so QML reads undefined and can tell it from a real colour.
  if (style.color.isValid()) m.insert(QStringLiteral("color"), style.color);
  return m;
}

// Keeps the order of the shadows; an empty set gives an empty list, not a missing value.
QVariantList shadowList(const ShadowList& shadows) {
  QVariantList out;
  for (const BoxShadow& s : shadows) {
    out.append(QVariantMap{{QStringLiteral("color"), s.color},
                           {QStringLiteral("y"), s.y},
                           {QStringLiteral("blur"), s.blur},
                           {QStringLiteral("spread"), s.spread}});
  }
  return out;
}

ThemeValues ThemeValues::of(const ThemeData& t) {
  ThemeValues v;
  const ColorScheme& s = t.colors;
  const auto role = [&v](const char* name, const QColor& c) { v.colors.insert(QString::fromLatin1(name), c); };
  role("primary", s.primary);
  role("onPrimary", s.onPrimary);
  // The accessors ending in Or apply the scheme's fallbacks; the other roles are read straight
  // from their fields.
  role("primaryContainer", s.primaryContainerOr());
  role("onPrimaryContainer", s.onPrimaryContainerOr());
  role("secondary", s.secondary);
  role("onSecondary", s.onSecondary);
  role("secondaryContainer", s.secondaryContainer);
  role("onSecondaryContainer", s.onSecondaryContainer);
  role("tertiary", s.tertiary);
  role("onTertiary", s.onTertiary);
  role("error", s.error);
  role("onError", s.onError);
  role("errorContainer", s.errorContainerOr());
  role("onErrorContainer", s.onErrorContainer);
  role("surface", s.surface);
  role("onSurface", s.onSurface);
  role("surfaceContainerHigh", s.surfaceContainerHigh);
  role("surfaceContainerHighest", s.surfaceContainerHighestOr());
  role("onSurfaceVariant", s.onSurfaceVariantOr());
  role("outline", s.outline);
  role("outlineVariant", s.outlineVariant);
  role("inverseSurface", s.inverseSurface);
  role("onInverseSurface", s.onInverseSurface);
  role("inversePrimary", s.inversePrimary);
  role("scrim", s.scrimOr());
  // The page background belongs to the theme and not to the colour scheme, yet QML finds it among
  // the colours.
  role("background", t.pageBackground);

  const StatusColors& status = t.status();
  // Walks the entries from 0 to kCount - 1 and takes their names from entryName(), so the loop
  // needs no edit when StatusColors grows.
  for (int i = 0; i < StatusColors::kCount; ++i) {
    const auto e = static_cast<StatusColors::Entry>(i);
    v.status.insert(StatusColors::entryName(e), status[e]);
  }

  const auto token = [&v](const char* name, const QColor& c) { v.tokens.insert(QString::fromLatin1(name), c); };
  // The first four tokens are computed from the scheme, which may be a blend; those taking s.dark
  // know only the mode flag, and those without an argument are the same in either mode.
  token("hover", AppColors::hoverOf(s));
  token("hoverScrim", AppColors::hoverScrimOf(s));
  token("trackWell", AppColors::trackWellOf(s));
  token("skeletonHighlight", AppColors::skeletonHighlightOf(s));
  token("canvas", AppColors::canvasOf(s.dark));
  token("sidebar", AppColors::sidebarOf(s.dark));
  token("brandPanel", AppColors::brandPanelOf(s.dark));
  token("heroDotOnline", AppColors::heroDotOnline());
  token("heroDotOffline", AppColors::heroDotOffline());
  token("white", AppColors::white());
  token("black", AppColors::black());  // behind video
  token("toggleChevron", AppColors::toggleChevron());
  token("switchTrackOff", AppColors::switchTrackOff(s.dark));
  token("rawPlaceholder", AppColors::fileOther());
  token("lockBadge", AppColors::lockBadge());

  const TypeScale& ts = t.text;
  // Holds pointers into t.text, which outlives the table. A style added to TypeScale reaches QML
  // only with a row here.
  const std::pair<const char*, const TextStyle*> styles[] = {
      {"displaySmall", &ts.displaySmall}, {"headlineMedium", &ts.headlineMedium}, {"headlineSmall", &ts.headlineSmall},
      {"titleLarge", &ts.titleLarge},     {"titleMedium", &ts.titleMedium},       {"titleSmall", &ts.titleSmall},
      {"bodyLarge", &ts.bodyLarge},       {"bodyMedium", &ts.bodyMedium},         {"bodySmall", &ts.bodySmall},
      {"labelLarge", &ts.labelLarge},     {"labelMedium", &ts.labelMedium},       {"labelSmall", &ts.labelSmall}};
  for (const auto& [name, style] : styles) v.text.insert(QString::fromLatin1(name), textStyleMap(*style));

  const bool d = s.dark;
  // Chosen by the flag alone, so even a blended theme gets one mode's shadows or the other's,
  // never a mix.
  const std::pair<const char*, ShadowList> sets[] = {
      {"sm", AppShadows::smOf(d)},           {"card", AppShadows::cardOf(d)},
      {"hero", AppShadows::heroOf(d)},       {"overlay", AppShadows::overlayOf(d)},
      {"raised", AppShadows::raisedOf(d)},   {"toggle", AppShadows::toggleOf(d)},
      {"offline", AppShadows::offlineOf(d)}, {"direct", AppShadows::directOf(d)},
      {"relay", AppShadows::relayOf(d)},     {"floating", AppShadows::floatingOf(d)}};
  for (const auto& [name, list] : sets) v.shadows.insert(QString::fromLatin1(name), shadowList(list));

  QVariantList series;
  // QML gets the series as one list value, so a change to a single colour replaces the whole list.
  for (const QColor& c : t.charts().series) series.append(c);
  v.charts.insert(QStringLiteral("series"), series);
  v.charts.insert(QStringLiteral("grid"), t.charts().grid);
  v.charts.insert(QStringLiteral("axisLabel"), textStyleMap(t.charts().axisLabel));
  return v;
}

}  // namespace lk
