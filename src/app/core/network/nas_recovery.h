#pragma once

#include <QJsonObject>
#include <QString>
#include <QtGlobal>

#include <optional>

namespace lk {

// The recovery state a NAS in trouble reports in a degraded health answer.
struct NasRecovery {
  QString kind;  // never empty
  QString message;
  std::optional<qint64> dbVersion;
  std::optional<qint64> binaryVersion;
  std::optional<qint64> minBinaryVersion;

  bool operator==(const NasRecovery&) const = default;

  // The recovery of a decoded health answer: only when `status` is "degraded",
  // `recovery` is an object and its `kind` is non-empty text; none otherwise.
  // Throws JsonFormatError when `message` is not text or a version is not a number.
  static std::optional<NasRecovery> fromHealthBody(const QJsonObject& body);
};

size_t qHash(const NasRecovery& recovery, size_t seed = 0);

}  // namespace lk
