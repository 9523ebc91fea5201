/*
 * Keeps the cancelled flag, its reason and the listeners in one shared State, so a cancel through
 * one copy is seen by the others. Listeners wait in the map until cancel takes them out and calls
 * them with the reason.
 */
#include "core/http/cancel_token.h"

#include <map>

namespace lk {

struct CancelToken::State {
  bool cancelled = false;
  QString reason;
  // Starts at 1 because addListener returns 0 for a listener it called at once.
  ListenerId nextId = 1;
  std::map<ListenerId, std::function<void(const QString&)>> listeners;
};

CancelToken::CancelToken() : state_(std::make_shared<State>()) {}

void CancelToken::cancel(const QString& reason) {
  if (state_->cancelled) return;
  state_->cancelled = true;
  state_->reason = reason;
  // A listener may add or remove listeners (or drop the last copy of this token).
  auto keep = state_;
  // Taken out first, so that changes a listener makes to the map do not disturb the loop. Ids
  // rise, so the calls follow the order of adding.
  auto listeners = std::move(keep->listeners);
  keep->listeners.clear();
  for (auto& [id, listener] : listeners) listener(keep->reason);
}

bool CancelToken::isCancelled() const { return state_->cancelled; }

QString CancelToken::reason() const { return state_->reason; }

CancelToken::ListenerId CancelToken::addListener(std::function<void(const QString&)> listener) {
  if (state_->cancelled) {
    listener(state_->reason);
    return 0;
  }
  const auto id = state_->nextId++;
  state_->listeners.emplace(id, std::move(listener));
  return id;
}

void CancelToken::removeListener(ListenerId id) { state_->listeners.erase(id); }

}  // namespace lk
