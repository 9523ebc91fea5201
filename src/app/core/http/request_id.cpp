/*
 * Draws 128 bits from the system's random generator and writes them as hex digits in five
 * hyphenated groups.
 */
#include "core/http/request_id.h"

#include <QRandomGenerator>

#include <array>

namespace lk {

QByteArray newRequestId() {
  std::array<quint32, 4> words{};
  QRandomGenerator::system()->fillRange(words.data(), static_cast<qsizetype>(words.size()));
  const QByteArray hex =
      QByteArray(reinterpret_cast<const char*>(words.data()), static_cast<qsizetype>(sizeof(words))).toHex();
  QByteArray id;
  id.reserve(36);
  // The groups take 8 + 4 + 4 + 4 + 12 = 32 digits; four hyphens make 36.
  id.append(hex.mid(0, 8)).append('-').append(hex.mid(8, 4)).append('-').append(hex.mid(12, 4));
  id.append('-').append(hex.mid(16, 4)).append('-').append(hex.mid(20, 12));
  return id;
}

}  // namespace lk
