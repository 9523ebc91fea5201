#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QJsonValue>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

#include "core/http/cancel_token.h"
#include "core/http/http_headers.h"

namespace lk {

struct HttpResponse;

// Extra-option keys that interceptors read.
// true: the request carries no credentials (no Authorization, no request id, no renewal).
inline constexpr const char* kNoAuthOption = "no-auth";
// Connect limit of this one request, in milliseconds (qint64).
inline constexpr const char* kConnectTimeoutOption = "lk.connectTimeout";

// The bound of a buffered answer when neither the client nor the request sets one.
inline constexpr qint64 kDefaultMaxBodyBytes = 64 * 1024 * 1024;

// How a response body is handed over.
enum class ResponseType {
  json,    // bytes kept; decoded into HttpResponse::json when the content type is JSON
  bytes,   // bytes kept as they are
  plain,   // bytes kept as they are (callers read text())
  stream,  // success bodies go to HttpRequest::onData piece by piece, never buffered
};

// A request body: none, JSON, bytes or a stream read while sending.
struct HttpBody {
  enum class Kind { none, json, bytes, stream };

  static HttpBody fromJson(QJsonValue value);
  static HttpBody fromBytes(QByteArray bytes, QByteArray contentType = "application/octet-stream");
  // The device must be open for reading and hold size bytes from its current
  // position. A random-access device is rewound for a request the chain repeats
  // (Qt itself never sends a body twice).
  static HttpBody fromStream(std::shared_ptr<QIODevice> device, qint64 size,
                             QByteArray contentType = "application/octet-stream");

  Kind kind = Kind::none;
  QJsonValue json;
  QByteArray bytes;
  std::shared_ptr<QIODevice> stream;
  qint64 streamSize = -1;
  QByteArray contentType;

  bool isEmpty() const { return kind == Kind::none; }
  // Wire bytes of a JSON or bytes body.
  QByteArray encoded() const;
};

using ProgressCallback = std::function<void(qint64 done, qint64 total)>;

// Back-pressure of a stream answer (HttpRequest::streamFlow): the exchange hands
// onData no more than room() bytes and leaves the rest in the client's bounded read
// buffer, so the network is read only as fast as the listener takes the pieces.
class StreamFlow {
public:
  virtual ~StreamFlow() = default;
  // What onData may get now; 0 holds the answer.
  virtual qint64 room() const = 0;
  // Installed by the exchange (none when it ends): the listener calls it once it has
  // room again.
  virtual void setResume(std::function<void()> resume) = 0;
};

// The read buffer of a stream answer under flow control.
inline constexpr qint64 kStreamReadBufferBytes = 256 * 1024;

// One request as interceptors see and change it. Limits are milliseconds; 0 means
// no limit; none means the client's setting.
struct HttpRequest {
  QByteArray method = "GET";
  // Relative to the base URL (a leading '/' is optional; the base URL's own path is
  // kept), or an absolute http(s) URL.
  QString path;
  // Empty: the client's base URL (filled in when the request enters the client).
  QUrl baseUrl;
  // Appended to the URL, each name and value percent-encoded.
  QList<QPair<QString, QString>> query;
  HttpHeaders headers;
  HttpBody body;
  QVariantMap extra;

  std::optional<qint64> connectTimeoutMs;
  std::optional<qint64> receiveTimeoutMs;
  std::optional<qint64> sendTimeoutMs;
  // The whole exchange, from its start to the last byte of the answer, whatever its
  // phases do; progress does not reset it. It fails as a send time-out of its length.
  std::optional<qint64> totalTimeoutMs;
  // A buffered answer (json, bytes, plain; any status) longer than this fails the
  // request as its bytes arrive, and at once when its Content-Length says so. None
  // means the client's setting. Accepted stream bodies go to onData and are bounded
  // by their reader.
  std::optional<qint64> maxBodyBytes;
  // Which statuses are a success; empty: the client's rule (200 to 299 by default).
  std::function<bool(int status)> validateStatus;
  ResponseType responseType = ResponseType::json;
  CancelToken cancelToken;

  ProgressCallback onSendProgress;
  ProgressCallback onReceiveProgress;
  // Stream responses: called once the head of an accepted answer arrived, then with
  // each piece of the body. A listener that throws aborts the request.
  std::function<void(const HttpResponse& head)> onResponseHead;
  std::function<void(const QByteArray& piece)> onData;
  // Stream responses: none reads everything at each arrival and pushes it to onData.
  std::shared_ptr<StreamFlow> streamFlow;

  static HttpRequest get(QString path);
  static HttpRequest post(QString path, HttpBody body = {});
  static HttpRequest put(QString path, HttpBody body = {});
  static HttpRequest patch(QString path, HttpBody body = {});
  static HttpRequest deleteRequest(QString path, HttpBody body = {});

  // The full URL: base URL joined with path, plus the query.
  QUrl url() const;
  bool noAuth() const;
  std::optional<qint64> connectTimeoutOption() const;
};

// Joins a relative path to a base URL, keeping the base URL's own path
// ("http://h:1/tok" + "/api/v1/x" -> "http://h:1/tok/api/v1/x"). An absolute URL is
// returned as it is.
QUrl joinUrl(const QUrl& base, const QString& path);

// One path segment made of outside text (an id, a key): percent-encoded so that "/",
// "?", "#" and "%" stay inside it; ordinary ids go as they are.
QString pathSegment(const QString& text);
// Whether the text can be one path segment at all: "", "." and ".." cannot (QUrl
// decodes "%2E", so they are steps whatever their encoding).
bool isPathSegment(const QString& text);

// scheme://host:port of an http(s) URL with a host (default ports filled in); empty
// otherwise.
QString originOf(const QUrl& url);

// Whether both URLs have the same http(s) origin: scheme, host and port, a scheme's
// default port counting as written out. A URL without an origin shares none. The one
// rule for where a credential may go: redirects, bearer tokens, the offline guard.
bool sameOrigin(const QUrl& a, const QUrl& b);

// Sets "Authorization: Bearer <token>" when the request goes to the origin of home
// (the base URL the token belongs to) and answers true; a request to any other origin
// is left as it is.
bool setBearerToken(HttpRequest& request, const QUrl& home, const QString& token);

}  // namespace lk
