/*
 * Carries the outcome of a delivery to JSON and back. Both directions take the status text from
 * sinkStatusName, so the written and the accepted names cannot drift apart. An unknown status
 * stops the reading with an exception rather than becoming a default.
 */
#include "core/bugreport/report_sink.h"

#include "core/utils/json/json_read.h"

namespace lk {

QString sinkStatusName(SinkStatus status) {
  switch (status) {
    case SinkStatus::ok:
      return QStringLiteral("ok");
    case SinkStatus::retryable:
      return QStringLiteral("retryable");
    case SinkStatus::permanent:
      return QStringLiteral("permanent");
  }
  // Reached only by a value outside the enumerators. Without a default case the compiler can warn
  // when a new status is not handled above.
  return {};
}

std::optional<SinkStatus> sinkStatusFromName(const QString& name) {
  // A status added to the enum must join this list too, or its name is written but not read back.
  for (const SinkStatus status : {SinkStatus::ok, SinkStatus::retryable, SinkStatus::permanent})
    if (name == sinkStatusName(status)) return status;
  return std::nullopt;
}

OrderedJson SinkResult::toJson() const {
  return OrderedJson::object()
      .insert(QStringLiteral("status"), sinkStatusName(status))
      .insert(QStringLiteral("message"), message ? OrderedJson(*message) : OrderedJson())
      .insert(QStringLiteral("remote_id"), remoteId ? OrderedJson(*remoteId) : OrderedJson());
}

SinkResult SinkResult::fromJson(const QJsonObject& json) {
  const std::optional<SinkStatus> status =
      sinkStatusFromName(json_read::asText(json.value(QStringLiteral("status"))).value_or(QString()));
  if (!status) throw JsonFormatError(QStringLiteral("sink result: \"status\" is not a known status"));
  return SinkResult{*status, json_read::text(json, QStringLiteral("message")),
                    json_read::text(json, QStringLiteral("remote_id"))};
}

}  // namespace lk
