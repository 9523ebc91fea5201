/*
 * Delivers one report to several sinks in turn and gathers an outcome for each one tried. The
 * constructor insists on non-null sinks with distinct ids, which sendAll() needs because skip,
 * results and remote ids all go by sink id.
 */
#include "core/bugreport/multi_sink.h"

#include <stdexcept>

#include "core/bugreport/programming_error.h"
#include "core/utils/error_type_name.h"

namespace lk {

MultiSink::MultiSink(QList<std::shared_ptr<ReportSink>> sinks) : sinks_(std::move(sinks)) {
  QSet<QString> seen;
  for (const auto& sink : sinks_) {
    if (!sink) throw std::invalid_argument("MultiSink: a sink is null");
    const QString id = sink->id();
    if (seen.contains(id)) throw std::invalid_argument(("Duplicate ReportSink id: \"" + id + "\"").toStdString());
    seen.insert(id);
  }
}

QStringList MultiSink::ids() const {
  QStringList out;
  for (const auto& sink : sinks_) out << sink->id();
  return out;
}

QCoro::Task<SinkResults> MultiSink::sendAll(BugReport report, QSet<QString> skip) {
  SinkResults results;
  // A copy, so that a sink list changed meanwhile cannot move under the loop.
  const QList<std::shared_ptr<ReportSink>> sinks = sinks_;
  for (const auto& sink : sinks) {
    const QString id = sink->id();
    if (skip.contains(id)) continue;
    std::optional<SinkResult> result;
    std::optional<QString> failure;
    // Covers a throw from send() itself as well as one from the awaited task.
    try {
      auto sent = sink->send(report);
      result = co_await std::move(sent);
    } catch (...) {
      rethrowIfProgrammingError(QStringLiteral("bugreports"));
      failure = currentErrorTypeName();
    }
    // Still empty only after a caught failure.
    if (!result) result = SinkResult{SinkStatus::retryable, failure, std::nullopt};
    // Replaces the local report, so later sinks see this id; those already served do not.
    if (result->remoteId) report = report.copyWith(TextMap{{id, *result->remoteId}});
    results.append({id, *result});
  }
  co_return results;
}

}  // namespace lk
