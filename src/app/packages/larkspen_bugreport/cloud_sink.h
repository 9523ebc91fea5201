#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/bugreport/report_sink.h"
#include "core/http/http_client.h"
#include "core/utils/task_scope.h"

namespace lk {

// Delivers a report to the cloud service as idempotent PUTs under the report id: the
// document listing every part, each attachment small enough, then the logs. It
// checks neither the reporter nor the target NAS: it sends under the current ID
// token also when the NAS sink waits.
class CloudApiSink final : public ReportSink {
public:
  static constexpr qint64 kPartLimitBytes = 716800;
  static constexpr qint64 kConnectTimeoutMs = 30000;
  static constexpr qint64 kSendTimeoutMs = 60000;
  static constexpr qint64 kReceiveTimeoutMs = 60000;
  static constexpr qint64 kMaxReplyBytes = 64 * 1024;

  // The ID token of the signed-in user, none when nobody is; may throw.
  using IdTokenGetter = std::function<QCoro::Task<std::optional<QString>>()>;

  // The sink's own client on the cloud base: no interceptors, every status an
  // answer, 30/60/60 s. Its owner closes it.
  static std::shared_ptr<HttpClient> makeClient(const QUrl& cloudBase, TimerSource& timers);

  CloudApiSink(std::shared_ptr<HttpClient> client, IdTokenGetter idToken)
      : client_(std::move(client)), idToken_(std::move(idToken)) {}

  QString id() const override { return QStringLiteral("cloud"); }
  QCoro::Task<SinkResult> send(BugReport report) override;

  // The document: the envelope's keys, then "app_version", "platform" and "parts"
  // (the attachments' descriptors in order, then the logs'). logsSize: the length of
  // the logs gzip.
  static OrderedJson reportDocument(const BugReport& report, qint64 logsSize);

private:
  // None on success, else the failing result (remoteIdOnFailure put on it).
  QCoro::Task<std::optional<SinkResult>> put(QString token, QString path, QByteArray body, QByteArray contentType,
                                             std::optional<QString> remoteIdOnFailure, std::optional<QString> partKind);

  std::shared_ptr<HttpClient> client_;
  IdTokenGetter idToken_;
  TaskScope scope_;
};

}  // namespace lk
