#pragma once

#include <QtGlobal>

#include <concepts>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <qcoro/qcorotask.h>

namespace lk {

// One listener of an AudioStream. cancel() stops the deliveries at once; it is a task
// so that callers can await it like any other cancellation.
class AudioSubscription {
public:
  AudioSubscription() = default;
  explicit AudioSubscription(std::shared_ptr<bool> active) : active_(std::move(active)) {}

  bool active() const { return active_ && *active_; }
  void cancelNow() {
    if (active_) *active_ = false;
  }
  QCoro::Task<void> cancel() {
    cancelNow();
    co_return;
  }

private:
  std::shared_ptr<bool> active_;
};

// A stream of values on the UI thread, delivered to each listener in the order they
// listened. A replaying stream keeps its latest value and hands it first to every new
// listener; a distinct one drops a value equal to the one before it.
template <typename T>
class AudioStream {
public:
  enum class Mode { Events, ReplayLatest, ReplayDistinct };

  explicit AudioStream(Mode mode = Mode::Events, std::optional<T> initial = std::nullopt)
      : mode_(mode), latest_(mode == Mode::Events ? std::nullopt : std::move(initial)) {}
  AudioStream(const AudioStream&) = delete;
  AudioStream& operator=(const AudioStream&) = delete;

  const std::optional<T>& latest() const { return latest_; }

  AudioSubscription listen(std::function<void(const T&)> onValue) {
    auto active = std::make_shared<bool>(true);
    listeners_.push_back({active, std::move(onValue)});
    if (latest_) {
      const T first = *latest_;
      listeners_.back().onValue(first);
    }
    return AudioSubscription(active);
  }

  void add(const T& value) {
    if constexpr (std::equality_comparable<T>)
      if (mode_ == Mode::ReplayDistinct && latest_ && *latest_ == value) return;
    if (mode_ != Mode::Events) latest_ = value;
    prune();
    // A listener may listen or cancel while it is called: walk a copy.
    const auto listeners = listeners_;
    for (const Listener& listener : listeners)
      if (*listener.active) listener.onValue(value);
  }

  int listenerCount() {
    prune();
    return static_cast<int>(listeners_.size());
  }

private:
  struct Listener {
    std::shared_ptr<bool> active;
    std::function<void(const T&)> onValue;
  };
  void prune() {
    std::erase_if(listeners_, [](const Listener& listener) { return !*listener.active; });
  }

  Mode mode_;
  std::optional<T> latest_;
  std::vector<Listener> listeners_;
};

}  // namespace lk
