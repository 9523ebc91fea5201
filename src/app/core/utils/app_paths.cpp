/*
 * Asks Qt for the folder on each call, without creating it.
 */
#include "core/utils/app_paths.h"

#include <QStandardPaths>

namespace lk {

QString StandardAppPaths::applicationSupportDir() const {
  return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

}  // namespace lk
