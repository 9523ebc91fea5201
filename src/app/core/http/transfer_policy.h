#pragma once

#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include <qcoro/qcorotask.h>

#include "core/http/cancel_token.h"
#include "core/http/http_failure.h"
#include "core/http/http_headers.h"
#include "core/http/http_request.h"
#include "core/utils/timer_source.h"

namespace lk {

// Per-request settings handed to a request: extra options merged in, a receive
// limit, a bound of the buffered answer, headers set field by field, a response type.
struct RequestOptions {
  QVariantMap extra;
  std::optional<qint64> receiveTimeoutMs;
  std::optional<qint64> maxBodyBytes;
  std::optional<HttpHeaders> headers;
  std::optional<ResponseType> responseType;

  void applyTo(HttpRequest& request) const;
};

// Time limits of one long transfer (ms). The connect limit travels as the
// lk.connectTimeout option; the deadline bounds the whole request under run() and
// is not reset by progress.
struct TransferPolicy {
  std::optional<qint64> connectTimeoutMs;
  std::optional<qint64> receiveTimeoutMs;
  std::optional<qint64> deadlineMs;

  // Downloads of bytes or streams: connect 15 s, receive 60 s, no deadline.
  static TransferPolicy download() { return {15000, 60000, std::nullopt}; }
  // One body of the resumable uploader: receive 90 s, deadline 90 s.
  static TransferPolicy uploadBody() { return {std::nullopt, 90000, 90000}; }

  RequestOptions options(std::optional<HttpHeaders> headers = std::nullopt,
                         std::optional<ResponseType> responseType = std::nullopt) const;

  // Runs send(options, token) with a cancel token of its own that follows
  // callerToken. When the deadline passes the request is cancelled and fails as a
  // send time-out of the deadline's length; the caller's own cancellation stays a
  // cancellation. send returns a QCoro::Task.
  template <typename Send>
  auto run(TimerSource& timers, Send send, CancelToken callerToken = {}) const
      -> std::invoke_result_t<Send&, RequestOptions, CancelToken>;
};

namespace detail {

// Keeps the own token following the caller's and the deadline armed for the life of
// one run() frame.
class TransferRunGuard {
public:
  TransferRunGuard(const TransferPolicy& policy, TimerSource& timers, CancelToken callerToken);
  ~TransferRunGuard();
  TransferRunGuard(const TransferRunGuard&) = delete;
  TransferRunGuard& operator=(const TransferRunGuard&) = delete;

  const CancelToken& token() const { return own_; }
  // Turns a cancellation caused by the deadline into a send time-out; rethrows
  // everything else unchanged. Call from a catch block.
  [[noreturn]] void rethrow(std::exception_ptr failure) const;

private:
  CancelToken caller_;
  CancelToken own_;
  CancelToken::ListenerId listener_ = 0;
  std::optional<qint64> deadlineMs_;
  std::shared_ptr<bool> deadlinePassed_ = std::make_shared<bool>(false);
  Timer timer_;
};

template <typename T>
QCoro::Task<T> runTransfer(TransferPolicy policy, TimerSource& timers,
                           std::function<QCoro::Task<T>(RequestOptions, CancelToken)> send, CancelToken callerToken) {
  TransferRunGuard guard(policy, timers, callerToken);
  std::exception_ptr failure;
  try {
    if constexpr (std::is_void_v<T>) {
      co_await send(policy.options(), guard.token());
      co_return;
    } else {
      co_return co_await send(policy.options(), guard.token());
    }
  } catch (...) {
    failure = std::current_exception();
  }
  guard.rethrow(failure);
}

}  // namespace detail

template <typename Send>
auto TransferPolicy::run(TimerSource& timers, Send send, CancelToken callerToken) const
    -> std::invoke_result_t<Send&, RequestOptions, CancelToken> {
  using TaskT = std::invoke_result_t<Send&, RequestOptions, CancelToken>;
  using T = typename TaskT::value_type;
  return detail::runTransfer<T>(*this, timers,
                                std::function<QCoro::Task<T>(RequestOptions, CancelToken)>(std::move(send)),
                                std::move(callerToken));
}

}  // namespace lk
