/*
 * Defines the discovery log category and renders a stored exception as "type: message" for
 * diagnostic lines.
 */
#include "features/discovery/discovery_log.h"

#include "core/bugreport/programming_error.h"
#include "core/utils/error_type_name.h"
#include "features/discovery/discovery_controller.h"

namespace lk {

Q_LOGGING_CATEGORY(lcDiscovery, DiscoveryController::kLogCategory)

QString describeDiscoveryFailure(const std::exception_ptr& failure) {
  QString type;
  try {
    // Needs a non-null failure; the rethrow makes it current, as currentErrorTypeName takes no
    // argument.
    std::rethrow_exception(failure);
  } catch (...) {
    type = currentErrorTypeName();
  }
  return type + QStringLiteral(": ") + failureMessage(failure);
}

}  // namespace lk
