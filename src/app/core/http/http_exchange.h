#pragma once

#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QUrl>

#include <algorithm>
#include <memory>
#include <optional>
#include <variant>

#include "core/http/http_failure.h"
#include "core/http/http_request.h"
#include "core/http/http_response.h"
#include "core/utils/pending.h"
#include "core/utils/timer_source.h"

class QNetworkAccessManager;
class QNetworkReply;

namespace lk {

class HttpClient;

// A request on the wire, whichever way it goes out; HttpClient::close ends them all.
class RunningExchange {
public:
  virtual ~RunningExchange() = default;
  virtual void start() = 0;
  // Fails the request as cancelled (a no-op once it has ended).
  virtual void cancel(const QString& reason) = 0;
  // Settled when the exchange ends; its waiter resumes from the event loop, or at
  // once through resumeNow() (it may destroy the exchange).
  const std::shared_ptr<Pending<>>& ended() const { return ended_; }
  // The outcome once finished: the accepted response, or throws the failure.
  HttpResponse takeResult();

protected:
  std::optional<HttpResponse> response_;
  std::optional<HttpFailure> failure_;
  bool done_ = false;
  std::shared_ptr<Pending<>> ended_ = Pending<>::create();
};

// Why a request cannot start at all: it is cancelled already, or its URL is no usable
// http(s) one.
std::optional<HttpFailure> refusalBeforeStart(const HttpRequest& request);

// A whole answer judged by the request's rules: its JSON decoded when asked for or
// refused, a failure for a status the request does not accept or for an accepted
// body that is not the JSON it claims to be.
std::variant<HttpResponse, HttpFailure> judgeAnswer(const HttpClient& client, const HttpRequest& request,
                                                    HttpResponse response);

// One request on the wire: drives a QNetworkReply, runs the connect, send, receive
// and total limits on the TimerSource, follows the cancel token, checks redirects,
// streams accepted bodies to the request's listener, and ends with a response or an
// HttpFailure. Internal to HttpClient::dispatch.
class HttpExchange final : public QObject, public RunningExchange {
public:
  HttpExchange(QNetworkAccessManager& nam, const HttpClient& client, const QSslConfiguration& ssl, HttpRequest request);
  ~HttpExchange() override;

  void start() override;
  void cancel(const QString& reason) override;

private:
  bool hasBody() const { return !request_.body.isEmpty(); }
  bool buffered() const { return request_.responseType != ResponseType::stream; }
  qint64 maxBody() const { return std::max<qint64>(0, request_.maxBodyBytes.value_or(kDefaultMaxBodyBytes)); }
  qint64 limit(const std::optional<qint64>& ms) const { return ms.value_or(0); }

  void onSocketConnecting();
  void endConnectPhase();
  void onMetaData();
  void onRequestSent();
  void onUploadProgress(qint64 sent, qint64 total);
  void onDownloadProgress(qint64 received, qint64 total);
  void onReadyRead();
  // Hands what the flow has room for to the listener (stream answers under flow control).
  void pump();
  void armReceiveTimer();
  void onRedirected(const QUrl& target);
  void onFinished();

  bool readHead();
  HttpResponse headResponse() const;
  HttpFailure listenerFailure() const;
  void abortWith(HttpFailure failure);
  void finishWith(HttpResponse response);
  void fail(HttpFailure failure);
  void complete();

  const HttpClient& client_;
  HttpRequest request_;
  QPointer<QNetworkReply> reply_;
  QUrl currentUrl_;
  QSslConfiguration ssl_;
  QNetworkAccessManager& nam_;

  Timer connectTimer_;
  Timer sendTimer_;
  Timer receiveTimer_;
  Timer totalTimer_;
  bool connecting_ = false;
  bool sent_ = false;
  CancelToken::ListenerId cancelListener_ = 0;

  // The body of a buffered answer so far, read as it arrives so that its bound holds.
  QByteArray body_;
  // Head of a stream answer, once read.
  bool headRead_ = false;
  bool streaming_ = false;
  // The listener has no room: the body waits in the reply's bounded buffer.
  bool paused_ = false;
  QByteArray errorBody_;
  QString sslErrors_;

  // Set before we abort the reply ourselves: why.
  std::optional<HttpFailure> abortFailure_;
  // A redirect we refused: the 3xx answer stands.
  std::optional<HttpResponse> refusedRedirect_;
};

}  // namespace lk
