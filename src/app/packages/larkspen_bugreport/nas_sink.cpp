/*
 * Posts a bug report to the NAS as one multipart form and turns the outcome into a sink result.
 * send first defers a report whose reporter or target NAS is not the current one, then gzips the
 * logs, checks the size caps, builds the form and awaits the reply. Conditions that may pass give
 * a retryable result, while a broken cap or another HTTP refusal is permanent. The form carries a
 * JSON envelope, the attachments and the logs, in that order.
 */
#include "packages/larkspen_bugreport/nas_sink.h"

#include "core/http/http_failure.h"
#include "core/utils/json/json_read.h"
#include "core/utils/secure_random.h"
#include "packages/larkspen_bugreport/gzip_logs.h"

namespace lk {

namespace {

// A missing signal becomes an empty string here, so the envelope's fields are present either way.
QString signal(const BugReport& report, const char* name) {
  return report.signalValues().value(QString::fromLatin1(name)).value_or(QString());
}

// Counts UTF-16 units, whereas utf8Length counts encoded bytes: "ö" is one unit but two bytes.
QString clip(const QString& text, qsizetype units) { return text.left(units); }

qint64 utf8Length(const QString& text) { return text.toUtf8().size(); }

OrderedJson crumbsJson(const BugReport& report) { return breadcrumbListJson(report.breadcrumbs()); }

SinkResult result(SinkStatus status, std::optional<QString> message, std::optional<QString> remoteId = std::nullopt) {
  return SinkResult{status, std::move(message), std::move(remoteId)};
}

// 16 random bytes become 32 hex digits, so the boundary is 45 characters long, within the 70 that
// multipart allows.
QByteArray newBoundary() { return "----larkspen-" + secureRandomBytes(16).toHex(); }

}  // namespace

// The type goes into a header line as it stands, where a line break would start a new header. One
// control or non-ASCII byte therefore replaces the whole value with the generic type, as an empty
// value does.
QByteArray partContentType(const QString& mime) {
  const QByteArray bytes = mime.toUtf8();
  if (bytes.isEmpty()) return QByteArrayLiteral("application/octet-stream");
  for (const char c : bytes)
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f)
      return QByteArrayLiteral("application/octet-stream");
  return bytes;
}

// The name is placed between double quotes in a header, so a quote or line break would end it
// early: a"b.png becomes a%22b.png. Other bytes, percent signs included, pass as UTF-8.
QByteArray formFileName(const QString& name) {
  QByteArray out;
  for (const char c : name.toUtf8()) {
    if (c == '"') {
      out.append("%22");
    } else if (c == '\r') {
      out.append("%0D");
    } else if (c == '\n') {
      out.append("%0A");
    } else {
      out.append(c);
    }
  }
  return out;
}

OrderedJson nasEnvelope(const BugReport& report) {
  OrderedJson kinds = OrderedJson::array();
  // Kinds are appended in attachment order, so entry i describes the form part "attachment" plus
  // i.
  for (const Attachment& attachment : report.attachments()) kinds.append(attachmentKindName(attachment.kind));
  return OrderedJson::object()
      .insert(QStringLiteral("description"), report.text())
      .insert(QStringLiteral("app_version"), clip(signal(report, "app.version"), 32))
      .insert(QStringLiteral("app_build"), clip(signal(report, "app.build"), 32))
      .insert(QStringLiteral("platform"), clip(signal(report, "app.platform"), 16))
      .insert(QStringLiteral("route"), clip(signal(report, "route.current"), 128))
      .insert(QStringLiteral("signals"), report.signalValues().toJson())
      .insert(QStringLiteral("breadcrumbs"), crumbsJson(report))
      .insert(QStringLiteral("firebase_doc_id"), report.id())
      .insert(QStringLiteral("attachment_kinds"), std::move(kinds))
      .insert(QStringLiteral("contact"), report.contact() ? OrderedJson(*report.contact()) : OrderedJson());
}

// Returns the first cap that is broken, or nothing when the report fits; a size equal to its cap
// still fits. Sizes are in bytes, with signals and breadcrumbs measured as compact JSON. The last
// sum covers the raw attachments and the gzipped logs, without the form's own headers and
// boundaries.
std::optional<QString> nasCapViolation(const BugReport& report, const QByteArray& logsGz) {
  if (utf8Length(report.text()) > kNasMaxDescriptionBytes) return QStringLiteral("description exceeds 32 KiB");
  if (utf8Length(report.contact().value_or(QString())) > kNasMaxContactBytes)
    return QStringLiteral("contact exceeds 256 bytes");
  const qint64 signalsAndCrumbs = report.signalValues().toJson().toText().size() + crumbsJson(report).toText().size();
  if (signalsAndCrumbs > kNasMaxSignalsAndCrumbsBytes)
    return QStringLiteral("signals+breadcrumbs exceed 256 KiB combined");
  qint64 total = logsGz.size();
  for (const Attachment& attachment : report.attachments()) total += attachment.bytes.size();
  if (total > kNasMaxAttachmentsAndLogsBytes) return QStringLiteral("attachments+logs exceed 10 MB");
  return std::nullopt;
}

FormData buildBugReportFormData(const BugReport& report, const QByteArray& logsGz) {
  struct Part {
    QByteArray name;
    std::optional<QByteArray> fileName;
    QByteArray contentType;
    QByteArray content;
  };
  QList<Part> parts;
  // The envelope has no file name and no content type, so its part gets neither of those header
  // fields.
  parts.append(Part{"report", std::nullopt, {}, nasEnvelope(report).toText()});
  for (qsizetype i = 0; i < report.attachments().size(); ++i) {
    const Attachment& attachment = report.attachments()[i];
    parts.append(Part{"attachment" + QByteArray::number(i), formFileName(attachment.name),
                      partContentType(attachment.mime), attachment.bytes});
  }
  parts.append(Part{"logs", QByteArrayLiteral("logs.json.gz"), QByteArrayLiteral("application/gzip"), logsGz});

  // A random boundary that no content holds.
  QByteArray boundary = newBoundary();
  for (;;) {
    bool clash = false;
    // A boundary inside a content would end that part early for the reader, so each content is
    // searched and a clash draws a new boundary for the whole form.
    for (const Part& part : parts) clash = clash || part.content.contains(boundary);
    if (!clash) break;
    boundary = newBoundary();
  }

  FormData form;
  form.contentType = "multipart/form-data; boundary=" + boundary;
  for (const Part& part : parts) {
    // Each part is a boundary line, its headers, an empty line, the content and a closing CRLF.
    // That last CRLF belongs to the next boundary and not to the content, so binary data arrives
    // unchanged.
    form.body.append("--" + boundary + "\r\n");
    form.body.append("Content-Disposition: form-data; name=\"" + part.name + "\"");
    if (part.fileName) form.body.append("; filename=\"" + *part.fileName + "\"");
    form.body.append("\r\n");
    if (!part.contentType.isEmpty()) form.body.append("Content-Type: " + part.contentType + "\r\n");
    form.body.append("\r\n");
    form.body.append(part.content);
    form.body.append("\r\n");
  }
  // The two extra dashes after the boundary mark the end of the form.
  form.body.append("--" + boundary + "--\r\n");
  return form;
}

// A blank body, one that is not JSON or one that is not an object gives no id. send still reports
// success then, because the id is optional.
std::optional<QString> nasReportIdFromReply(const QByteArray& body) {
  if (body.trimmed().isEmpty()) return std::nullopt;
  try {
    const QJsonValue parsed = json_read::parse(body);
    if (!parsed.isObject()) return std::nullopt;
    return json_read::asText(parsed.toObject().value(QStringLiteral("id")));
  } catch (const JsonFormatError&) {
    return std::nullopt;
  }
}

// The report is taken by value, so the coroutine owns it while it is suspended.
QCoro::Task<SinkResult> NasSink::send(BugReport report) {
  if (report.reporterUid()) {
    // Without a callback nobody counts as signed in, so a report that names a reporter waits. One
    // without a reporter skips this check.
    const std::optional<QString> current = deps_.currentReporter ? deps_.currentReporter() : std::nullopt;
    if (current != report.reporterUid())
      co_return result(SinkStatus::retryable, QStringLiteral("nas: deferred, reporter no longer signed in"));
  }
  // A report that names no NAS goes to whichever one the client reaches.
  if (const std::optional<QString> target = report.signalValues().value(QStringLiteral("nas.deviceId"))) {
    const std::optional<QString> active = deps_.activeNasId ? deps_.activeNasId() : std::nullopt;
    if (active != target)
      co_return result(SinkStatus::retryable, QStringLiteral("nas: deferred, target NAS not active"));
  }
  // Done after the two checks above, so a deferred report costs no compression.
  const QByteArray logsGz = gzipLogs(report, kNasLogsCap);
  // Permanent, since the same report would break the same cap on the next try.
  if (const std::optional<QString> violation = nasCapViolation(report, logsGz))
    co_return result(SinkStatus::permanent, QStringLiteral("nas: ") + *violation);

  std::shared_ptr<HttpClient> client = deps_.client ? deps_.client() : nullptr;
  // No client is no answer: the report waits like one that got none.
  if (!client) co_return result(SinkStatus::retryable, QStringLiteral("nas: not connected"));

  FormData form = buildBugReportFormData(report, logsGz);
  HttpRequest request = HttpRequest::post(QStringLiteral("/api/v1/bugreports"),
                                          HttpBody::fromBytes(std::move(form.body), form.contentType));
  request.connectTimeoutMs = kConnectTimeoutMs;
  request.sendTimeoutMs = kSendTimeoutMs;
  request.receiveTimeoutMs = kReceiveTimeoutMs;
  request.maxBodyBytes = kMaxReplyBytes;
  request.responseType = ResponseType::bytes;
  std::optional<HttpResponse> response;
  std::optional<SinkResult> failed;
  try {
    auto sent = client->fetch(std::move(request));
    response = co_await scope_(std::move(sent));
  } catch (const HttpFailure& failure) {
    const std::optional<int> status = failure.status();
    // No status means that no HTTP answer came. So a timeout, a 503 or a 401 is tried again, while
    // a 413 ends as "nas: HTTP 413". The else branch can read status because a missing one was
    // taken here.
    if (!status || *status >= 500 || *status == 401 || *status == 403) {
      failed =
          result(SinkStatus::retryable,
                 QStringLiteral("nas: ") + (status ? QString::number(*status) : HttpFailure::kindName(failure.kind())));
    } else {
      failed = result(SinkStatus::permanent, QStringLiteral("nas: HTTP ") + QString::number(*status));
    }
  }
  if (failed) co_return *failed;
  // With failed empty the fetch returned normally, so response holds a value.
  std::optional<QString> remoteId = nasReportIdFromReply(response->body);
  co_return result(SinkStatus::ok, std::nullopt, std::move(remoteId));
}

}  // namespace lk
