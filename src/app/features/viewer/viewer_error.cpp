/*
 * Sorts a stored exception by its type into one of four fixed texts. It rethrows the exception and
 * lets the catch clauses choose, so their order is the order of precedence.
 */
#include "features/viewer/viewer_error.h"

#include "core/api/api_exception.h"

namespace lk {

ViewerErrorText describeViewerError(std::exception_ptr error) {
  const ViewerErrorText offline{
      QStringLiteral("cloud_off"), QStringLiteral("Not available offline"),
      QStringLiteral("This file is not saved on this device. Reconnect to the NAS to view it.")};
  const ViewerErrorText notFound{QStringLiteral("link_off"), QStringLiteral("File not found"),
                                 QStringLiteral("It may have been moved or deleted from the NAS.")};
  const ViewerErrorText unreachable{QStringLiteral("cloud_off"), QStringLiteral("Could not reach the NAS"),
                                    QStringLiteral("Check that you are on the same network and try again.")};
  const ViewerErrorText other{QStringLiteral("error_outline"), QStringLiteral("Could not open this file"),
                              QStringLiteral("Larkspen could not read or play it on this device.")};
  // Tested first because rethrowing a null exception_ptr is undefined behaviour.
  if (!error) return other;
  try {
    std::rethrow_exception(error);
  } catch (const NotAvailableOfflineException&) {
    return offline;
  } catch (const ApiException& api) {
    // The match is anywhere in the code, so "FILE_NOT_FOUND_X" counts as not found. Every other
    // API code, such as "RUNTIME_NOT_CONNECTED", is shown as an unreachable NAS.
    return api.code().contains(QLatin1String("NOT_FOUND")) ? notFound : unreachable;
  } catch (...) {
    return other;
  }
}

}  // namespace lk
