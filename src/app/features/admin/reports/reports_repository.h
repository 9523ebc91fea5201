#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

#include "features/admin/reports/reports_models.h"

namespace lk {

class HttpClient;

// The NAS's usage reports over one NAS client (none: RUNTIME_NOT_CONNECTED). The range
// goes as the `range` query parameter exactly as given. A failed exchange is
// ApiException; a reply of the wrong shape is JsonFormatError. Holds no state.
class ReportsRepository {
public:
  explicit ReportsRepository(std::shared_ptr<HttpClient> client) : client_(std::move(client)) {}

  QCoro::Task<SystemTrendReport> getSystemReport(QString range);
  QCoro::Task<ActivityReport> getActivityReport(QString range);
  QCoro::Task<StorageTrendReport> getStorageReport(QString range);
  // The CSV form's bytes as they came (an empty body: none), with the download limits.
  QCoro::Task<QByteArray> downloadSystemCsv(QString range);
  QCoro::Task<QByteArray> downloadActivityCsv(QString range);
  QCoro::Task<QByteArray> downloadStorageCsv(QString range);

  const std::shared_ptr<HttpClient>& client() const { return client_; }

private:
  using Query = QList<QPair<QString, QString>>;
  QCoro::Task<QJsonObject> fetchReport(QString path, QString range);
  QCoro::Task<QByteArray> downloadCsv(QString path, Query query);
  std::shared_ptr<HttpClient> nas() const;

  std::shared_ptr<HttpClient> client_;
};

}  // namespace lk

namespace lk {

// reportsRepositoryProvider: the repository over the active NAS's client, made anew
// whenever that client is another one (another NAS, another route). Copies share it.
class ReportsRepositoryProvider {
public:
  explicit ReportsRepositoryProvider(std::function<std::shared_ptr<HttpClient>()> client);
  std::shared_ptr<ReportsRepository> operator()() const;

private:
  struct Held {
    std::function<std::shared_ptr<HttpClient>()> client;
    std::shared_ptr<ReportsRepository> repository;
  };
  std::shared_ptr<Held> held_;
};

}  // namespace lk
