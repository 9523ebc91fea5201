/*
 * Passes the error's QString message to std::runtime_error as UTF-8.
 */
#include "core/device/photo_library.h"

namespace lk {

PhotoLibraryError::PhotoLibraryError(const QString& message) : std::runtime_error(message.toStdString()) {}

}  // namespace lk
