#pragma once

#include <QDateTime>
#include <QJsonValue>

#include <cstddef>
#include <cstdint>
#include <optional>

#include "core/utils/json/json_read.h"
#include "support/fuzz_support.h"

namespace lk::fuzz {

// A fixed reading time: a record without a usable time of its own reads the same
// every run.
inline const QDateTime kReadAt = QDateTime::fromMSecsSinceEpoch(1700000000000, Qt::UTC);

// The input as the strict reader takes it; none when it refuses the text.
inline std::optional<QJsonValue> jsonOf(const uint8_t* data, size_t size) {
  try {
    return json_read::parse(bytesOf(data, size));
  } catch (const JsonFormatError&) {
    return std::nullopt;
  }
}

// Runs one read; a refusal of the model (JsonFormatError and the format errors built
// on it) ends it, anything else is a fault the fuzzer reports.
template <typename Read>
void tryRead(Read&& read) {
  try {
    read();
  } catch (const JsonFormatError&) {
  }
}

}  // namespace lk::fuzz
