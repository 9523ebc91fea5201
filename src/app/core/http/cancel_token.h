#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

namespace lk {

// Cancels one or more requests. Copies share one state; a default token is live
// and can be cancelled. Cancelling twice keeps the first reason.
class CancelToken {
public:
  using ListenerId = std::uint64_t;

  CancelToken();

  void cancel(const QString& reason = QString());
  bool isCancelled() const;
  QString reason() const;

  // Called once on cancellation (at once when already cancelled). Returns an id
  // for removeListener; 0 when it was called at once.
  ListenerId addListener(std::function<void(const QString& reason)> listener);
  void removeListener(ListenerId id);

  bool operator==(const CancelToken& other) const { return state_ == other.state_; }

private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace lk
