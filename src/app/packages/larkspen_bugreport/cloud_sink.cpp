/*
 * Uploads a bug report to the cloud as a series of PUTs and turns each outcome into a SinkResult.
 * Sending first checks the id and the required signals, then gets a token, and only then packs the
 * logs and puts the document, the attachments within the size limit and the logs, one after
 * another. The first failed PUT ends the attempt, and its result says whether a retry makes sense.
 * A failure after the document carries the remote id, which is how a later attempt knows it is
 * resuming.
 */
#include "packages/larkspen_bugreport/cloud_sink.h"

#include "core/bugreport/programming_error.h"
#include "core/http/http_failure.h"
#include "core/utils/error_type_name.h"
#include "packages/larkspen_bugreport/gzip_logs.h"
#include "packages/larkspen_bugreport/nas_sink.h"

namespace lk {

namespace {

// Describes one part for the document. "omitted" is null for a part that is uploaded and "size"
// for one that is listed but left out.
OrderedJson descriptor(const QString& id, const QString& kind, const QString& mime, const QString& name, qint64 bytes,
                       bool omitted) {
  return OrderedJson::object()
      .insert(QStringLiteral("id"), id)
      .insert(QStringLiteral("kind"), kind)
      .insert(QStringLiteral("mime"), mime)
      .insert(QStringLiteral("name"), name)
      .insert(QStringLiteral("bytes"), bytes)
      .insert(QStringLiteral("omitted"), omitted ? OrderedJson(QStringLiteral("size")) : OrderedJson());
}

// Both the document and the upload loop ask this, so what is listed as omitted is what gets
// skipped. The limit itself still passes: 716800 bytes are sent, 716801 are not.
bool omitted(const Attachment& attachment) { return attachment.bytes.size() > CloudApiSink::kPartLimitBytes; }

SinkResult failure(SinkStatus status, QString message, std::optional<QString> remoteId) {
  return SinkResult{status, std::move(message), std::move(remoteId)};
}

}  // namespace

std::shared_ptr<HttpClient> CloudApiSink::makeClient(const QUrl& cloudBase, TimerSource& timers) {
  HttpClientOptions options;
  options.baseUrl = cloudBase;
  options.connectTimeoutMs = kConnectTimeoutMs;
  options.sendTimeoutMs = kSendTimeoutMs;
  options.receiveTimeoutMs = kReceiveTimeoutMs;
  options.maxBodyBytes = kMaxReplyBytes;
  // Accepts each status as an answer, so that put() can sort 401, 413 or 503 itself instead of
  // catching an exception without the code.
  options.validateStatus = [](int) { return true; };
  return HttpClient::create(std::move(options), timers);
}

OrderedJson CloudApiSink::reportDocument(const BugReport& report, qint64 logsSize) {
  OrderedJson parts = OrderedJson::array();
  for (qsizetype i = 0; i < report.attachments().size(); ++i) {
    const Attachment& attachment = report.attachments()[i];
    // The id is the attachment's index, counted over omitted ones too. It must match the number
    // send() puts in the part's path: if part 1 of three is too large, the third is still "2".
    parts.append(descriptor(QString::number(i), attachmentKindName(attachment.kind), attachment.mime, attachment.name,
                            attachment.bytes.size(), omitted(attachment)));
  }
  parts.append(descriptor(QStringLiteral("logs"), QStringLiteral("logs"), QStringLiteral("application/gzip"),
                          QStringLiteral("logs.json.gz"), logsSize, false));
  // A missing signal becomes an empty string here; send() has already turned such a report away.
  const QString version = report.signalValues().value(QStringLiteral("app.version")).value_or(QString());
  const QString platform = report.signalValues().value(QStringLiteral("app.platform")).value_or(QString());
  return report.toEnvelopeJson()
      .insert(QStringLiteral("app_version"), version)
      .insert(QStringLiteral("platform"), platform)
      .insert(QStringLiteral("parts"), std::move(parts));
}

// Works through the report in a fixed order and returns at the first failure. Nothing is
// remembered in the sink about parts that got through, so a retry sends the document and the parts
// again from the start.
QCoro::Task<SinkResult> CloudApiSink::send(BugReport report) {
  const QString id = report.id();
  // The id becomes part of the URL path, so it is checked before anything is built from it. The
  // failure is permanent because the same report would fail again.
  if (!isPathSegment(id))
    co_return failure(SinkStatus::permanent, QStringLiteral("report id is not a plain name"), std::nullopt);
  // An earlier attempt got at least the document through.
  const bool resumed = report.remoteIds().value(QStringLiteral("cloud")) == id;
  // Used for failures up to and including the document's PUT: a first attempt then reports no
  // remote id, while a resumed one keeps the id it had.
  const std::optional<QString> remoteIdIfResumed = resumed ? std::optional<QString>(id) : std::nullopt;

  const QString version = report.signalValues().value(QStringLiteral("app.version")).value_or(QString());
  const QString platform = report.signalValues().value(QStringLiteral("app.platform")).value_or(QString());
  // Checked before the token is asked for, so a report that can't succeed costs neither a token
  // nor a request.
  if (version.isEmpty() || platform.isEmpty())
    co_return failure(SinkStatus::permanent, QStringLiteral("signals app.version and app.platform are required"),
                      remoteIdIfResumed);

  std::optional<QString> token;
  std::optional<QString> tokenError;
  try {
    auto asked = idToken_();
    token = co_await scope_(std::move(asked));
  } catch (...) {
    // What this call does not rethrow becomes a retryable result holding the error's type name,
    // without its message.
    rethrowIfProgrammingError(QStringLiteral("bugreports"));
    tokenError = currentErrorTypeName();
  }
  if (tokenError)
    co_return failure(SinkStatus::retryable, QStringLiteral("id token: ") + *tokenError, remoteIdIfResumed);
  // Signed out is a passing state, hence retryable.
  if (!token || token->isEmpty())
    co_return failure(SinkStatus::retryable, QStringLiteral("no id token"), remoteIdIfResumed);

  // Packed before the document is built, because the document states the length of the gzip.
  const QByteArray logsGz = gzipLogs(report, kPartLimitBytes);
  const QString base = QStringLiteral("/v1/bug-reports/") + pathSegment(id);
  const QByteArray document = reportDocument(report, logsGz.size()).toText();
  const QString bearer = *token;
  // Once the document is through, part failures carry the id even on a first attempt, so that the
  // next one can count as resumed.
  const std::optional<QString> partFailureId = id;

  const QByteArray jsonType = QByteArrayLiteral("application/json");
  auto sendDocument = put(bearer, base, document, jsonType, remoteIdIfResumed, std::nullopt);
  // None means the PUT succeeded; a value is the finished result to hand back.
  std::optional<SinkResult> failed = co_await std::move(sendDocument);
  if (failed) co_return *failed;
  for (qsizetype i = 0; i < report.attachments().size(); ++i) {
    const Attachment& attachment = report.attachments()[i];
    if (omitted(attachment)) continue;
    const QString path = base + QStringLiteral("/parts/") + QString::number(i);
    const QByteArray mime = partContentType(attachment.mime);
    const std::optional<QString> kind = attachmentKindName(attachment.kind);
    auto sendPart = put(bearer, path, attachment.bytes, mime, partFailureId, kind);
    failed = co_await std::move(sendPart);
    if (failed) co_return *failed;
  }
  const QString logsPath = base + QStringLiteral("/parts/logs");
  const std::optional<QString> logsKind = QStringLiteral("logs");
  const QByteArray gzipType = QByteArrayLiteral("application/gzip");
  auto sendLogs = put(bearer, logsPath, logsGz, gzipType, partFailureId, logsKind);
  failed = co_await std::move(sendLogs);
  if (failed) co_return *failed;
  co_return SinkResult{SinkStatus::ok, std::nullopt, id};
}

// Sends one body and sorts the outcome. The arguments are taken by value so that they live in the
// coroutine's frame while it is suspended.
QCoro::Task<std::optional<SinkResult>> CloudApiSink::put(QString token, QString path, QByteArray body,
                                                         QByteArray contentType,
                                                         std::optional<QString> remoteIdOnFailure,
                                                         std::optional<QString> partKind) {
  HttpRequest request = HttpRequest::put(path, HttpBody::fromBytes(std::move(body), contentType));
  // The token goes only to the cloud base's own origin.
  setBearerToken(request, client_->baseUrl(), token);
  // The document goes without this header; attachments and logs name their kind in it.
  if (partKind) request.headers.set(QByteArrayLiteral("X-Part-Kind"), partKind->toUtf8());
  request.responseType = ResponseType::bytes;
  std::optional<int> status;
  std::optional<QString> sendError;
  try {
    auto sent = client_->fetch(std::move(request));
    const HttpResponse response = co_await scope_(std::move(sent));
    status = response.status;
  } catch (...) {
    rethrowIfProgrammingError(QStringLiteral("bugreports"));
    sendError = currentErrorTypeName();
  }
  if (sendError) co_return failure(SinkStatus::retryable, path + QStringLiteral(": ") + *sendError, remoteIdOnFailure);
  // A reply without a usable status says nothing about the report, so it is retried like a failed
  // connection.
  if (!status || *status <= 0)
    co_return failure(SinkStatus::retryable, path + QStringLiteral(": no status code"), remoteIdOnFailure);
  const int code = *status;
  if (code >= 200 && code <= 299) co_return std::nullopt;
  // An expired token, throttling and server errors can pass with time. Other codes outside 2xx,
  // such as 403 or 404, fall through to the permanent results below.
  if (code == 401 || code == 429 || code >= 500)
    co_return failure(SinkStatus::retryable, path + QStringLiteral(": ") + QString::number(code), remoteIdOnFailure);
  if (code == 413) {
    // The id is a single path segment, so "/parts/" appears in part paths alone. The logs count as
    // "attachment" here too.
    const QString what =
        path.contains(QStringLiteral("/parts/")) ? QStringLiteral("attachment") : QStringLiteral("report");
    co_return failure(SinkStatus::permanent, what + QStringLiteral(" too large: ") + path, remoteIdOnFailure);
  }
  co_return failure(SinkStatus::permanent, path + QStringLiteral(": ") + QString::number(code), remoteIdOnFailure);
}

}  // namespace lk
