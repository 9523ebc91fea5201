#pragma once

#include <QString>

#include <cxxabi.h>

#include <cstdlib>
#include <typeinfo>

namespace lk {

// The readable name of an error's type ("lk::HttpFailure"), for log lines that must
// not carry the error's message.
inline QString errorTypeName(const std::type_info& type) {
  int status = 0;
  char* readable = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  QString name = QString::fromLatin1(status == 0 && readable ? readable : type.name());
  std::free(readable);
  return name;
}

}  // namespace lk
