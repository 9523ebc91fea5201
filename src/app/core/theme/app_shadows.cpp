/*
 * Supplies the shadow lists by mode and blends two of them during a theme change. layer() takes a
 * colour whose alpha is already in the hex string, black() takes the opacity as a number, and both
 * fix the spread at 0. lerpShadows() pairs layers by position, so the order within a list matters.
 */
#include "core/theme/app_shadows.h"

#include "core/theme/color_lerp.h"

#include <algorithm>

namespace lk {

namespace {
BoxShadow layer(const char* color, double y, double blur) {
  return BoxShadow{QColor(QString::fromLatin1(color)), y, blur, 0};
}
BoxShadow black(double opacity, double y, double blur) {
  return BoxShadow{withOpacity(QColor(Qt::black), opacity), y, blur, 0};
}
}  // namespace

ShadowList lerpShadows(const ShadowList& a, const ShadowList& b, double t) {
  ShadowList out;
  // The longer list sets the count, so at each index at least one side has a layer and the other
  // can borrow from it.
  const auto n = std::max(a.size(), b.size());
  for (qsizetype i = 0; i < n; ++i) {
    // A layer missing on one side fades from or to a transparent copy of the other.
    BoxShadow x = i < a.size() ? a[i] : BoxShadow{withOpacity(b[i].color, 0), b[i].y, b[i].blur, 0};
    // The copy keeps offset and blur, so the layer fades in place: a lone layer with y 8 and blur
    // 24 stays at 8 and 24 at t = 0.5 while its alpha is halved.
    BoxShadow y = i < b.size() ? b[i] : BoxShadow{withOpacity(a[i].color, 0), a[i].y, a[i].blur, 0};
    out.append(BoxShadow{lerpColor(x.color, y.color, t), x.y + (y.y - x.y) * t, x.blur + (y.blur - x.blur) * t,
                         x.spread + (y.spread - x.spread) * t});
  }
  return out;
}

ShadowList AppShadows::smOf(bool dark) { return {dark ? layer("#59000000", 1, 2) : layer("#0F13212F", 1, 2)}; }
ShadowList AppShadows::cardOf(bool dark) { return {dark ? layer("#59000000", 4, 14) : layer("#1413212F", 4, 14)}; }
ShadowList AppShadows::heroOf(bool) { return {layer("#402563EB", 14, 28)}; }
ShadowList AppShadows::overlayOf(bool dark) {
  // The wide layer comes first in both modes with equal offsets and blurs, so blending light into
  // dark changes only the opacity.
  if (dark) return {black(0.55, 8, 24), black(0.35, 2, 6)};
  return {black(0.12, 8, 24), black(0.08, 2, 6)};
}
ShadowList AppShadows::raisedOf(bool dark) {
  if (dark) return {black(0.35, 1, 8), black(0.20, 1, 2)};
  return {black(0.06, 1, 8), black(0.04, 1, 2)};
}
ShadowList AppShadows::toggleOf(bool dark) { return {dark ? layer("#59000000", 3, 10) : layer("#2E0B3D91", 3, 10)}; }
ShadowList AppShadows::offlineOf(bool) { return {layer("#40DC2626", 14, 28)}; }
ShadowList AppShadows::directOf(bool) { return {layer("#400F766E", 14, 28)}; }
ShadowList AppShadows::relayOf(bool) { return {layer("#40B45309", 14, 28)}; }
ShadowList AppShadows::floatingOf(bool) { return {layer("#592563EB", 8, 18)}; }

}  // namespace lk
