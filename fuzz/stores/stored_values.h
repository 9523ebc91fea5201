#pragma once

#include <QMap>
#include <QString>

#include "core/storage/memory_secure_storage.h"
#include "support/fuzz_support.h"

namespace lk::fuzz {

// Secure-storage contents from fuzz input: "key NUL value NUL key NUL value ...",
// each UTF-8; a key without a value stores an empty text.
inline QMap<QString, QString> storedValues(const uint8_t* data, size_t size) {
  const QList<QByteArray> parts = bytesOf(data, size).split('\0');
  QMap<QString, QString> values;
  for (qsizetype i = 0; i < parts.size(); i += 2) {
    if (i + 1 == parts.size() && parts[i].isEmpty()) break;
    values.insert(QString::fromUtf8(parts[i]), i + 1 < parts.size() ? QString::fromUtf8(parts[i + 1]) : QString());
  }
  return values;
}

inline std::shared_ptr<MemorySecureStorage> storageWith(const QMap<QString, QString>& values) {
  auto storage = std::make_shared<MemorySecureStorage>();
  storage->values() = values;
  return storage;
}

}  // namespace lk::fuzz
