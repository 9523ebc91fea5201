#pragma once

#include <QString>

#include <cxxabi.h>

#include <exception>
#include <typeinfo>

#include "core/utils/error_type_name.h"

namespace lk {

// Inside a catch block: the bare type name of the exception being handled
// ("JsonFormatError"), whatever was thrown.
inline QString currentErrorTypeName() {
  try {
    throw;
  } catch (const std::exception& e) {
    return errorTypeName(typeid(e));
  } catch (...) {
    const std::type_info* type = abi::__cxa_current_exception_type();
    return type ? errorTypeName(*type) : QStringLiteral("unknown");
  }
}

}  // namespace lk
