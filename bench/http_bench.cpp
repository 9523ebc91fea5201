// Requests per second through the main NAS client's whole chain (connect limit
// option, offline guard, bearer token and request id, response hook, and a timing
// breadcrumb standing in for the bug reporter's) against the fake NAS on loopback, as
// a ratio to bare QNetworkAccessManager GETs of the same endpoint in the same run.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include "bench_support.h"
#include "core/api/nas_dio.h"
#include "core/api/token_store.h"
#include "core/storage/memory_secure_storage.h"
#include "fakes/fake_nas.h"
#include "support/test_support.h"

namespace {

using namespace lk;

class Breadcrumb final : public HttpInterceptor {
public:
  QCoro::Task<InterceptorAction> onRequest(HttpRequest&, HttpClient&) override {
    clock.start();
    co_return InterceptorAction::next();
  }
  QCoro::Task<InterceptorAction> onResponse(HttpResponse& response, HttpClient&) override {
    crumbs.append(QString::fromLatin1(response.request.method) + u' ' + response.request.path + QLatin1String(" -> ") +
                  QString::number(response.status) + QLatin1String(", ") + QString::number(clock.elapsed()) +
                  QLatin1String("ms"));
    if (crumbs.size() > 100) crumbs.removeFirst();
    co_return InterceptorAction::next();
  }
  QElapsedTimer clock;
  QStringList crumbs;
};

void BM_ChainVersusBareQnam(benchmark::State& state) {
  fakes::FakeNas nas;
  QtTimerSource timers;
  auto tokens = std::make_shared<NasTokenStore>(std::make_shared<MemorySecureStorage>());
  test::runTask(tokens->saveUnassigned(QStringLiteral("bench-access"), QStringLiteral("bench-refresh")));
  MainNasDioConfig config;
  config.activeUrl = QUrl(QString::fromStdString(nas.baseUrl()));
  config.isOffline = [] { return false; };
  config.tokenStore = std::make_shared<ActiveNasTokenStore>(tokens);
  config.onAuthFailure = [] {};
  QUrl lastAnswered;
  config.nasAnswered = [&lastAnswered](const QUrl& url) { lastAnswered = url; };
  config.bugReport = std::make_shared<Breadcrumb>();
  auto client = buildMainNasDio(config, timers);

  QNetworkAccessManager nam;
  const QUrl health(QString::fromStdString(nas.baseUrl()) + QLatin1String("/api/v1/health"));
  lk::bench::reportRatio(
      state, [&] { benchmark::DoNotOptimize(test::runTask(client->fetch(HttpRequest::get("/api/v1/health"))).status); },
      [&] {
        QNetworkRequest request(health);
        request.setRawHeader("Authorization", "Bearer bench-token");
        QNetworkReply* reply = nam.get(request);
        test::waitUntil([reply] { return reply->isFinished(); });
        benchmark::DoNotOptimize(reply->readAll());
        reply->deleteLater();
      });
}
BENCHMARK(BM_ChainVersusBareQnam)->Iterations(5)->Unit(benchmark::kMicrosecond);

}  // namespace
