// Requests per second through our client with a NAS-like interceptor chain (connect
// limit option, offline check, bearer token and request id, response hook, timing
// breadcrumb) against the fake NAS on loopback, as a ratio to bare
// QNetworkAccessManager GETs of the same endpoint in the same run.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include "bench_support.h"
#include "core/http/http_client.h"
#include "core/http/request_id.h"
#include "core/http/transfer_timeout_interceptor.h"
#include "fakes/fake_nas.h"
#include "support/test_support.h"

namespace {

using namespace lk;

class OfflineCheck final : public HttpInterceptor {
public:
  QCoro::Task<InterceptorAction> onRequest(HttpRequest& request, HttpClient&) override {
    if (offline) co_return InterceptorAction::reject(HttpFailure(HttpFailureKind::connectionError, request, {}));
    co_return InterceptorAction::next();
  }
  bool offline = false;
};

class Bearer final : public HttpInterceptor {
public:
  QCoro::Task<InterceptorAction> onRequest(HttpRequest& request, HttpClient&) override {
    if (!request.noAuth()) {
      request.headers.set("Authorization", "Bearer " + token);
      if (!request.headers.contains(kRequestIdHeader)) request.headers.set(kRequestIdHeader, newRequestId());
    }
    co_return InterceptorAction::next();
  }
  QByteArray token = "bench-token";
};

class AnsweredHook final : public HttpInterceptor {
public:
  QCoro::Task<InterceptorAction> onResponse(HttpResponse& response, HttpClient&) override {
    if (response.status >= 200 && response.status < 300) lastUrl = response.realUrl;
    co_return InterceptorAction::next();
  }
  QUrl lastUrl;
};

class Breadcrumb final : public HttpInterceptor {
public:
  QCoro::Task<InterceptorAction> onRequest(HttpRequest&, HttpClient&) override {
    clock.start();
    co_return InterceptorAction::next();
  }
  QCoro::Task<InterceptorAction> onResponse(HttpResponse& response, HttpClient&) override {
    crumbs.append(QString::fromLatin1(response.request.method) + u' ' + response.request.path +
                  QLatin1String(" -> ") + QString::number(response.status) + QLatin1String(", ") +
                  QString::number(clock.elapsed()) + QLatin1String("ms"));
    if (crumbs.size() > 100) crumbs.removeFirst();
    co_return InterceptorAction::next();
  }
  QElapsedTimer clock;
  QStringList crumbs;
};

void BM_ChainVersusBareQnam(benchmark::State& state) {
  fakes::FakeNas nas;
  QtTimerSource timers;
  HttpClientOptions options;
  options.baseUrl = QUrl(QString::fromStdString(nas.baseUrl()));
  auto client = HttpClient::create(options, timers);
  client->addInterceptor(transferTimeoutInterceptor());
  client->addInterceptor(std::make_shared<OfflineCheck>());
  client->addInterceptor(std::make_shared<Bearer>());
  client->addInterceptor(std::make_shared<AnsweredHook>());
  client->addInterceptor(std::make_shared<Breadcrumb>());

  QNetworkAccessManager nam;
  const QUrl health(QString::fromStdString(nas.baseUrl()) + QLatin1String("/api/v1/health"));
  lk::bench::reportRatio(
      state,
      [&] { benchmark::DoNotOptimize(test::runTask(client->fetch(HttpRequest::get("/api/v1/health"))).status); },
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

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
