#pragma once

#include <QString>
#include <QUrl>

#include <memory>
#include <string>

#include "core/http/http_client.h"
#include "core/http/http_interceptor.h"

namespace lk::test {

// A client of a fake NAS that signs its requests with one access token, as the main
// NAS client does with the stored one.
inline std::shared_ptr<HttpClient> nasTestClient(const std::string& baseUrl, const std::string& accessToken,
                                                 TimerSource& timers) {
  class Bearer final : public HttpInterceptor {
  public:
    explicit Bearer(QString token) : token_(std::move(token)) {}
    QCoro::Task<InterceptorAction> onRequest(HttpRequest& request, HttpClient& client) override {
      setBearerToken(request, client.baseUrl(), token_);
      co_return InterceptorAction::next();
    }

  private:
    QString token_;
  };
  auto client = HttpClient::create(HttpClientOptions{QUrl(QString::fromStdString(baseUrl))}, timers);
  client->addInterceptor(std::make_shared<Bearer>(QString::fromStdString(accessToken)));
  return client;
}

}  // namespace lk::test
