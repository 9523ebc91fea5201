#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "p2p/connect.h"

namespace lkp {

// The open sessions by the caller's key. The lock only guards the map: sessions
// are closed after it is released, so a slow close never blocks other calls.
class SessionRegistry {
public:
  struct Session {
    std::function<void()> close;
    HandoffFn handoff;
  };

  // Stores the session under the key; the one it replaces is closed.
  void putWithHandoff(const std::string& key, Session session);
  std::optional<HandoffFn> handoffFor(const std::string& key) const;
  void closeOne(const std::string& key);
  void closeAll();
  size_t size() const;

private:
  static void closeQuietly(Session& s);
  mutable std::mutex mutex_;
  std::map<std::string, Session> sessions_;
};

}  // namespace lkp
