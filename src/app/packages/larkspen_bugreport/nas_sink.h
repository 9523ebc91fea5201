#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/bugreport/report_sink.h"
#include "core/http/http_client.h"
#include "core/utils/task_scope.h"

namespace lk {

// The NAS's size limits of one upload, tested in this order.
inline constexpr qint64 kNasMaxDescriptionBytes = 32768;
inline constexpr qint64 kNasMaxContactBytes = 256;
inline constexpr qint64 kNasMaxSignalsAndCrumbsBytes = 262144;
inline constexpr qint64 kNasMaxAttachmentsAndLogsBytes = 10485760;
inline constexpr qint64 kNasLogsCap = 3145728;

// The report as the NAS keeps it: description, app_version, app_build, platform,
// route (cut to 32, 32, 16 and 128 UTF-16 units), signals (whole), breadcrumbs,
// firebase_doc_id (the report id), attachment_kinds and contact.
OrderedJson nasEnvelope(const BugReport& report);

// The first limit the report breaks, with its message; none when it fits. logsGz:
// the logs as they would go (gzipLogs with kNasLogsCap).
std::optional<QString> nasCapViolation(const BugReport& report, const QByteArray& logsGz);

// A multipart/form-data body and its content type (boundary included).
struct FormData {
  QByteArray body;
  QByteArray contentType;
};

// The upload: the text field "report" (the envelope), "attachment0"... with each
// attachment's name and type, and "logs" ("logs.json.gz", "application/gzip").
FormData buildBugReportFormData(const BugReport& report, const QByteArray& logsGz);

// An attachment's MIME type as it goes into a header: it comes from a stored report,
// so one that could end the header line (or none) goes as application/octet-stream.
QByteArray partContentType(const QString& mime);

// A file name as it goes into a part header: '"', CR and LF percent-encoded, as
// browsers do.
QByteArray formFileName(const QString& name);

// The "id" text of the NAS's answer to an upload; none for no body, no JSON object
// or no text "id".
std::optional<QString> nasReportIdFromReply(const QByteArray& body);

// Delivers a report to the active NAS in one multipart POST, on behalf of the user
// who wrote it and to the NAS it was written about (else it waits).
class NasSink final : public ReportSink {
public:
  struct Deps {
    // The active NAS's main client, asked at each send.
    std::function<std::shared_ptr<HttpClient>()> client;
    // The user signed in now; none when nobody is.
    std::function<std::optional<QString>()> currentReporter;
    // The device id of the active NAS; none when there is none.
    std::function<std::optional<QString>()> activeNasId;
  };

  static constexpr qint64 kConnectTimeoutMs = 30000;
  static constexpr qint64 kSendTimeoutMs = 60000;
  static constexpr qint64 kReceiveTimeoutMs = 60000;
  // The NAS answers with a small object.
  static constexpr qint64 kMaxReplyBytes = 64 * 1024;

  explicit NasSink(Deps deps) : deps_(std::move(deps)) {}

  QString id() const override { return QStringLiteral("nas"); }
  QCoro::Task<SinkResult> send(BugReport report) override;

private:
  Deps deps_;
  TaskScope scope_;
};

}  // namespace lk
