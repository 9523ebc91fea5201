/*
 * Records one network crumb per finished request with its method, path, outcome and duration.
 * onRequest leaves the start time in the request's own map, and onResponse or onError passes that
 * map to record, so the interceptor keeps no state per request. Session tokens in loopback paths
 * are replaced before the message is built.
 */
#include "core/bugreport/bug_report_dio_interceptor.h"

#include <QRegularExpression>

namespace lk {

namespace {

bool isLoopbackHost(const QString& host) {
  const QString h = host.toLower();
  return h == QLatin1String("localhost") || h == QLatin1String("::1") || h.startsWith(QLatin1String("127.")) ||
         h.startsWith(QLatin1String("::ffff:127."));
}

// The search starts at 1 to skip the leading slash: "/abc/api" becomes "/<redacted>/api", and
// "/abc" becomes "/<redacted>".
QString redactFirstSegment(const QString& path) {
  const qsizetype next = path.indexOf(u'/', 1);
  return QStringLiteral("/<redacted>") + (next < 0 ? QString() : path.mid(next));
}

}  // namespace

QString BugReportDioInterceptor::recordedPath(const QUrl& url, const QUrl& baseUrl) {
  QString path = url.path(QUrl::FullyEncoded);
  if (path.isEmpty()) path = QStringLiteral("/");
  if (baseUrl.isValid() && !baseUrl.host().isEmpty()) {
    if (!isLoopbackHost(baseUrl.host())) return path;
    QString basePath = baseUrl.path(QUrl::FullyEncoded);
    while (basePath.endsWith(u'/')) basePath.chop(1);
    if (basePath.isEmpty()) return path;  // a NAS on this computer
    // The base must end at a segment border. With base "/short", the path "/shorter/api" does not
    // match and is handled below, instead of turning into "/<redacted>er/api".
    if (path.startsWith(basePath) && (path.size() == basePath.size() || path[basePath.size()] == u'/')) {
      return QStringLiteral("/<redacted>") + path.mid(basePath.size());
    }
    // Off the session's base: still never write what could be its token.
    return redactFirstSegment(path);
  }
  // No base known: a loopback request whose first segment looks like a session token.
  if (isLoopbackHost(url.host())) {
    // Short segments such as "api" in "/api/v1" stay readable; any first segment of 16 or more of
    // these characters is hidden, token or not.
    static const QRegularExpression token(QStringLiteral("^/[A-Za-z0-9_-]{16,}(?:/|$)"));
    if (token.match(path).hasMatch()) return redactFirstSegment(path);
  }
  return path;
}

// Stamping the same map again replaces the earlier start, so the duration counts from the latest
// call.
void BugReportDioInterceptor::onRequest(QVariantMap& extra) const {
  extra.insert(QLatin1String(kStopwatchKey), timers_->monotonicMs());
}

void BugReportDioInterceptor::onResponse(const HttpCrumbRequest& request, const QVariantMap& extra,
                                         std::optional<int> status) const {
  record(request, extra, status ? QString::number(*status) : QStringLiteral("?"));
}

void BugReportDioInterceptor::onError(const HttpCrumbRequest& request, const QVariantMap& extra,
                                      std::optional<int> status, const QString& errorKind) const {
  record(request, extra, status ? QString::number(*status) : errorKind);
}

void BugReportDioInterceptor::record(const HttpCrumbRequest& request, const QVariantMap& extra,
                                     const QString& status) const {
  QString message =
      request.method + u' ' + recordedPath(request.url, request.baseUrl) + QStringLiteral(" -> ") + status;
  const QVariant started = extra.value(QLatin1String(kStopwatchKey));
  bool ok = false;
  const qint64 startMs = started.toLongLong(&ok);
  // Without a usable stamp the duration is left out rather than shown as 0ms.
  if (started.isValid() && ok) {
    message += QStringLiteral(", ") + QString::number(timers_->monotonicMs() - startMs) + QStringLiteral("ms");
  }
  trail_->add(Breadcrumb(BreadcrumbKind::network, QStringLiteral("net"), message));
}

}  // namespace lk
