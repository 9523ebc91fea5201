/*
 * Keeps the open sessions in a map and moves each one out of it before closing it. Replacing,
 * closing one and closing all follow the same two steps: change the map under the lock, then run
 * the close functions without it. A close function may therefore call back into the registry.
 */
#include "session_registry.h"

#include <utility>

namespace lkp {

void SessionRegistry::closeQuietly(Session& s) {
  // Calling an empty std::function would throw, so a session without a close is skipped.
  if (!s.close) return;
  try {
    s.close();
  } catch (...) {
    // A failing close leaves nothing to undo; the session is gone either way.
  }
}

void SessionRegistry::putWithHandoff(const std::string& key, Session session) {
  std::optional<Session> previous;
  {
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(key);
    if (it != sessions_.end()) {
      previous = std::move(it->second);
      it->second = std::move(session);
    } else {
      sessions_.emplace(key, std::move(session));
    }
  }
  if (previous) closeQuietly(*previous);
}

std::optional<HandoffFn> SessionRegistry::handoffFor(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(key);
  if (it == sessions_.end() || !it->second.handoff) return std::nullopt;
  // Returns a copy, so the caller runs the hand-off without holding the lock.
  return it->second.handoff;
}

void SessionRegistry::closeOne(const std::string& key) {
  std::optional<Session> taken;
  {
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(key);
    if (it == sessions_.end()) return;
    taken = std::move(it->second);
    sessions_.erase(it);
  }
  closeQuietly(*taken);
}

void SessionRegistry::closeAll() {
  std::map<std::string, Session> taken;
  {
    std::lock_guard lock(mutex_);
    taken.swap(sessions_);
  }
  for (auto& [key, s] : taken) closeQuietly(s);
}

size_t SessionRegistry::size() const {
  std::lock_guard lock(mutex_);
  return sessions_.size();
}

}  // namespace lkp
