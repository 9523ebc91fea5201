/*
 * Sends the four update calls to the NAS and turns answers into UpdateStatus. Three of them share
 * statusCall and differ only in verb and path; apply repeats the sending steps but drops the
 * response. Every call asks the provider for a client first and awaits the exchange through the
 * scope.
 */
#include "features/update/update_repository.h"

#include "core/api/api_exception.h"
#include "core/api/nas_call.h"
#include "core/http/http_client.h"
#include "core/utils/json/json_read.h"

namespace lk {
namespace {

// Both an empty provider and a null client end in the not-connected ApiException. The callers are
// coroutines, so it surfaces when their task is awaited.
std::shared_ptr<HttpClient> required(const UpdateRepository::ClientProvider& provider) {
  std::shared_ptr<HttpClient> client = provider ? provider() : nullptr;
  if (!client)
    throw ApiException(QString::fromLatin1(api_codes::kNotConnected),
                       QString::fromLatin1(api_codes::kNotConnectedMessage));
  return client;
}

HttpRequest requestFor(bool post, QString path) {
  HttpRequest request = post ? HttpRequest::post(std::move(path)) : HttpRequest::get(std::move(path));
  request.maxBodyBytes = UpdateRepository::kMaxAnswerBytes;
  return request;
}

}  // namespace

QCoro::Task<UpdateStatus> UpdateRepository::statusCall(bool post, QString path) {
  std::shared_ptr<HttpClient> client = required(client_);
  HttpRequest request = requestFor(post, std::move(path));
  QCoro::Task<HttpResponse> sending = nasFetch(std::move(client), std::move(request));
  HttpResponse response = co_await scope_(std::move(sending));
  // The body is parsed only when the response carries no JSON value. A JSON null is not undefined,
  // so it goes on to fromAnswer, which rejects it.
  const QJsonValue json = response.json.isUndefined() ? json_read::parse(response.body) : response.json;
  co_return UpdateStatus::fromAnswer(json);
}

QCoro::Task<UpdateStatus> UpdateRepository::status() {
  auto s = co_await statusCall(false, QString::fromLatin1(kStatusPath));
  co_return s;
}

QCoro::Task<UpdateStatus> UpdateRepository::check() {
  auto s = co_await statusCall(true, QString::fromLatin1(kCheckPath));
  co_return s;
}

QCoro::Task<UpdateStatus> UpdateRepository::networkRetry() {
  auto s = co_await statusCall(true, QString::fromLatin1(kNetworkRetryPath));
  co_return s;
}

QCoro::Task<void> UpdateRepository::apply() {
  std::shared_ptr<HttpClient> client = required(client_);
  HttpRequest request = requestFor(true, QString::fromLatin1(kApplyPath));
  QCoro::Task<HttpResponse> sending = nasFetch(std::move(client), std::move(request));
  // Failures still throw out of this await; only the response is discarded.
  co_await scope_(std::move(sending));
}

}  // namespace lk
