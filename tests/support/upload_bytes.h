#pragma once

#include <QByteArray>

#include <string>

#include "core/utils/sha256.h"

namespace lk::test {

// n bytes of a pattern that differs within and between 4 KiB blocks, so a piece
// sent at the wrong offset changes the digest.
inline QByteArray bytesOf(qint64 n, char seed = 'a') {
  QByteArray bytes(n, Qt::Uninitialized);
  for (qint64 i = 0; i < n; ++i) bytes[i] = static_cast<char>(seed + (i * 7 + i / 4096) % 23);
  return bytes;
}

// Lower-case hex SHA-256, as the fake NAS reports what it stored.
inline std::string sha256Of(const QByteArray& bytes) { return lk::Sha256::hashHex(bytes).toStdString(); }

}  // namespace lk::test
