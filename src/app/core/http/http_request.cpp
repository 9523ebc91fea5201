/*
 * Builds a request's body, URL and bearer header, and compares the origins of URLs. The kind set
 * by a body's maker decides which of its fields encoded() reads. Both url() and setBearerToken()
 * go through joinUrl(), so the origin checked for the token is the one the request is sent to,
 * provided its base URL and path do not change in between.
 */
#include "core/http/http_request.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace lk {

HttpBody HttpBody::fromJson(QJsonValue value) {
  HttpBody body;
  body.kind = Kind::json;
  body.json = std::move(value);
  body.contentType = "application/json";
  return body;
}

HttpBody HttpBody::fromBytes(QByteArray bytes, QByteArray contentType) {
  HttpBody body;
  body.kind = Kind::bytes;
  body.bytes = std::move(bytes);
  body.contentType = std::move(contentType);
  return body;
}

HttpBody HttpBody::fromStream(std::shared_ptr<QIODevice> device, qint64 size, QByteArray contentType) {
  HttpBody body;
  body.kind = Kind::stream;
  body.stream = std::move(device);
  body.streamSize = size;
  body.contentType = std::move(contentType);
  return body;
}

QByteArray HttpBody::encoded() const {
  switch (kind) {
    case Kind::json:
      // QJsonDocument takes only an object or an array at the top level, hence the separate way
      // for scalars.
      if (json.isObject()) return QJsonDocument(json.toObject()).toJson(QJsonDocument::Compact);
      if (json.isArray()) return QJsonDocument(json.toArray()).toJson(QJsonDocument::Compact);
      {
        // A bare scalar: write it inside a list and take the list's brackets off.
        const QByteArray wrapped = QJsonDocument(QJsonArray{json}).toJson(QJsonDocument::Compact);
        // For the number 12 the list is written as [12], and dropping the first and last byte
        // leaves 12.
        return wrapped.mid(1, wrapped.size() - 2);
      }
    case Kind::bytes:
      return bytes;
    case Kind::none:
    // The device is not read here: a stream gives the same empty bytes as no body, so callers have
    // to look at kind.
    case Kind::stream:
      break;
  }
  return {};
}

namespace {
HttpRequest make(const char* method, QString path, HttpBody body) {
  HttpRequest request;
  request.method = method;
  request.path = std::move(path);
  request.body = std::move(body);
  return request;
}

bool isAbsoluteHttpUrl(const QString& path) {
  return path.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) ||
         path.startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
}
}  // namespace

HttpRequest HttpRequest::get(QString path) { return make("GET", std::move(path), {}); }
HttpRequest HttpRequest::post(QString path, HttpBody body) { return make("POST", std::move(path), std::move(body)); }
HttpRequest HttpRequest::put(QString path, HttpBody body) { return make("PUT", std::move(path), std::move(body)); }
HttpRequest HttpRequest::patch(QString path, HttpBody body) { return make("PATCH", std::move(path), std::move(body)); }
HttpRequest HttpRequest::deleteRequest(QString path, HttpBody body) {
  return make("DELETE", std::move(path), std::move(body));
}

QUrl HttpRequest::url() const {
  QUrl url = joinUrl(baseUrl, path);
  if (query.isEmpty()) return url;
  // A query already in the base or path stays in front. Path "a?x=1" with the pair y, "b&c" gives
  // x=1&y=b%26c; encoding each part by itself keeps its "&" from splitting the pair.
  QByteArray encoded = url.query(QUrl::FullyEncoded).toUtf8();
  for (const auto& [name, value] : query) {
    if (!encoded.isEmpty()) encoded.append('&');
    encoded.append(QUrl::toPercentEncoding(name)).append('=').append(QUrl::toPercentEncoding(value));
  }
  url.setQuery(QString::fromLatin1(encoded), QUrl::StrictMode);
  return url;
}

bool HttpRequest::noAuth() const { return extra.value(QLatin1String(kNoAuthOption)).toBool(); }

std::optional<qint64> HttpRequest::connectTimeoutOption() const {
  const QVariant value = extra.value(QLatin1String(kConnectTimeoutOption));
  bool ok = false;
  const qint64 ms = value.toLongLong(&ok);
  // A missing, non-numeric or negative option counts as not set, while an explicit 0 is returned
  // as 0.
  if (!value.isValid() || !ok || ms < 0) return std::nullopt;
  return ms;
}

// An absolute http or https path replaces the base entirely. Otherwise base path "/api/" and
// "/v1/items?x=1" give "/api/v1/items" with query x=1; the slashes are trimmed on both sides so
// that exactly one joins them. A path without "?" keeps the base's query.
QUrl joinUrl(const QUrl& base, const QString& path) {
  if (isAbsoluteHttpUrl(path)) return QUrl(path);
  const qsizetype q = path.indexOf(u'?');
  QString relPath = q < 0 ? path : path.left(q);
  while (relPath.startsWith(u'/')) relPath.remove(0, 1);

  QUrl url = base;
  if (!relPath.isEmpty()) {
    QString basePath = base.path(QUrl::FullyEncoded);
    while (basePath.endsWith(u'/')) basePath.chop(1);
    // Both parts may hold percent escapes already; the default decoded mode would encode their "%"
    // a second time.
    url.setPath(basePath + u'/' + relPath, QUrl::TolerantMode);
  }
  if (q >= 0) url.setQuery(path.mid(q + 1), QUrl::TolerantMode);
  return url;
}

QString pathSegment(const QString& text) {
  // The slash is escaped by default and the dot on request, so "a/b.c" becomes "a%2Fb%2Ec" and
  // remains one segment.
  return QString::fromLatin1(QUrl::toPercentEncoding(text, QByteArray(), QByteArray(".")));
}

bool isPathSegment(const QString& text) {
  return !text.isEmpty() && text != QLatin1String(".") && text != QLatin1String("..");
}

QString originOf(const QUrl& url) {
  const QString scheme = url.scheme().toLower();
  if ((scheme != QLatin1String("http") && scheme != QLatin1String("https")) || url.host().isEmpty()) return {};
  // Filling in the default port makes an https URL without a port equal to one that spells out
  // 443.
  const int port = url.port(scheme == QLatin1String("https") ? 443 : 80);
  QString host = url.host(QUrl::FullyEncoded).toLower();
  // A colon in the host means an IPv6 literal; the brackets keep its colons apart from the port's.
  if (host.contains(u':')) host = u'[' + host + u']';
  return scheme + QLatin1String("://") + host + u':' + QString::number(port);
}

bool sameOrigin(const QUrl& a, const QUrl& b) {
  const QString origin = originOf(a);
  // Without the empty check, two URLs that have no http origin would count as the same one.
  return !origin.isEmpty() && origin == originOf(b);
}

bool setBearerToken(HttpRequest& request, const QUrl& home, const QString& token) {
  // An empty base URL is the client's, filled in when the request enters it.
  if (!sameOrigin(joinUrl(request.baseUrl.isEmpty() ? home : request.baseUrl, request.path), home)) return false;
  // Reached only for home's own origin; set() replaces an earlier Authorization field. On a false
  // return the headers are untouched.
  request.headers.set("Authorization", "Bearer " + token.toUtf8());
  return true;
}

}  // namespace lk
