/*
 * Pins the theme's colour values and the rules that derive one colour from another. Expected
 * values are written out as hex literals, so a changed token fails here until the test is changed
 * with it. Blending is checked at its endpoints, where the result must equal an input exactly, and
 * for status colours also at the midpoint. Several tests copy a scheme and alter or clear one
 * role, which shows whether a rule reads that role or falls back.
 */
#include <gtest/gtest.h>

#include "core/theme/app_chart_colors.h"
#include "core/theme/app_colors.h"
#include "core/theme/app_shadows.h"
#include "core/theme/app_status_tone.h"
#include "core/theme/app_theme.h"
#include "core/theme/status_colors.h"

namespace lk {
namespace {

// Takes "#RRGGBB" or, with alpha first, "#AARRGGBB".
QColor hex(const char* s) { return QColor(QString::fromLatin1(s)); }

TEST(StatusColorsTest, FixedOrderMatchesTheTable) {
  // Positions 1, 4, 10, 20, 21 and 22 of the table, light and dark.
  EXPECT_EQ(StatusColors::light()[StatusColors::success], hex("#12805A"));
  EXPECT_EQ(StatusColors::light()[StatusColors::warning], hex("#A45F00"));
  EXPECT_EQ(StatusColors::dark()[StatusColors::usageLow], hex("#4ADE80"));
  EXPECT_EQ(StatusColors::dark()[StatusColors::accentContainer], hex("#2E1065"));
  EXPECT_EQ(StatusColors::light()[StatusColors::onHeroMuted], hex("#B3FFFFFF"));
  // Confirms that the leading byte was parsed as alpha and not as red.
  EXPECT_EQ(StatusColors::light()[StatusColors::onHeroMuted].alpha(), 0xB3);
  EXPECT_EQ(StatusColors::dark()[StatusColors::muted], hex("#8597AB"));
  EXPECT_EQ(StatusColors::entryName(StatusColors::muted), QStringLiteral("muted"));
  // A changed count means that the colour table and the name list need the same change.
  EXPECT_EQ(static_cast<int>(StatusColors::kCount), 22);
}

TEST(StatusColorsTest, LerpEndpointsAndMidpointPositionByPosition) {
  const StatusColors& a = StatusColors::light();
  const StatusColors& b = StatusColors::dark();
  EXPECT_EQ(a.lerp(b, 0), a);
  EXPECT_EQ(a.lerp(b, 1), b);
  const StatusColors mid = a.lerp(b, 0.5);
  for (int i = 0; i < StatusColors::kCount; ++i) {
    const auto e = static_cast<StatusColors::Entry>(i);
    // Channels are whole numbers, so the tolerance of 1 accepts either rounding: success has red
    // 18 and 79, whose mean is 48.5.
    EXPECT_NEAR(mid[e].red(), (a[e].red() + b[e].red()) / 2.0, 1.0) << StatusColors::entryName(e).toStdString();
    EXPECT_NEAR(mid[e].alpha(), (a[e].alpha() + b[e].alpha()) / 2.0, 1.0);
  }
}

TEST(AppChartColorsTest, LerpUsesTheShorterSeriesList) {
  AppChartColors three = AppChartColors::dark();
  // Shortens a copy; the shared dark palette keeps its full list.
  three.series = three.series.mid(0, 3);
  const AppChartColors r = AppChartColors::light().lerp(three, 1.0);
  // Even at t = 1 the length comes from the shorter list, three against five, and the remaining
  // colours equal the dark ones.
  ASSERT_EQ(r.series.size(), 3);
  EXPECT_EQ(r.series[2], hex("#3CCBB9"));
  EXPECT_EQ(r.grid, hex("#213041"));
  EXPECT_EQ(r.axisLabel.color, hex("#8597AB"));
  EXPECT_EQ(AppChartColors::light().lerp(AppChartColors::dark(), 0).series.size(), 5);
}

TEST(AppColorsTest, TrackWellAndScrimRules) {
  EXPECT_EQ(AppColors::trackWellOf(ColorScheme::light()), hex("#F0F4F8"));
  // Dark mode ignores the scheme: a fixed translucent white.
  ColorScheme darkVariant = ColorScheme::darkScheme();
  // A red that would show up in the result if dark mode read the scheme.
  darkVariant.surfaceContainerHighest = hex("#FF0000");
  EXPECT_EQ(AppColors::trackWellOf(darkVariant), hex("#24FFFFFF"));
  // No scrim set: black at 45 %.
  const QColor scrim = AppColors::hoverScrimOf(ColorScheme::light());
  // The mask drops the alpha byte, since rgb() reports it as opaque whatever the colour's real
  // alpha is.
  EXPECT_EQ(scrim.rgb() & 0xFFFFFF, 0u);
  // 0.45 * 255 = 114.75, rounded to 115.
  EXPECT_EQ(scrim.alpha(), 115);
  // An unset container falls back to its base role.
  ColorScheme bare = ColorScheme::light();
  // A default-constructed QColor is invalid, which is how a scheme marks a role as unset.
  bare.primaryContainer = QColor();
  EXPECT_EQ(AppColors::hoverOf(bare), bare.primary);
  EXPECT_EQ(AppColors::skeletonHighlightOf(ColorScheme::darkScheme()), hex("#47FFFFFF"));
}

TEST(AppShadowsTest, SetsByMode) {
  EXPECT_EQ(AppShadows::cardOf(false), (ShadowList{{hex("#1413212F"), 4, 14, 0}}));
  EXPECT_EQ(AppShadows::cardOf(true), (ShadowList{{hex("#59000000"), 4, 14, 0}}));
  // The hero shadow does not depend on the mode.
  EXPECT_EQ(AppShadows::heroOf(false), AppShadows::heroOf(true));
  const ShadowList overlayDark = AppShadows::overlayOf(true);
  ASSERT_EQ(overlayDark.size(), 2);
  // 0.55 * 255 = 140.25, rounded to 140.
  EXPECT_EQ(overlayDark[0].color.alpha(), 140);  // 55 %
  EXPECT_EQ(overlayDark[1].y, 2);
  EXPECT_EQ(overlayDark[1].blur, 6);
}

TEST(ColorSchemeTest, TableValuesAndLerp) {
  EXPECT_EQ(ColorScheme::light().primary, hex("#0B7FC0"));
  EXPECT_EQ(ColorScheme::darkScheme().inversePrimary, hex("#075A8A"));
  // Whole schemes are compared, so a role left out of the blend would fail here if its light and
  // dark values differ.
  EXPECT_EQ(ColorScheme::lerp(ColorScheme::light(), ColorScheme::darkScheme(), 1.0), ColorScheme::darkScheme());
  EXPECT_EQ(ColorScheme::lerp(ColorScheme::light(), ColorScheme::darkScheme(), 0.0), ColorScheme::light());
  // The light scheme leaves scrim unset, and scrimOr() supplies opaque black in its place.
  EXPECT_FALSE(ColorScheme::light().scrim.isValid());
  EXPECT_EQ(ColorScheme::light().scrimOr(), QColor(Qt::black));
}

TEST(AppThemeTest, BuiltOnceAndBareThemeFallsBackToLightSets) {
  // Comparing addresses proves that both calls return one shared object, not two equal ones.
  EXPECT_EQ(&AppTheme::light(), &AppTheme::light());
  EXPECT_EQ(AppTheme::dark().pageBackground, hex("#0B121A"));
  EXPECT_EQ(AppTheme::light().pageBackground, hex("#F5F8FB"));
  // The scheme is dark but both optional colour sets are missing; the fallback is the light sets
  // regardless of the scheme.
  ThemeData bare{ColorScheme::darkScheme(), TypeScale::standard(), hex("#000000"), std::nullopt, std::nullopt};
  EXPECT_EQ(bare.status(), StatusColors::light());
  EXPECT_EQ(bare.charts(), AppChartColors::light());
  EXPECT_EQ(AppTheme::dark().status(), StatusColors::dark());
}

TEST(AppStatusToneTest, OrderAndColours) {
  // The numeric values are pinned as well as the names, so reordering the tones fails here.
  EXPECT_EQ(static_cast<int>(AppStatusTone::neutral), 0);
  EXPECT_EQ(static_cast<int>(AppStatusTone::direct), 6);
  const ColorScheme& s = ColorScheme::light();
  const StatusColors& c = StatusColors::light();
  const ToneColors neutral = toneColors(AppStatusTone::neutral, s, c);
  // The neutral border comes from the scheme, whereas the warning colours below come from the
  // status set.
  EXPECT_EQ(neutral.border, s.outline);
  const ToneColors warning = toneColors(AppStatusTone::warning, s, c);
  EXPECT_EQ(warning.border, c[StatusColors::warning]);
  EXPECT_EQ(warning.background, c[StatusColors::warningContainer]);
  ColorScheme noContainer = s;
  // With no error container the danger background falls back to the plain error colour.
  noContainer.errorContainer = QColor();
  EXPECT_EQ(toneColors(AppStatusTone::danger, noContainer, c).background, s.error);
  EXPECT_EQ(toneColors(AppStatusTone::danger, ColorScheme::darkScheme(), StatusColors::dark()).foreground,
            hex("#F3837A"));
}

}  // namespace
}  // namespace lk
