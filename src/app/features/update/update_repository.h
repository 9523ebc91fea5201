#pragma once

#include <QString>

#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

#include "core/utils/task_scope.h"
#include "features/update/update_status.h"

namespace lk {

class HttpClient;

// The NAS's software-update API on the active NAS's client (asked at each call). A
// failed exchange throws ApiException (an unreachable NAS: RUNTIME_NETWORK); an answer
// of the wrong shape throws JsonFormatError. No call sends a body.
class UpdateRepository {
public:
  using ClientProvider = std::function<std::shared_ptr<HttpClient>()>;

  static constexpr const char* kStatusPath = "/api/v1/admin/update/status";
  static constexpr const char* kCheckPath = "/api/v1/admin/update/check";
  static constexpr const char* kApplyPath = "/api/v1/admin/update/apply";
  static constexpr const char* kNetworkRetryPath = "/api/v1/admin/update/network-retry";
  // A status is a dozen short fields.
  static constexpr qint64 kMaxAnswerBytes = 64 * 1024;

  explicit UpdateRepository(ClientProvider client) : client_(std::move(client)) {}

  QCoro::Task<UpdateStatus> status();
  QCoro::Task<UpdateStatus> check();
  // The answer's body is not read.
  QCoro::Task<void> apply();
  QCoro::Task<UpdateStatus> networkRetry();

private:
  QCoro::Task<UpdateStatus> statusCall(bool post, QString path);

  ClientProvider client_;
  TaskScope scope_;
};

}  // namespace lk
