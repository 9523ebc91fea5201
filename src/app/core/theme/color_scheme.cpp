/*
 * Defines the light and dark schemes in one table and blends any two schemes. Each row ties a
 * field of ColorScheme to its two values, and both building and blending walk these rows. A role
 * added to the struct therefore needs a row here, or it stays unset in the built schemes and in
 * their blends.
 */
#include "core/theme/color_scheme.h"

#include "core/theme/color_lerp.h"

namespace lk {

namespace {
// The pointer to member lets one loop reach the same field in whichever scheme object it is
// applied to, as in s.*r.member.
struct Role {
  QColor ColorScheme::*member;
  const char* light;
  const char* dark;
};

// The scheme table: role, light value, dark value.
const Role kRoles[] = {
    {&ColorScheme::primary, "#0B7FC0", "#48B3EC"},
    {&ColorScheme::onPrimary, "#FFFFFF", "#04202F"},
    {&ColorScheme::primaryContainer, "#E2F2FB", "#0F2C3E"},
    {&ColorScheme::onPrimaryContainer, "#075A8A", "#93D4F6"},
    {&ColorScheme::secondary, "#0F8F84", "#3CCBB9"},
    {&ColorScheme::onSecondary, "#FFFFFF", "#04202F"},
    {&ColorScheme::secondaryContainer, "#DCF3EF", "#0D302C"},
    {&ColorScheme::onSecondaryContainer, "#0B6A62", "#86E3D6"},
    {&ColorScheme::tertiary, "#075A8A", "#93D4F6"},
    {&ColorScheme::onTertiary, "#FFFFFF", "#04202F"},
    {&ColorScheme::error, "#C0362C", "#F3837A"},
    {&ColorScheme::onError, "#FFFFFF", "#04202F"},
    {&ColorScheme::errorContainer, "#FCE6E4", "#3A1714"},
    {&ColorScheme::onErrorContainer, "#C0362C", "#F3837A"},
    {&ColorScheme::surface, "#FFFFFF", "#111B25"},
    {&ColorScheme::onSurface, "#13212F", "#E6EEF6"},
    {&ColorScheme::surfaceContainerHigh, "#F5F8FB", "#0B121A"},
    {&ColorScheme::surfaceContainerHighest, "#F0F4F8", "#0E1720"},
    {&ColorScheme::onSurfaceVariant, "#51606F", "#9FB0C1"},
    {&ColorScheme::outline, "#C5D0DC", "#2E4156"},
    {&ColorScheme::outlineVariant, "#DDE4EC", "#213041"},
    {&ColorScheme::inverseSurface, "#13212F", "#E6EEF6"},
    {&ColorScheme::onInverseSurface, "#FFFFFF", "#111B25"},
    {&ColorScheme::inversePrimary, "#48B3EC", "#075A8A"},
};

ColorScheme make(bool dark) {
  ColorScheme s;
  s.dark = dark;
  for (const Role& r : kRoles) s.*r.member = QColor(QString::fromLatin1(dark ? r.dark : r.light));
  return s;
}
}  // namespace

const ColorScheme& ColorScheme::light() {
  static const ColorScheme scheme = make(false);
  return scheme;
}

const ColorScheme& ColorScheme::darkScheme() {
  static const ColorScheme scheme = make(true);
  return scheme;
}

ColorScheme ColorScheme::lerp(const ColorScheme& a, const ColorScheme& b, double t) {
  ColorScheme r;
  // A flag has no value in between, so it flips halfway while the colours move gradually.
  r.dark = t < 0.5 ? a.dark : b.dark;
  for (const Role& role : kRoles) r.*role.member = lerpColor(a.*role.member, b.*role.member, t);
  // The scrim has no row in kRoles and is blended on its own. Two unset scrims give an unset one.
  r.scrim = lerpColor(a.scrim, b.scrim, t);
  return r;
}

}  // namespace lk
