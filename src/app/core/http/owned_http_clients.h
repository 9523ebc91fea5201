#pragma once

#include <QString>

#include <memory>
#include <vector>

#include "core/http/http_client.h"

namespace lk {

// The clients one owner made or took on. A request keeps its client alive, so a
// request still running when its owner goes would keep Qt's network thread going
// past the owner (and past the application); closing them when the owner goes ends
// those requests (they fail as cancelled, their callers resuming inside closeAll)
// and stops their threads. Clients made after that are born closed. Close them once
// the objects the callers check for after their awaits are gone, while what the
// callers use besides (the timer source) is still there.
class OwnedHttpClients {
public:
  OwnedHttpClients() = default;
  ~OwnedHttpClients() { closeAll(); }
  OwnedHttpClients(const OwnedHttpClients&) = delete;
  OwnedHttpClients& operator=(const OwnedHttpClients&) = delete;

  std::shared_ptr<HttpClient> create(HttpClientOptions options, TimerSource& timers);
  // Takes on a client made elsewhere (null is ignored); gives it back.
  std::shared_ptr<HttpClient> adopt(std::shared_ptr<HttpClient> client);
  void closeAll();
  bool closed() const { return closed_; }

private:
  std::vector<std::weak_ptr<HttpClient>> clients_;
  bool closed_ = false;
};

}  // namespace lk
