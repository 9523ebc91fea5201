/*
 * Fetches the usage reports from the NAS as JSON or CSV and hands out the repository that does so.
 * Both forms use the same three paths and the same range parameter; the CSV form adds format=csv
 * and a transfer policy. JSON replies pass through nasJsonBody and then the model's fromJson,
 * while CSV bodies are returned unparsed. The provider at the end caches one repository and
 * compares clients on each call.
 */
#include "features/admin/reports/reports_repository.h"

#include "core/api/api_exception.h"
#include "core/api/nas_call.h"
#include "core/http/http_client.h"
#include "core/http/transfer_policy.h"

namespace lk {

namespace {

const QString kSystemPath = QStringLiteral("/api/v1/admin/reports/system");
const QString kActivityPath = QStringLiteral("/api/v1/admin/reports/activity");
const QString kStoragePath = QStringLiteral("/api/v1/admin/reports/storage");

QList<QPair<QString, QString>> rangeQuery(const QString& range) { return {{QStringLiteral("range"), range}}; }

}  // namespace

std::shared_ptr<HttpClient> ReportsRepository::nas() const {
  // Both callers ask from inside a coroutine, so this exception reaches whoever awaits the task
  // and is not thrown at the call that makes it.
  if (!client_)
    throw ApiException(QString::fromLatin1(api_codes::kNotConnected),
                       QString::fromLatin1(api_codes::kNotConnectedMessage));
  return client_;
}

// The parameters are taken by value because they must live in the coroutine's frame, not in the
// caller's.
QCoro::Task<QJsonObject> ReportsRepository::fetchReport(QString path, QString range) {
  HttpRequest request = HttpRequest::get(std::move(path));
  request.query = rangeQuery(range);
  const HttpResponse response = co_await nasFetch(nas(), std::move(request));
  co_return nasJsonBody(response);
}

QCoro::Task<SystemTrendReport> ReportsRepository::getSystemReport(QString range) {
  const QJsonObject reply = co_await fetchReport(kSystemPath, std::move(range));
  co_return SystemTrendReport::fromJson(reply);
}

QCoro::Task<ActivityReport> ReportsRepository::getActivityReport(QString range) {
  const QJsonObject reply = co_await fetchReport(kActivityPath, std::move(range));
  co_return ActivityReport::fromJson(reply);
}

QCoro::Task<StorageTrendReport> ReportsRepository::getStorageReport(QString range) {
  const QJsonObject reply = co_await fetchReport(kStoragePath, std::move(range));
  co_return StorageTrendReport::fromJson(reply);
}

QCoro::Task<QByteArray> ReportsRepository::downloadCsv(QString path, Query query) {
  Query withFormat = query;
  // Appended after the range, giving range=90d&format=csv.
  withFormat.append({QStringLiteral("format"), QStringLiteral("csv")});
  HttpRequest request = HttpRequest::get(std::move(path));
  request.query = std::move(withFormat);
  TransferPolicy::download().options(std::nullopt, ResponseType::bytes).applyTo(request);
  const HttpResponse response = co_await nasFetch(nas(), std::move(request));
  co_return QByteArray(response.body);
}

QCoro::Task<QByteArray> ReportsRepository::downloadSystemCsv(QString range) {
  return downloadCsv(kSystemPath, rangeQuery(range));
}

QCoro::Task<QByteArray> ReportsRepository::downloadActivityCsv(QString range) {
  return downloadCsv(kActivityPath, rangeQuery(range));
}

QCoro::Task<QByteArray> ReportsRepository::downloadStorageCsv(QString range) {
  return downloadCsv(kStoragePath, rangeQuery(range));
}

}  // namespace lk

namespace lk {

// The function is kept in the shared Held, so copies of the provider use the same cache.
ReportsRepositoryProvider::ReportsRepositoryProvider(std::function<std::shared_ptr<HttpClient>()> client)
    : held_(std::make_shared<Held>()) {
  held_->client = std::move(client);
}

std::shared_ptr<ReportsRepository> ReportsRepositoryProvider::operator()() const {
  std::shared_ptr<HttpClient> now = held_->client ? held_->client() : nullptr;
  // A null client is compared like another one: it gets a repository too, whose calls fail as not
  // connected. The old repository lives on for those who still hold it.
  if (!held_->repository || held_->repository->client() != now)
    held_->repository = std::make_shared<ReportsRepository>(std::move(now));
  return held_->repository;
}

}  // namespace lk
