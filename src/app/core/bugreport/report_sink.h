#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

#include <qcoro/qcorotask.h>

#include "core/bugreport/bug_report.h"
#include "core/utils/json/ordered_json.h"

namespace lk {

// Stored by name: "ok" (delivered, final), "retryable" (try again later),
// "permanent" (failed for good, final).
enum class SinkStatus { ok, retryable, permanent };

QString sinkStatusName(SinkStatus status);
std::optional<SinkStatus> sinkStatusFromName(const QString& name);

// What one destination answered for one report.
struct SinkResult {
  SinkStatus status = SinkStatus::retryable;
  std::optional<QString> message;
  std::optional<QString> remoteId;

  // "status", "message", "remote_id" (null when absent).
  OrderedJson toJson() const;
  // "status" one of the three names, "message" and "remote_id" optional text;
  // throws JsonFormatError otherwise.
  static SinkResult fromJson(const QJsonObject& json);

  bool operator==(const SinkResult&) const = default;
};

// One delivery destination of the outbox (the NAS, the cloud service).
class ReportSink {
public:
  virtual ~ReportSink() = default;
  // Unique among the sinks of one outbox.
  virtual QString id() const = 0;
  virtual QCoro::Task<SinkResult> send(BugReport report) = 0;
};

}  // namespace lk
