#pragma once

#include <QJsonObject>
#include <QString>

#include <exception>
#include <optional>

#include "core/http/recoverable_error.h"

namespace lk {

class HttpFailure;

// What generic code does about a failure: repeat at once, repeat after a growing
// pause, renew the sign-in and repeat, reload the data concerned, show it.
enum class ErrorBehavior { retry, backoff, refreshRetry, reload, surface };

// Every failed call to a NAS: a code, a message and the request id the NAS logged,
// and the HTTP status when the NAS answered at all.
class ApiException : public RecoverableError {
public:
  ApiException(QString code, QString message, QString requestId = QString(), std::optional<int> status = std::nullopt);

  // From a decoded NAS error body: error_code, message, request_id; a missing, null
  // or non-text value takes its default.
  static ApiException fromJson(const QJsonObject& json);
  // From a failed exchange of the HTTP client: 413 is always
  // VALIDATION_BODY_TOO_LARGE; a JSON error body (decoded, or bytes that are strict
  // UTF-8 JSON) is read with the friendly messages applied; everything else is
  // RUNTIME_NETWORK with the client's description of the failure.
  static ApiException fromDioError(const HttpFailure& failure);

  const QString& code() const { return code_; }
  const QString& message() const { return message_; }
  const QString& requestId() const { return requestId_; }
  // The answer's status (fromDioError); none without an answer or for errors the
  // client raises itself. Not part of equality.
  std::optional<int> status() const { return status_; }

  ErrorBehavior behavior() const;
  // The message when the code is one the upload panel shows as it stands.
  std::optional<QString> plainUploadMessage() const;
  // "ApiException(code: ..., message: ..., requestId: ...)"
  QString toString() const;

  bool operator==(const ApiException& other) const {
    return code_ == other.code_ && message_ == other.message_ && requestId_ == other.requestId_;
  }

private:
  static ApiException fromFailure(const HttpFailure& failure);
  QString code_;
  QString message_;
  QString requestId_;
  std::optional<int> status_;
};

// Codes and messages the client raises itself.
namespace api_codes {
inline constexpr const char* kUnknownError = "UNKNOWN_ERROR";
inline constexpr const char* kUnknownErrorMessage = "An unknown error occurred";
inline constexpr const char* kRuntimeNetwork = "RUNTIME_NETWORK";
inline constexpr const char* kNetworkErrorMessage = "Network error";
inline constexpr const char* kBodyTooLarge = "VALIDATION_BODY_TOO_LARGE";
inline constexpr const char* kBodyTooLargeMessage = "This is too large for this NAS";
inline constexpr const char* kNotConnected = "RUNTIME_NOT_CONNECTED";
inline constexpr const char* kNotConnectedMessage = "Not connected to this NAS";
inline constexpr const char* kHandoffInvalid = "HANDOFF_INVALID";
inline constexpr const char* kHandoffInvalidMessage = "The NAS returned no usable link for this file";
inline constexpr const char* kUploadFailed = "RUNTIME_UPLOAD_FAILED";
inline constexpr const char* kUploadKeepsFailingMessage = "The upload keeps failing; try again to resume it";
inline constexpr const char* kUploadOffsetDisagreesMessage = "The NAS and this device disagree about the upload";
inline constexpr const char* kUploadSourceChanged = "VALIDATION_UPLOAD_SOURCE_CHANGED";
inline constexpr const char* kUploadSourceChangedMessage = "The file changed while it was being uploaded";
inline constexpr const char* kUploadNeedsNasUpdate = "VALIDATION_UPLOAD_NEEDS_NAS_UPDATE";
inline constexpr const char* kUploadNeedsNasUpdateMessage = "Update this NAS to upload large files";
inline constexpr const char* kSyncEnrollNotFound = "RUNTIME_SYNC_ENROLL_NOT_FOUND";
inline constexpr const char* kSyncEnrollNotFoundMessage = "Folder was enrolled but could not be found afterwards";
inline constexpr const char* kStorageFull = "STORAGE_FULL";
inline constexpr const char* kRateLimitUploadSessions = "RATE_LIMIT_UPLOAD_SESSIONS";
}  // namespace api_codes

// A failure's text for a log line: an ApiException's toString(), another exception's
// what(), "Unknown error" for anything else.
QString failureLogText(const std::exception_ptr& failure);

}  // namespace lk
