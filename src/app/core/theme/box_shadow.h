#pragma once

#include <QColor>
#include <QList>

namespace lk {

// One layer of a box shadow: no x offset and no spread anywhere in the kit.
struct BoxShadow {
  QColor color;
  double y = 0;
  double blur = 0;
  double spread = 0;

  bool operator==(const BoxShadow&) const = default;
};

using ShadowList = QList<BoxShadow>;

ShadowList lerpShadows(const ShadowList& a, const ShadowList& b, double t);

}  // namespace lk
