/*
 * Supplies the overlay's label and enough tiles to cover it.
 */
#include "features/sharing/album/share_watermark_qml.h"

#include <QDateTime>

#include <algorithm>
#include <cmath>

#include "core/theme/quick/kit_services.h"
#include "core/utils/timer_source.h"
#include "features/sharing/album/watermark_stamp.h"

namespace lk {

QString ShareWatermark::label(const QString& value, QObject* context) const {
  // Without a context or kit, the system clock stands in.
  KitServices* kit = context ? KitServices::of(context) : nullptr;
  const QDateTime now = kit ? kit->timers()->now() : QDateTime::currentDateTime();
  return watermarkLabel(watermarkFromHeader(value, now));
}

// Clamping keeps the cast within int: width 400 gives 3 + 2 = 5, a negative width 2, and the
// maximum 627.
int ShareWatermark::columns(double width) const {
  return static_cast<int>(std::ceil(std::clamp(width, 0.0, 100000.0) / kTileWidth)) + 2;
}

int ShareWatermark::rows(double height) const {
  return static_cast<int>(std::ceil(std::clamp(height, 0.0, 100000.0) / kTileHeight)) + 2;
}

}  // namespace lk
