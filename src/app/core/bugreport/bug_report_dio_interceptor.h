#pragma once

#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <memory>
#include <optional>

#include "core/bugreport/breadcrumb_trail.h"
#include "core/utils/timer_source.h"

namespace lk {

// What the HTTP client tells the interceptor about one request.
struct HttpCrumbRequest {
  QString method;
  QUrl url;      // the resolved request URL
  QUrl baseUrl;  // the client's base URL (a P2P session's carries its path token)
};

// The HTTP client's side of the network crumbs (area "net"): the client calls these
// from its interceptor chain and passes request, response and error on unchanged.
// A crumb reads "GET /api/v1/files -> 200, 35ms": method, path (no scheme, host,
// port or query), status or the client's error kind, and the time since onRequest.
class BugReportDioInterceptor {
public:
  static constexpr char kStopwatchKey[] = "larkspen_bugreport.stopwatch";

  BugReportDioInterceptor(std::shared_ptr<BreadcrumbTrail> trail, std::shared_ptr<TimerSource> timers)
      : trail_(std::move(trail)), timers_(std::move(timers)) {}

  // Starts the request's stopwatch in its per-request extra data.
  void onRequest(QVariantMap& extra) const;
  // status: the HTTP status, none when the response has none ("?").
  void onResponse(const HttpCrumbRequest& request, const QVariantMap& extra, std::optional<int> status) const;
  // status: the error's response status when there is one; otherwise errorKind, the
  // client's name for the failure (a time-out, a cancellation, a connection error...).
  void onError(const HttpCrumbRequest& request, const QVariantMap& extra, std::optional<int> status,
               const QString& errorKind) const;

  // The path as recorded: behind a loopback base URL with a path of its own (a P2P
  // session), that leading part becomes "<redacted>".
  static QString recordedPath(const QUrl& url, const QUrl& baseUrl);

private:
  void record(const HttpCrumbRequest& request, const QVariantMap& extra, const QString& status) const;

  std::shared_ptr<BreadcrumbTrail> trail_;
  std::shared_ptr<TimerSource> timers_;
};

}  // namespace lk
