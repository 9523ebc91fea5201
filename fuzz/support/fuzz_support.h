#pragma once

#include <QByteArray>
#include <QCoreApplication>

#include <cstddef>
#include <cstdint>

namespace lk::fuzz {

// The application object some parsers need (Qt's text codecs, timers, object trees),
// made once for the life of the process.
inline void ensureCoreApplication() {
  if (QCoreApplication::instance()) return;
  static int argc = 1;
  static char name[] = "fuzz";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
}

// Local times read and written in UTC, which has no ambiguous hour, so a round trip of
// wall-clock times is exact. Once for the life of the process.
inline void useUtcLocalTime() {
  static const bool zoned = [] {
    qputenv("TZ", "UTC");
    return true;
  }();
  (void)zoned;
}

// The input as Qt bytes, without a copy.
inline QByteArray bytesOf(const uint8_t* data, size_t size) {
  return QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
}

}  // namespace lk::fuzz
