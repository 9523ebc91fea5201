#pragma once

#include <QByteArray>

namespace lk::fuzz {

// The fixed key the seeds were sealed under (bytes 0x00 to 0x1f), so the fuzzer starts
// from streams and blobs that open.
inline QByteArray e2eeFuzzKey() {
  QByteArray key(32, Qt::Uninitialized);
  for (int i = 0; i < 32; ++i) key[i] = static_cast<char>(i);
  return key;
}

}  // namespace lk::fuzz
