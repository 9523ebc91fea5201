/*
 * Turns failed HTTP exchanges into one exception type with a code, a message and a request id, and
 * maps codes to the way a caller should react. A failure's body is decoded as far as possible: a
 * JSON object supplies the code and text, anything else becomes a network error. Two codes get a
 * friendlier message on the way. The reaction is derived from the code alone, so the code must
 * survive each rewrite of the message.
 */
#include "core/api/api_exception.h"

#include <QStringDecoder>

#include <array>

#include "core/http/http_failure.h"
#include "core/utils/json/json_read.h"

namespace lk {

namespace {

// A field that is missing or not text gives the fallback, so a malformed body still yields a
// complete exception.
QString textOr(const QJsonObject& json, const char* key, const char* fallback) {
  return json_read::asText(json.value(QLatin1String(key))).value_or(QString::fromLatin1(fallback));
}

QString requestIdOf(const QJsonValue& body) {
  return body.isObject() ? textOr(body.toObject(), "request_id", "") : QString();
}

// The error body of a failed exchange, with the friendly messages applied.
ApiException fromErrorBody(const QJsonObject& body) {
  ApiException error = ApiException::fromJson(body);
  // Only the message is replaced. Code and request id are carried over, so behavior() and
  // plainUploadMessage() still recognise the error.
  if (error.code() == QLatin1String(api_codes::kStorageFull))
    return ApiException(error.code(), QStringLiteral("This NAS is full"), error.requestId());
  if (error.code() == QLatin1String(api_codes::kRateLimitUploadSessions))
    return ApiException(error.code(),
                        QStringLiteral("Too many uploads are in progress on this NAS; try again when one finishes"),
                        error.requestId());
  return error;
}

// Bytes that are strict UTF-8 holding a JSON object.
std::optional<QJsonObject> objectFromBytes(const QByteArray& bytes) {
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  // The bytes are decoded as text is built, so hasError() tells something only after this line.
  const QString text = decoder(bytes);
  if (decoder.hasError()) return std::nullopt;
  return json_read::parseObject(text.toUtf8());
}

bool startsWith(const QString& code, const char* prefix) { return code.startsWith(QLatin1String(prefix)); }

}  // namespace

// The base text is composed before the members move the strings away. The status is not part of
// that text.
ApiException::ApiException(QString code, QString message, QString requestId, std::optional<int> status)
    : RecoverableError(QLatin1String("ApiException(code: ") + code + QLatin1String(", message: ") + message +
                       QLatin1String(", requestId: ") + requestId + u')'),
      code_(std::move(code)),
      message_(std::move(message)),
      requestId_(std::move(requestId)),
      status_(status) {}

ApiException ApiException::fromJson(const QJsonObject& json) {
  return ApiException(textOr(json, "error_code", api_codes::kUnknownError),
                      textOr(json, "message", api_codes::kUnknownErrorMessage), textOr(json, "request_id", ""));
}

ApiException ApiException::fromDioError(const HttpFailure& failure) {
  ApiException error = fromFailure(failure);
  // fromFailure has several exits and none sets the status, so it is filled in here for all of
  // them.
  error.status_ = failure.status();
  return error;
}

ApiException ApiException::fromFailure(const HttpFailure& failure) {
  const auto& response = failure.response();
  if (response) {
    // A JSON content type was decoded by the client; decode it here too in case the
    // request asked for plain bytes.
    QJsonValue decoded = response->json;
    if (decoded.isUndefined() && response->hasJsonContentType()) {
      if (const auto object = json_read::parseObject(response->body)) decoded = *object;
    }
    // Tested before the body is used, so a 413 has a fixed code and message whatever the body
    // says; only its request id is kept.
    if (response->status == 413)
      return ApiException(QLatin1String(api_codes::kBodyTooLarge), QLatin1String(api_codes::kBodyTooLargeMessage),
                          requestIdOf(decoded));
    if (decoded.isObject()) return fromErrorBody(decoded.toObject());
    // A body labelled neither JSON nor text is still tried as JSON, which covers errors sent under
    // a binary type. A plain text or HTML page is skipped and ends as a network error.
    if (!response->hasJsonContentType() && !response->hasTextContentType()) {
      if (const auto object = objectFromBytes(response->body)) return fromErrorBody(*object);
    }
  }
  // Reached without a response or without a usable error object.
  const QString message =
      failure.message().isEmpty() ? QString::fromLatin1(api_codes::kNetworkErrorMessage) : failure.message();
  return ApiException(QLatin1String(api_codes::kRuntimeNetwork), message);
}

// The first match wins, so exact codes must stand before a prefix that covers them. A code that
// matches nothing is surfaced.
ErrorBehavior ApiException::behavior() const {
  const QString& c = code_;
  if (startsWith(c, "AUTH_")) return ErrorBehavior::refreshRetry;
  if (startsWith(c, "CONFLICT")) return ErrorBehavior::reload;
  if (startsWith(c, "RATE_LIMIT") || startsWith(c, "NETWORK_") || startsWith(c, "UNAVAILABLE") ||
      c == QLatin1String(api_codes::kUnknownError))
    return ErrorBehavior::backoff;
  // Has to come before the GONE_ prefix: GONE_DRIVE gives retry, any other GONE_ code gives
  // surface.
  if (c == QLatin1String("GONE_DRIVE")) return ErrorBehavior::retry;
  if (startsWith(c, "PERMISSION_") || startsWith(c, "NOT_FOUND") || startsWith(c, "VALIDATION_") ||
      startsWith(c, "GONE_"))
    return ErrorBehavior::surface;
  if (startsWith(c, "STORAGE_") || startsWith(c, "RUNTIME_")) return ErrorBehavior::retry;
  return ErrorBehavior::surface;
}

// Compares whole codes, not prefixes. Nullopt tells the caller that the message is not one of
// those to show as it stands.
std::optional<QString> ApiException::plainUploadMessage() const {
  static const std::array<const char*, 6> plainCodes = {
      api_codes::kStorageFull,          api_codes::kRateLimitUploadSessions, api_codes::kBodyTooLarge,
      api_codes::kUploadNeedsNasUpdate, api_codes::kUploadSourceChanged,     api_codes::kUploadFailed,
  };
  for (const char* plain : plainCodes)
    if (code_ == QLatin1String(plain)) return message_;
  return std::nullopt;
}

QString ApiException::toString() const { return QString::fromUtf8(what()); }

// failure must not be null, since rethrowing a null pointer is undefined. The rethrow is what
// gives access to the exception's type and text.
QString failureLogText(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const ApiException& e) {
    return e.toString();
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
    return QStringLiteral("Unknown error");
  }
}

}  // namespace lk
