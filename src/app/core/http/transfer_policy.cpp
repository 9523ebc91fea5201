#include "core/http/transfer_policy.h"

namespace lk {

void RequestOptions::applyTo(HttpRequest& request) const {
  for (auto it = extra.cbegin(); it != extra.cend(); ++it) request.extra.insert(it.key(), it.value());
  if (receiveTimeoutMs) request.receiveTimeoutMs = *receiveTimeoutMs;
  if (maxBodyBytes) request.maxBodyBytes = *maxBodyBytes;
  if (headers)
    for (const auto& [name, value] : headers->fields()) request.headers.set(name, value);
  if (responseType) request.responseType = *responseType;
}

RequestOptions TransferPolicy::options(std::optional<HttpHeaders> headers,
                                       std::optional<ResponseType> responseType) const {
  RequestOptions options;
  if (connectTimeoutMs) options.extra.insert(QLatin1String(kConnectTimeoutOption), *connectTimeoutMs);
  options.receiveTimeoutMs = receiveTimeoutMs;
  options.headers = std::move(headers);
  options.responseType = responseType;
  return options;
}

namespace detail {

TransferRunGuard::TransferRunGuard(const TransferPolicy& policy, TimerSource& timers, CancelToken callerToken)
    : caller_(std::move(callerToken)), deadlineMs_(policy.deadlineMs), timer_(timers) {
  CancelToken own = own_;
  listener_ = caller_.addListener([own](const QString& reason) mutable { own.cancel(reason); });
  if (deadlineMs_) {
    auto passed = deadlinePassed_;
    timer_.startSingleShot(*deadlineMs_, [own, passed]() mutable {
      *passed = true;
      own.cancel(QStringLiteral("deadline passed"));
    });
  }
}

TransferRunGuard::~TransferRunGuard() {
  timer_.stop();
  if (listener_ != 0) caller_.removeListener(listener_);
}

void TransferRunGuard::rethrow(std::exception_ptr failure) const {
  // Only a cancellation that the deadline caused (and not the caller) turns into a
  // send time-out.
  if (deadlineMs_ && *deadlinePassed_ && !caller_.isCancelled()) {
    try {
      std::rethrow_exception(failure);
    } catch (const HttpFailure& f) {
      if (f.kind() == HttpFailureKind::cancelled)
        throw HttpFailure::timeout(HttpFailureKind::sendTimeout, f.request(), *deadlineMs_);
    } catch (...) {
    }
  }
  std::rethrow_exception(failure);
}

}  // namespace detail
}  // namespace lk
