#pragma once

#include <QList>
#include <QSet>
#include <QString>

#include <memory>
#include <utility>

#include <qcoro/qcorotask.h>

#include "core/bugreport/report_sink.h"

namespace lk {

// The results of one fan-out, by sink id in sink order.
using SinkResults = QList<std::pair<QString, SinkResult>>;

// The ordered set of sinks the outbox delivers to.
class MultiSink {
public:
  // Throws std::invalid_argument ("Duplicate ReportSink id: \"nas\"") when two sinks
  // share an id.
  explicit MultiSink(QList<std::shared_ptr<ReportSink>> sinks);

  const QList<std::shared_ptr<ReportSink>>& sinks() const { return sinks_; }
  QStringList ids() const;
  bool isEmpty() const { return sinks_.isEmpty(); }

  // Sends to every sink not in skip, one after another (never two at once). A sink
  // that throws counts as retryable with its error's type name as message; a remote
  // id a sink answers is in the report the following sinks get. Programming errors
  // go on up.
  QCoro::Task<SinkResults> sendAll(BugReport report, QSet<QString> skip);

private:
  QList<std::shared_ptr<ReportSink>> sinks_;
};

}  // namespace lk
