/*
 * Exercises the breadcrumb trail and the three sources that feed it: lifecycle changes, navigation
 * and HTTP requests. Each source test drives its subject by hand and then reads the result from
 * the trail's snapshot, so masking in Breadcrumb and shortening in the trail are part of what is
 * compared. Time in the HTTP tests comes from a virtual timer source, which makes the recorded
 * durations exact.
 */
#include <QObject>

#include <gtest/gtest.h>

#include "core/bugreport/breadcrumb_trail.h"
#include "core/bugreport/bug_report_dio_interceptor.h"
#include "core/bugreport/bug_report_navigator_observer.h"
#include "core/bugreport/fake_application.h"
#include "core/bugreport/lifecycle_breadcrumbs.h"
#include "support/virtual_timer_source.h"

namespace lk {
namespace {

// Flattens each crumb to "area message", oldest first, so that one list comparison checks content,
// order and count. The kind is not included and is asserted separately where it matters.
QStringList messages(const BreadcrumbTrail& trail) {
  QStringList out;
  for (const Breadcrumb& crumb : trail.snapshot()) out << crumb.area() + u' ' + crumb.message();
  return out;
}

// With 101 crumbs added to a trail of 100, only "1" is dropped, so the oldest one left is "2".
TEST(BreadcrumbTrail, KeepsTheLast100) {
  BreadcrumbTrail trail;
  for (int i = 1; i <= 101; ++i)
    trail.add(Breadcrumb(BreadcrumbKind::explicit_, QStringLiteral("x"), QString::number(i)));
  const QList<Breadcrumb> crumbs = trail.snapshot();
  ASSERT_EQ(crumbs.size(), 100);
  EXPECT_EQ(crumbs.first().message(), QStringLiteral("2"));
}

TEST(BreadcrumbTrail, ShortensMessages) {
  const QChar high(0xD83D), low(0xDE00);
  // Each size is the expected length after the cut. In the second row the first 500 units end in
  // the high half of the pair, which is then removed, leaving 499. The third row is only 10 units
  // long and is not cut, yet its dangling high half is dropped as well, leaving the 9 units of
  // "ends open".
  const std::vector<std::pair<QString, qsizetype>> cases = {
      {QString(700, u'a'), 500},
      {QString(499, u'a') + high + low + QStringLiteral("tail"), 499},  // unit 500 opens a pair
      {QStringLiteral("ends open") + high, 9},
      {QString(), 0},
  };
  for (const auto& [text, size] : cases) EXPECT_EQ(BreadcrumbTrail::truncate(text).size(), size);

  BreadcrumbTrail trail;
  // Cutting a masked value leaves a fragment that is masked again.
  trail.add(
      Breadcrumb(BreadcrumbKind::navigation, QStringLiteral("nav"), QString(490, u'x') + QStringLiteral(" token=abc")));
  // The constructor has already turned the value into "[REDACTED]", so the cut at 500 keeps 490
  // x's and the 10 units " token=[RE". Rebuilding the crumb masks that fragment again, which
  // restores the full marker.
  EXPECT_TRUE(trail.snapshot().first().message().endsWith(QStringLiteral(" token=[REDACTED]")));
  // A shortened message makes the trail build a new crumb. The fixed timestamp shows that the
  // original time is handed on; without it the constructor would fill in the current time.
  const QDateTime ts = QDateTime::fromMSecsSinceEpoch(1000);
  trail.add(Breadcrumb(BreadcrumbKind::network, QStringLiteral("net"), QString(600, u'y'), ts));
  EXPECT_EQ(trail.snapshot().last().ts(), ts);
  EXPECT_EQ(trail.snapshot().last().kind(), BreadcrumbKind::network);
}

// Suspended is recorded as "paused" and Active as "resumed", while Inactive and Hidden leave no
// crumb. The listener count guards the double attach: a second connection would record every
// change twice.
TEST(LifecycleBreadcrumbs, RecordsResumedAndPausedOnlyAndAttachesOnce) {
  auto trail = std::make_shared<BreadcrumbTrail>();
  test::FakeApplication app;
  LifecycleBreadcrumbs lifecycle(trail, &app);
  lifecycle.attach();
  lifecycle.attach();
  EXPECT_EQ(app.listeners(), 1);
  emit app.applicationStateChanged(Qt::ApplicationSuspended);
  emit app.applicationStateChanged(Qt::ApplicationInactive);
  emit app.applicationStateChanged(Qt::ApplicationHidden);
  emit app.applicationStateChanged(Qt::ApplicationActive);
  EXPECT_EQ(messages(*trail), (QStringList{QStringLiteral("app paused"), QStringLiteral("app resumed")}));
  EXPECT_EQ(trail->snapshot().first().kind(), BreadcrumbKind::lifecycle);

  lifecycle.detach();
  lifecycle.detach();
  EXPECT_EQ(app.listeners(), 0);
  emit app.applicationStateChanged(Qt::ApplicationSuspended);
  // Still the two crumbs from before, since the Suspended signal sent after detach must not reach
  // the trail.
  EXPECT_EQ(trail->snapshot().size(), 2);

  // The plain test application has no state signal: nothing to attach to.
  LifecycleBreadcrumbs onCore(trail);
  onCore.attach();
  EXPECT_FALSE(onCore.attached());
}

// A route without a name becomes "<unnamed>", and the part after "/s/" must not show up in the
// trail.
TEST(BugReportNavigatorObserver, NamesRoutes) {
  auto trail = std::make_shared<BreadcrumbTrail>();
  BugReportNavigatorObserver observer(trail);
  observer.didPush(QStringLiteral("/files"));
  observer.didPop(std::nullopt);
  observer.didReplace(QStringLiteral("/s/sharetoken"));
  EXPECT_EQ(messages(*trail), (QStringList{QStringLiteral("nav push /files"), QStringLiteral("nav pop <unnamed>"),
                                           QStringLiteral("nav replace /s/<redacted>")}));
}

// The interceptor shares the trail and the timers with the test body. Members are initialized in
// declaration order, so both must stay declared above the interceptor that receives them.
class InterceptorTest : public ::testing::Test {
protected:
  std::shared_ptr<BreadcrumbTrail> trail = std::make_shared<BreadcrumbTrail>();
  std::shared_ptr<test::VirtualTimerSource> timers = std::make_shared<test::VirtualTimerSource>();
  BugReportDioInterceptor interceptor{trail, timers};
  const QUrl nas{QStringLiteral("https://nas.example:8443")};
};

// The first two calls share one stamped map and the clock moves only once, so both report 35ms.
// The last two pass an empty map and therefore get no duration. The query never appears, a status
// of 409 wins over the error kind, and a response without a status shows "?".
TEST_F(InterceptorTest, RecordsMethodPathStatusAndDuration) {
  QVariantMap extra;
  interceptor.onRequest(extra);
  timers->advance(35);
  interceptor.onResponse(
      {QStringLiteral("GET"), QUrl(QStringLiteral("https://nas.example:8443/api/v1/files?q=token=abc")), nas}, extra,
      200);
  interceptor.onError({QStringLiteral("POST"), QUrl(QStringLiteral("https://nas.example:8443/api/v1/upload")), nas},
                      extra, std::nullopt, QStringLiteral("connectionTimeout"));
  interceptor.onError({QStringLiteral("PUT"), QUrl(QStringLiteral("https://nas.example:8443/api/v1/x")), nas}, {}, 409,
                      QStringLiteral("badResponse"));
  interceptor.onResponse({QStringLiteral("GET"), QUrl(QStringLiteral("https://nas.example:8443/s/abc123")), nas}, {},
                         std::nullopt);
  // recordedPath leaves "/s/abc123" alone for this host; the "<redacted>" in the last row comes
  // from the masking in Breadcrumb's constructor.
  EXPECT_EQ(messages(*trail), (QStringList{
                                  QStringLiteral("net GET /api/v1/files -> 200, 35ms"),
                                  QStringLiteral("net POST /api/v1/upload -> connectionTimeout, 35ms"),
                                  QStringLiteral("net PUT /api/v1/x -> 409"),
                                  QStringLiteral("net GET /s/<redacted> -> ?"),
                              }));
  EXPECT_TRUE(extra.contains(QLatin1String(BugReportDioInterceptor::kStopwatchKey)));
}

// The token has exactly 16 units, the shortest first segment that is recognized when no base URL
// is known.
TEST_F(InterceptorTest, NeverRecordsAP2PSessionToken) {
  const QString token = QStringLiteral("Ab3dEf6hIj9kLm2n");  // 16 units
  const QUrl session(QStringLiteral("http://127.0.0.1:45123/") + token);
  struct Row {
    QUrl url;
    QUrl base;
    QString path;
  };
  // The rows cover a base with a token, the same with a trailing slash, a token too short for the
  // pattern but known from the base, a path outside the base, no base at all, and a loopback
  // server without a base path, whose path stays readable.
  const std::vector<Row> rows = {
      {QUrl(session.toString() + QStringLiteral("/api/v1/files?x=1")), session,
       QStringLiteral("/<redacted>/api/v1/files")},
      {QUrl(session.toString() + QStringLiteral("/")), QUrl(session.toString() + u'/'), QStringLiteral("/<redacted>/")},
      {QUrl(QStringLiteral("http://[::1]:9/short/api")), QUrl(QStringLiteral("http://[::1]:9/short")),
       QStringLiteral("/<redacted>/api")},
      {QUrl(QStringLiteral("http://127.0.0.1:45123/other/api")), session, QStringLiteral("/<redacted>/api")},
      {QUrl(session.toString() + QStringLiteral("/api")), QUrl(), QStringLiteral("/<redacted>/api")},
      {QUrl(QStringLiteral("http://localhost:8443/api/v1/files")), QUrl(QStringLiteral("http://localhost:8443")),
       QStringLiteral("/api/v1/files")},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(BugReportDioInterceptor::recordedPath(row.url, row.base), row.path) << row.url.toString().toStdString();
    interceptor.onResponse({QStringLiteral("GET"), row.url, row.base}, {}, 200);
  }
  for (const QString& message : messages(*trail)) EXPECT_FALSE(message.contains(token)) << message.toStdString();
}

}  // namespace
}  // namespace lk
