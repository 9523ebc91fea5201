#pragma once

#include <QString>

#include "core/utils/json/json_read.h"

namespace lk {

// Runs a strict JSON read; its JsonFormatError (which names the key) comes out as the
// file's own format error.
template <typename Error, typename F>
auto readStrictly(F read) {
  try {
    return read();
  } catch (const JsonFormatError& e) {
    throw Error(QString::fromStdString(e.what()));
  }
}

}  // namespace lk
