#pragma once

#include <QNetworkReply>
#include <QString>

#include <exception>
#include <optional>

#include "core/http/http_request.h"
#include "core/http/http_response.h"
#include "core/http/recoverable_error.h"

namespace lk {

enum class HttpFailureKind {
  connectTimeout,
  sendTimeout,
  receiveTimeout,
  cancelled,
  badResponse,      // an answer arrived whose status the request does not accept
  connectionError,  // no (complete) answer: refused, reset, host not found...
  badCertificate,
  tooLarge,  // the answer's body passed the request's maxBodyBytes
  unknown,
};

// A failed HTTP exchange: what was sent, the answer if one arrived, and a text that
// describes the failure. Thrown by HttpClient::fetch.
class HttpFailure : public RecoverableError {
public:
  HttpFailure(HttpFailureKind kind, HttpRequest request, QString message,
              std::optional<HttpResponse> response = std::nullopt);

  HttpFailureKind kind() const { return kind_; }
  // A connect, send or receive limit, or the whole request's, passed.
  bool isTimeout() const;
  const HttpRequest& request() const { return request_; }
  HttpRequest& request() { return request_; }
  const std::optional<HttpResponse>& response() const { return response_; }
  // A stream reader keeps its failure, and the stream's back-pressure hook keeps the
  // reader: the failure must not hold that hook too.
  void forgetStreamFlow() {
    request_.streamFlow.reset();
    if (response_) response_->request.streamFlow.reset();
  }
  const QString& message() const { return message_; }
  std::optional<int> status() const;

  // Qt's error code for connection errors and certificates; NoError otherwise.
  QNetworkReply::NetworkError networkError() const { return networkError_; }
  void setNetworkError(QNetworkReply::NetworkError error) { networkError_ = error; }
  // The limit that passed, for time-outs (ms).
  qint64 timeoutMs() const { return timeoutMs_; }
  void setTimeoutMs(qint64 ms) { timeoutMs_ = ms; }
  // The reason given to the cancel token, for cancellations.
  const QString& cancelReason() const { return cancelReason_; }
  void setCancelReason(const QString& reason) { cancelReason_ = reason; }
  // What an interceptor or listener threw, for unknown failures.
  std::exception_ptr cause() const { return cause_; }
  void setCause(std::exception_ptr cause) { cause_ = std::move(cause); }

  // A short name of the kind ("connectionTimeout", "badResponse", ...) for logs.
  static QString kindName(HttpFailureKind kind);

  // The failure a request gets when a limit passed ("... took longer than N ms").
  static HttpFailure timeout(HttpFailureKind kind, HttpRequest request, qint64 ms);
  static HttpFailure cancelled(HttpRequest request, const QString& reason);
  // The answer passed maxBodyBytes ("The answer is larger than N bytes"). It carries
  // no response: what arrived is not the server's whole answer.
  static HttpFailure tooLarge(HttpRequest request, qint64 maxBytes);

private:
  HttpFailureKind kind_;
  HttpRequest request_;
  QString message_;
  std::optional<HttpResponse> response_;
  QNetworkReply::NetworkError networkError_ = QNetworkReply::NoError;
  qint64 timeoutMs_ = 0;
  QString cancelReason_;
  std::exception_ptr cause_;
};

}  // namespace lk
