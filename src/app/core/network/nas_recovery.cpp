/*
 * Reads the `recovery` part of a degraded health body into a value, and hashes the same five
 * fields that its defaulted equality compares, so equal values get equal hashes.
 */
#include "core/network/nas_recovery.h"

#include <QHashFunctions>

#include "core/utils/json/json_read.h"

namespace lk {

std::optional<NasRecovery> NasRecovery::fromHealthBody(const QJsonObject& body) {
  // A body without `status` ends here too, since a missing key gives an undefined value, which
  // differs from the text.
  if (body.value(QLatin1String("status")) != QJsonValue(QStringLiteral("degraded"))) return std::nullopt;
  const QJsonValue recoveryValue = body.value(QLatin1String("recovery"));
  if (!recoveryValue.isObject()) return std::nullopt;
  const QJsonObject recovery = recoveryValue.toObject();
  const auto kind = json_read::asText(recovery.value(QLatin1String("kind")));
  if (!kind || kind->isEmpty()) return std::nullopt;

  NasRecovery out;
  out.kind = *kind;
  // No message becomes an empty text, so unlike a version, its absence cannot be told apart later.
  out.message = json_read::text(recovery, QStringLiteral("message")).value_or(QString());
  out.dbVersion = json_read::truncatedInteger(recovery, QStringLiteral("db_version"));
  out.binaryVersion = json_read::truncatedInteger(recovery, QStringLiteral("binary_version"));
  out.minBinaryVersion = json_read::truncatedInteger(recovery, QStringLiteral("min_binary_version"));
  return out;
}

size_t qHash(const NasRecovery& recovery, size_t seed) {
  const auto version = [](const std::optional<qint64>& v) { return v ? ::qHash(*v) : size_t(0x9e3779b9); };
  return qHashMulti(seed, recovery.kind, recovery.message, version(recovery.dbVersion), version(recovery.binaryVersion),
                    version(recovery.minBinaryVersion));
}

}  // namespace lk
