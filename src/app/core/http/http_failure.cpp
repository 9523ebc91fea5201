/*
 * Composes HTTP failures together with their text. The static makers for time-outs, cancellations
 * and oversized answers all pass through the one constructor; where there is a detail to report,
 * such as the limit or the reason, they store it with a setter afterwards. A failure built
 * directly with the constructor keeps the defaults for those details.
 */
#include "core/http/http_failure.h"

namespace lk {

// The base class is initialised before the members, so the message is copied into the longer text
// while still intact and only then moved into message_, which keeps it without the kind prefix.
HttpFailure::HttpFailure(HttpFailureKind kind, HttpRequest request, QString message,
                         std::optional<HttpResponse> response)
    : RecoverableError(QLatin1String("HttpFailure(") + kindName(kind) + QLatin1String("): ") + message),
      kind_(kind),
      request_(std::move(request)),
      message_(std::move(message)),
      response_(std::move(response)) {}

bool HttpFailure::isTimeout() const {
  return kind_ == HttpFailureKind::connectTimeout || kind_ == HttpFailureKind::sendTimeout ||
         kind_ == HttpFailureKind::receiveTimeout;
}

std::optional<int> HttpFailure::status() const {
  // No answer means no status, as with tooLarge(), which stores no response.
  if (!response_) return std::nullopt;
  return response_->status;
}

QString HttpFailure::kindName(HttpFailureKind kind) {
  switch (kind) {
    case HttpFailureKind::connectTimeout:
      return QStringLiteral("connectionTimeout");
    case HttpFailureKind::sendTimeout:
      return QStringLiteral("sendTimeout");
    case HttpFailureKind::receiveTimeout:
      return QStringLiteral("receiveTimeout");
    case HttpFailureKind::cancelled:
      return QStringLiteral("cancel");
    case HttpFailureKind::badResponse:
      return QStringLiteral("badResponse");
    case HttpFailureKind::connectionError:
      return QStringLiteral("connectionError");
    case HttpFailureKind::badCertificate:
      return QStringLiteral("badCertificate");
    case HttpFailureKind::tooLarge:
      return QStringLiteral("tooLarge");
    case HttpFailureKind::unknown:
      return QStringLiteral("unknown");
  }
  // Reached only by a value outside the enumerators; without a default label, compilers can warn
  // when a new kind lacks a name.
  return QStringLiteral("unknown");
}

HttpFailure HttpFailure::timeout(HttpFailureKind kind, HttpRequest request, qint64 ms) {
  QString phase;
  switch (kind) {
    case HttpFailureKind::connectTimeout:
      phase = QStringLiteral("Connecting");
      break;
    case HttpFailureKind::sendTimeout:
      phase = QStringLiteral("Sending the request");
      break;
    // Other kinds get the receiving text but keep their own kind. For sendTimeout and 5000 the
    // message reads "Sending the request took longer than 5000 ms".
    default:
      phase = QStringLiteral("Receiving the answer");
      break;
  }
  HttpFailure failure(kind, std::move(request),
                      phase + QLatin1String(" took longer than ") + QString::number(ms) + QLatin1String(" ms"));
  failure.setTimeoutMs(ms);
  return failure;
}

HttpFailure HttpFailure::cancelled(HttpRequest request, const QString& reason) {
  HttpFailure failure(HttpFailureKind::cancelled, std::move(request),
                      reason.isEmpty() ? QStringLiteral("The request was cancelled")
                                       : QLatin1String("The request was cancelled: ") + reason);
  failure.setCancelReason(reason);
  return failure;
}

HttpFailure HttpFailure::tooLarge(HttpRequest request, qint64 maxBytes) {
  return HttpFailure(HttpFailureKind::tooLarge, std::move(request),
                     QLatin1String("The answer is larger than ") + QString::number(maxBytes) + QLatin1String(" bytes"));
}

}  // namespace lk
