/*
 * Tracks clients by weak pointer, so that one owner can close those still alive without prolonging
 * their lives; create() goes through adopt(), which closes newcomers once closeAll() has run.
 */
#include "core/http/owned_http_clients.h"

#include <algorithm>

namespace lk {

std::shared_ptr<HttpClient> OwnedHttpClients::create(HttpClientOptions options, TimerSource& timers) {
  return adopt(HttpClient::create(std::move(options), timers));
}

std::shared_ptr<HttpClient> OwnedHttpClients::adopt(std::shared_ptr<HttpClient> client) {
  if (!client) return client;
  if (closed_) {
    client->close(QStringLiteral("owner gone"));
    return client;
  }
  std::erase_if(clients_, [](const std::weak_ptr<HttpClient>& c) { return c.expired(); });
  clients_.push_back(client);
  return client;
}

void OwnedHttpClients::closeAll() {
  closed_ = true;
  // Callers resume inside close() and may come back to adopt(), so the list is moved out before
  // the walk.
  auto clients = std::move(clients_);
  clients_.clear();
  for (const auto& weak : clients) {
    if (auto client = weak.lock()) client->close(QStringLiteral("owner gone"));
  }
}

}  // namespace lk
